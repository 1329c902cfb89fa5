// Operator names and the rename answer over SQLite and MariaDB, with the
// audit row each rename leaves.
#include <gtest/gtest.h>

#include "inventory/catalog/operator_texts.h"
#include "inventory/devices/device_rename.h"
#include "tests/inventory/devices/devices_test_db.h"

namespace {

TEST(ValidateDeviceName, TrimsBlanksAndTabsAndRefusesBadNames) {
  std::string e256, f129;
  for (int i = 0; i < 256; ++i) e256 += "\xC3\xA9";
  for (int i = 0; i < 129; ++i) f129 += "\xF0\x9F\x98\x80";
  const std::string tooLong = TooLongMessage("device name", 256);
  struct {
    std::string name;
    int result;
    std::string out;  // trimmed name or message
  } cases[] = {
      {"  Core switch\t", 0, "Core switch"},
      {"\t", -1, "Enter a name for this device."},
      {"", -1, "Enter a name for this device."},
      {"a\nb", -1, "A device name cannot contain control characters (tabs, newlines)."},
      {"a\x7f", -1, "A device name cannot contain control characters (tabs, newlines)."},
      {"\na", -1, "A device name cannot contain control characters (tabs, newlines)."},
      {e256, 0, e256},
      {f129, -1, tooLong},
  };
  for (const auto& c : cases) {
    std::string trimmed = "-", message = "-";
    EXPECT_EQ(c.result, ValidateDeviceName(c.name, &trimmed, &message)) << c.name;
    EXPECT_EQ(c.out, c.result == 0 ? trimmed : message) << c.name;
  }
  EXPECT_EQ(0, ValidateDeviceName("x", nullptr, nullptr));
  EXPECT_EQ(tooLong, DeviceNameTooLongText());
}

class RenameDevice : public devicestest::DevicesDb {
 protected:
  int64_t AuditRows() { return db_->Count("SELECT COUNT(*) FROM nrvn_s_audit_log"); }
  void Evidence(int64_t did, const std::string& json) {
    const std::string sql =
        "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, discovered_at) "
        "VALUES (1, '10.0.0.1', '" + json + "', " + std::to_string(did) + ", 5)";
    ASSERT_GE(db()->Update(sql.c_str(), -1), 1) << db()->LastErrorText();
  }
};

TEST_P(RenameDevice, AnswersForEachCase) {
  const int64_t dev = AddRow("g-dev", "old \"one\"", "10.0.0.1", 0, 10);
  const int64_t grp = AddRow("g-grp", "Group", "", 0, 20, "group");
  const int64_t vm = AddRow("vmwv:vm-1", "vm", "10.0.0.3", 0, 30);
  const int64_t self = AddRow("norvane-self-00000000000000000000000", "Norvane server", "127.0.0.1", 0, 40);
  const int64_t bare = AddRow("g-bare", "bare", "10.0.0.5", 0, 50);
  const int64_t longEv = AddRow("g-long", "long", "10.0.0.6", 0, 60);
  Evidence(longEv, "{\"sys_name\":\"" + std::string(300, 'n') + "\"}");
  const std::string saveFailed =
      "{\"ok\":false,\"error\":\"save_failed\",\"message\":\"The name could not be saved. Check the service log for a "
      "database error.\"}";
  struct {
    const char* name;
    CDBU* db;
    int64_t did;
    std::string newName;
    bool adopt;
    std::string answer;
  } cases[] = {
      {"no database", nullptr, dev, "x", false, saveFailed},
      {"did 0", db(), 0, "x", false, saveFailed},
      {"no such device", db(), 999999, "x", false,
       "{\"ok\":false,\"error\":\"not_found\",\"message\":\"This device no longer exists -- it was deleted somewhere "
       "else. Reload the page.\"}"},
      {"group", db(), grp, "x", false,
       "{\"ok\":false,\"error\":\"is_group\",\"message\":\"This is a group, not a device. Rename it from the group "
       "editor on the Devices page.\"}"},
      {"vCenter row", db(), vm, "x", false,
       "{\"ok\":false,\"error\":\"protected\",\"message\":\"vCenter maintains this host or VM's name. Rename it in "
       "vCenter -- the next enumeration would put this name back.\"}"},
      {"built-in row", db(), self, "x", false,
       "{\"ok\":false,\"error\":\"protected\",\"message\":\"Norvane maintains this device's name -- it is one of "
       "Norvane's own monitoring rows, and the service would put this name back.\"}"},
      {"adopt without evidence", db(), bare, "", true,
       "{\"ok\":false,\"error\":\"no_discovered_name\",\"message\":\"Discovery has not recorded a name for this "
       "device.\"}"},
      {"adopt a name too long", db(), longEv, "", true,
       "{\"ok\":false,\"error\":\"bad_name\",\"message\":" + std::string("\"") + DeviceNameTooLongText() + "\"}"},
      {"unchanged", db(), dev, "old \"one\"", false, "{\"ok\":true,\"unchanged\":true,\"name\":\"old \\\"one\\\"\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.answer, RenameDeviceJson(c.db, 5, c.did, c.newName, c.adopt));
  }
  EXPECT_EQ(0, AuditRows()) << "refusals and unchanged names write no audit row";
  EXPECT_EQ("old \"one\"", One("SELECT display_name FROM nrvn_s_device WHERE did=" + std::to_string(dev)));
}

TEST_P(RenameDevice, TypedAndAdoptedRenamesWriteOneAuditRowEach) {
  const int64_t dev = AddRow("g-dev", "old", "10.0.0.1", 0, 10);
  EXPECT_EQ("{\"ok\":true,\"name\":\"Core\\tswitch\"}", RenameDeviceJson(db(), 5, dev, "Core\tswitch", false));
  Evidence(dev, "{\"sys_name\":\"  edge    gw \"}");
  EXPECT_EQ("{\"ok\":true,\"name\":\"edge gw\"}", RenameDeviceJson(db(), 5, dev, "", true));
  EXPECT_EQ((std::vector<std::string>{
                "5|device.update|device|" + std::to_string(dev) + "|renamed device from \"old\" to \"Core\tswitch\"",
                "5|device.update|device|" + std::to_string(dev) +
                    "|adopted the discovered name \"edge gw\" (was \"Core\tswitch\")"}),
            db_->Rows("SELECT uid, action, entity_type, entity_id, detail FROM nrvn_s_audit_log ORDER BY alid"));
}

TEST_P(RenameDevice, AFailedDeviceReadIsADatabaseErrorNotADeletedDevice) {
  const int64_t dev = AddRow("g-dev", "old", "10.0.0.1", 0, 10);
  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_device", -1), 0);
  EXPECT_EQ(0u, RenameDeviceJson(db(), 5, dev, "new", false).find("{\"ok\":false,\"error\":\"save_failed\""));
}

NV_CATALOG_DIALECTS(RenameDevice);

}  // namespace
