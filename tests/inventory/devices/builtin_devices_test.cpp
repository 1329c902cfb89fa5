// Built-in guids, the filter of lists and counts, and the lookups of the
// server's own device and of probe-health devices.
#include <gtest/gtest.h>

#include "inventory/devices/builtin_devices.h"
#include "tests/inventory/devices/devices_test_db.h"

namespace {

TEST(BuiltinDeviceGuid, PrefixIsExactAndCaseSensitive) {
  EXPECT_FALSE(IsBuiltinDeviceGuid("norvane"));
  EXPECT_FALSE(IsBuiltinDeviceGuid(" norvane-self"));
  EXPECT_FALSE(IsBuiltinDeviceGuid("Norvane-self"));
  EXPECT_TRUE(IsBuiltinDeviceGuid("norvane-"));
  for (const char* g : {kSelfMonitorGroupGuid, kSelfDeviceGuid, kRetiredGroupGuid}) {
    EXPECT_TRUE(IsBuiltinDeviceGuid(g));
    EXPECT_EQ(36u, std::string(g).size());
  }
  EXPECT_EQ("COALESCE(d.guid,'') NOT LIKE 'norvane-%'", BuiltinDeviceFilterSql("d"));
  EXPECT_EQ("COALESCE(guid,'') NOT LIKE 'norvane-%'", BuiltinDeviceFilterSql(""));
  EXPECT_EQ("COALESCE(guid,'') NOT LIKE 'norvane-%'", BuiltinDeviceFilterSql(nullptr));
}

TEST(BuiltinDeviceGuid, ProbeHealthGuidIsTheDigestPrefix) {
  EXPECT_EQ("norvane-probe-ba7816bf8f01cfea414140", ProbeHealthDeviceGuid("abc"));
  EXPECT_NE(ProbeHealthDeviceGuid("abc"), ProbeHealthDeviceGuid("abc "));
  EXPECT_EQ("", ProbeHealthDeviceGuid(""));
  EXPECT_EQ("ab", TrimTrailingBlanks("ab \t "));
  EXPECT_EQ("ab \t", TrimTrailingSpaces("ab \t "));
}

class BuiltinDevices : public devicestest::DevicesDb {};

TEST_P(BuiltinDevices, LookupsTellMissingFromFailed) {
  int64_t did = 77;
  EXPECT_EQ(0, SelfDeviceId(db(), &did)) << "not created yet";
  EXPECT_EQ(0, did);
  const int64_t self = AddRow(kSelfDeviceGuid, "Norvane server", "127.0.0.1", 0, 10);
  const int64_t padded = AddRow("norvane-x\t ", "padded", "", 0, 20);
  const int64_t empty = AddRow("", "empty", "", 0, 30);
  EXPECT_EQ(1, SelfDeviceId(db(), &did));
  EXPECT_EQ(self, did);
  EXPECT_TRUE(IsBuiltinDevice(db(), self));
  EXPECT_TRUE(IsBuiltinDevice(db(), padded));
  EXPECT_FALSE(IsBuiltinDevice(db(), empty));
  EXPECT_FALSE(IsBuiltinDevice(db(), 0));
  EXPECT_EQ(-1, SelfDeviceId(nullptr, &did));

  ASSERT_GE(db()->Update("INSERT INTO nrvn_s_probe (guid, pbname, is_local, status) VALUES ('abc  ', 'p', 0, 'ok')", -1), 1);
  const int64_t pbid = db_->Count("SELECT pbid FROM nrvn_s_probe");
  EXPECT_EQ(0, ProbeHealthDeviceId(db(), &did, pbid)) << "no health device yet";
  const int64_t health = AddRow(ProbeHealthDeviceGuid("abc"), "p", "", 0, 40);
  EXPECT_EQ(1, ProbeHealthDeviceId(db(), &did, pbid));
  EXPECT_EQ(health, did);
  EXPECT_EQ(0, ProbeHealthDeviceId(db(), &did, 0));
  EXPECT_EQ(0, ProbeHealthDeviceId(db(), &did, pbid + 100));
  EXPECT_EQ(1, db_->Count("SELECT COUNT(*) FROM nrvn_s_device WHERE " + BuiltinDeviceFilterSql(nullptr)))
      << "only the row with an empty guid passes";

  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_device", -1), 0);
  EXPECT_EQ(-1, SelfDeviceId(db(), &did));
  EXPECT_EQ(-1, ProbeHealthDeviceId(db(), &did, pbid));
  EXPECT_EQ(0, QueryInt64OrZero(db(), "SELECT did FROM nrvn_s_device"));
  EXPECT_EQ("", QueryTextOrEmpty(db(), "SELECT guid FROM nrvn_s_device"));
}

NV_CATALOG_DIALECTS(BuiltinDevices);

}  // namespace
