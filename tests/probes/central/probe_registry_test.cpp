// The probe registry on both databases: the local row made once, a
// registration's thirteen columns and its probe-health device, re-enrolment
// of offline and disabled probes, names cut to 256 UTF-16 units, and the
// deletion that removes a probe's side rows in one transaction or nothing.
#include <gtest/gtest.h>

#include "inventory/devices/builtin_devices.h"
#include "probes/central/registry/probe_registry.h"
#include "tests/probes/central/central_test_db.h"

namespace {

using centraltest::CentralDb;
using centraltest::Logged;

std::string N(int64_t v) { return std::to_string(static_cast<long long>(v)); }

class ProbeRegistry : public CentralDb {
 protected:
  int64_t Register(CProbeRegistry* registry, const char* guid, const char* name, int64_t now,
                   const uint8_t* fp = nullptr) {
    int64_t pbid = 0;
    Logged([&] { EXPECT_EQ(0, registry->RegisterEnrolledProbe(guid, fp, fp ? 32 : 0, name, now, &pbid)); });
    return pbid;
  }
  // monitored|status of the probe's health device.
  std::string HealthDevice(const std::string& guid) {
    return One("SELECT is_monitored, status FROM nrvn_s_device WHERE guid = '" + ProbeHealthDeviceGuid(guid) + "'");
  }
  std::string Counts(int64_t pbid) {
    const std::string w = " WHERE pbid = " + N(pbid);
    return One("SELECT (SELECT COUNT(*) FROM nrvn_s_probe_scope" + w + "), (SELECT COUNT(*) FROM nrvn_s_device_reach" +
               w + "), (SELECT COUNT(*) FROM nrvn_s_probe_addr" + w + "), (SELECT COUNT(*) FROM nrvn_s_probe" + w + ")");
  }
  void AddSideRows(int64_t pbid) {
    Exec("INSERT INTO nrvn_s_probe_scope (pbid, scope_type, scope_value, address_family, enabled) VALUES (" + N(pbid) +
         ", 'cidr', '10.0.0.0/24', 'ipv4', 1)");
    Exec("INSERT INTO nrvn_s_device_reach (did, pbid, last_try_at) VALUES (5, " + N(pbid) + ", 10)");
    Exec("INSERT INTO nrvn_s_probe_addr (pbid, addr, kind, updated_at) VALUES (" + N(pbid) + ", '10.0.0.9', 'lan', 10)");
  }
};

TEST_P(ProbeRegistry, LocalRowIsMadeOnce) {
  CProbeRegistry registry(db());
  EXPECT_EQ(0, registry.EnsureLocalProbeRow("This server", 1000));
  EXPECT_EQ(0, registry.EnsureLocalProbeRow("This server", 2000));
  EXPECT_EQ(std::vector<std::string>{"1|local-probe|This server|1|local|1000|0|1000|NULL|NULL|NULL|NULL|NULL"},
            Rows("SELECT pbid, guid, pbname, is_local, status, last_seen_at, last_acked_seq, enrolled_at, "
                 "cert_fingerprint, version, capabilities, desired_config_version, paused FROM nrvn_s_probe"));
  EXPECT_EQ(1, CProbeRegistry(nullptr).EnsureLocalProbeRow("This server", 1000));
  // No MS SQL server runs here: its batch is checked by its text.
  EXPECT_EQ("SET IDENTITY_INSERT nrvn_s_probe ON; INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, "
            "last_seen_at, last_acked_seq, enrolled_at) VALUES (1, 'local-probe', 'This server', 1, 'local', 5, 0, 5); "
            "SET IDENTITY_INSERT nrvn_s_probe OFF",
            LocalProbeRowSql(CDBU::kMssql, "This server", 5));
  EXPECT_EQ("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, last_seen_at, last_acked_seq, "
            "enrolled_at) VALUES (1, 'local-probe', 'This server', 1, 'local', 5, 0, 5)",
            LocalProbeRowSql(CDBU::kMysql, "This server", 5));
}

TEST_P(ProbeRegistry, RegistrationStoresTheProbeAndReEnrolmentKeepsOfflineAndEndsDisabled) {
  CProbeRegistry registry(db());
  ASSERT_EQ(0, registry.EnsureLocalProbeRow("This server", 1000));
  uint8_t fp[32];
  for (int i = 0; i < 32; ++i) fp[i] = static_cast<uint8_t>(i * 8);
  const char* guid = "0b0e5a1c-2d3e-4f50-8a6b-7c8d9e0f1a2b";
  const int64_t pbid = Register(&registry, guid, "edge-1", 5000, fp);
  EXPECT_EQ(2, pbid);
  const std::string fpHex = "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8";
  EXPECT_EQ(std::string(guid) + "|edge-1|" + fpHex +
                "||0|enrolled|5000|{}|0|0|0|{}|5000|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
            One("SELECT guid, pbname, cert_fingerprint, version, is_local, status, last_seen_at, capabilities, "
                "running_config_version, desired_config_version, last_acked_seq, last_health, enrolled_at, "
                "flow_enable, flow_nf_port, flow_sf_port, flow_period_s, flow_topn, flow_ship_raw, paused, auto_update "
                "FROM nrvn_s_probe WHERE pbid = 2"));
  EXPECT_EQ("1|monitored", HealthDevice(guid)) << "the probe-health device comes with the registration";
  EXPECT_EQ(2, registry.FindProbeId(guid));
  int64_t found = -1;
  EXPECT_EQ(0, registry.LookupProbeId("no-such-guid", &found));
  EXPECT_EQ(0, found);
  EXPECT_EQ(0, registry.FindProbeId("no-such-guid"));

  struct Case {
    const char* before;
    const char* after;
  } cases[] = {{"offline", "offline"}, {"disabled", "enrolled"}, {"enrolled", "enrolled"}};
  int64_t now = 6000;
  for (const Case& c : cases) {
    Exec(std::string("UPDATE nrvn_s_probe SET status = '") + c.before + "' WHERE pbid = 2");
    EXPECT_EQ(2, Register(&registry, guid, "edge-1b", ++now)) << c.before;
    EXPECT_EQ(std::string(c.after) + "|edge-1b|NULL|" + N(now) + "|" + N(now),
              One("SELECT status, pbname, cert_fingerprint, last_seen_at, enrolled_at FROM nrvn_s_probe WHERE pbid = 2"))
        << c.before;
  }
  EXPECT_EQ("2", One("SELECT COUNT(*) FROM nrvn_s_probe"));

  // 300 characters, each two bytes of UTF-8 and one UTF-16 unit: 256 kept.
  std::string longName;
  for (int i = 0; i < 300; ++i) longName += "\xc3\xa9";
  const int64_t third = Register(&registry, "1b0e5a1c-2d3e-4f50-8a6b-7c8d9e0f1a2b", longName.c_str(), 7000);
  EXPECT_EQ(3, third);
  const std::string stored = One("SELECT pbname FROM nrvn_s_probe WHERE pbid = 3");
  EXPECT_EQ(512u, stored.size());
  EXPECT_EQ(longName.substr(0, 512), stored);

  int64_t none = -1;
  EXPECT_EQ(1, registry.RegisterEnrolledProbe("", nullptr, 0, "x", 1, &none));
  EXPECT_EQ(1, CProbeRegistry(nullptr).RegisterEnrolledProbe(guid, nullptr, 0, "x", 1, &none));
  RefuseOn("nrvn_s_probe", "INSERT");
  const std::string log = Logged([&] {
    EXPECT_EQ(1, registry.RegisterEnrolledProbe("2b0e5a1c-2d3e-4f50-8a6b-7c8d9e0f1a2b", nullptr, 0, "x", 1, &none));
  });
  EXPECT_NE(std::string::npos,
            log.find("[gateway] probe enrolment for guid 2b0e5a1c-2d3e-4f50-8a6b-7c8d9e0f1a2b could NOT be stored: "))
      << log;
  DropRefusal("nrvn_s_probe");
}

TEST_P(ProbeRegistry, UpdatesByGuidTouchOnlyTheirRow) {
  CProbeRegistry registry(db());
  Register(&registry, "g-one", "one", 100);
  Register(&registry, "g-two", "two", 100);
  EXPECT_EQ(0, registry.TouchProbeLastSeen("g-one", 150));
  EXPECT_EQ(0, registry.StoreProbeHealth("g-one", "{\"at\":160}", 160));
  EXPECT_EQ(0, registry.SetProbeVersion("g-one", std::string(70, 'v').c_str()));
  EXPECT_EQ(0, registry.SetProbeCapabilities("g-one", "{\"snmp\":true}"));
  Exec("UPDATE nrvn_s_probe SET last_acked_seq = 41, running_config_version = NULL WHERE guid = 'g-one'");
  EXPECT_EQ("160|{\"at\":160}|" + std::string(64, 'v') + "|{\"snmp\":true}",
            One("SELECT last_seen_at, last_health, version, capabilities FROM nrvn_s_probe WHERE guid = 'g-one'"));
  EXPECT_EQ("100|{}||{}",
            One("SELECT last_seen_at, last_health, version, capabilities FROM nrvn_s_probe WHERE guid = 'g-two'"));
  int64_t seq = -1, running = -1;
  EXPECT_EQ(0, registry.ReadProbeSessionState("g-one", &seq, &running));
  EXPECT_EQ(41, seq);
  EXPECT_EQ(0, running);
  EXPECT_EQ(-1, registry.ReadProbeSessionState("g-none", &seq, &running));
  std::vector<ProbeRegistryEntry> entries;
  EXPECT_EQ(0, registry.LoadProbeRegistry(&entries));
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("g-two", entries[1].guid);
  EXPECT_EQ("two", entries[1].name);
  EXPECT_EQ(100, entries[1].enrolledAt);
  EXPECT_EQ(1, CProbeRegistry(nullptr).LoadProbeRegistry(&entries));
  EXPECT_EQ(1, CProbeRegistry(nullptr).TouchProbeLastSeen("g-one", 1));
}

TEST_P(ProbeRegistry, DeletionRemovesTheSideRowsInOneTransactionOrNothing) {
  CProbeRegistry registry(db());
  ASSERT_EQ(0, registry.EnsureLocalProbeRow("This server", 1000));
  const int64_t gone = Register(&registry, "g-gone", "gone", 100);
  const int64_t kept = Register(&registry, "g-kept", "kept", 100);
  AddSideRows(gone);
  AddSideRows(kept);
  AddSideRows(1);
  EXPECT_EQ(1, registry.DeleteProbeRows(1));
  EXPECT_EQ(1, registry.DeleteProbeRows(0));
  EXPECT_EQ(1, CProbeRegistry(nullptr).DeleteProbeRows(gone));
  EXPECT_EQ("1|1|1|1", Counts(1));

  RefuseOn("nrvn_s_probe_addr", "DELETE");
  const std::string log = Logged([&] { EXPECT_EQ(-1, registry.DeleteProbeRows(gone)); });
  EXPECT_NE(std::string::npos, log.find("[probe] delete of probe " + N(gone) + " FAILED: removing the probe's addresses"))
      << log;
  EXPECT_EQ("1|1|1|1", Counts(gone)) << "the first two steps were rolled back";
  DropRefusal("nrvn_s_probe_addr");

  Logged([&] { EXPECT_EQ(0, registry.DeleteProbeRows(gone)); });
  EXPECT_EQ("0|0|0|0", Counts(gone));
  EXPECT_EQ("1|1|1|1", Counts(kept));
  EXPECT_EQ("1|1|1|1", Counts(1));
  EXPECT_EQ("0|discovered", HealthDevice("g-gone")) << "its probe-health device is retired";
  EXPECT_EQ("1|monitored", HealthDevice("g-kept"));
}

INSTANTIATE_TEST_SUITE_P(Dialects, ProbeRegistry, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         centraltest::DialectName);

}  // namespace
