// Renaming a device, adopting its discovered name and quick maintenance, as
// the console posts them, over a real server and the product database on
// SQLite and MariaDB: the answers, what is stored and the audit rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alerts/maintenance/maintenance_windows.h"
#include "inventory/devices/device_rename.h"
#include "pages/frame/page_escape.h"
#include "tests/pages/device_console_fixture.h"

namespace {

using pagestest::DeviceConsole;

int64_t gNow = 0;
int64_t FixedNow() { return gNow; }

class DeviceRenameApi : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    gNow = 1800000000;
    device_.SetClock(FixedNow);
    mid_ = SignIn("mid");
  }
  nv_http_reply_t Rename(int64_t did, const std::string& name) {
    return Post("/api/device/rename", mid_, "did=" + std::to_string(did) + "&name=" + PercentEncode(name));
  }
  int64_t AuditRows(const std::string& action) {
    return Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='" + action + "'");
  }
  std::string Name(int64_t did) {
    return Db().Text("SELECT display_name FROM nrvn_s_device WHERE did=" + std::to_string(did));
  }
  int64_t AddGroup() {
    return Db().Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, "
                       "is_custom, parent_device_id, tree_sequence, node_kind) VALUES ('g-group', 'Group', '', 'up', "
                       "0, 0, 0, 20, 'group')");
  }
  std::string mid_;
};

TEST_P(DeviceRenameApi, RenameAnswersEachCaseAndAuditsOnlyChanges) {
  const int64_t dev = Db().AddDevice("edge", "10.0.0.1");
  const int64_t group = AddGroup();
  const int64_t self = Db().AddDevice("This server", "127.0.0.1", "norvane-self-0001");
  const int64_t host = Db().AddDevice("esx1", "10.0.0.2", "vmwh:host-9");
  std::string twoByte, fourByte;
  for (int i = 0; i < 256; ++i) twoByte += "\xC3\xA9";
  for (int i = 0; i < 129; ++i) fourByte += "\xF0\x9F\x98\x80";
  const std::string protectedOwn =
      "{\"ok\":false,\"error\":\"protected\",\"message\":\"Norvane maintains this device's name -- it is one of "
      "Norvane's own monitoring rows, and the service would put this name back.\"}";
  const std::string protectedVm =
      "{\"ok\":false,\"error\":\"protected\",\"message\":\"vCenter maintains this host or VM's name. Rename it in "
      "vCenter -- the next enumeration would put this name back.\"}";
  const struct {
    const char* what;
    int64_t did;
    std::string name;
    std::string answer;
    int64_t audits;  // device.update rows after the case
  } cases[] = {
      {"a new name", dev, "Core", "{\"ok\":true,\"name\":\"Core\"}", 1},
      {"the same name", dev, "Core", "{\"ok\":true,\"unchanged\":true,\"name\":\"Core\"}", 1},
      {"blanks only", dev, " \t ", "{\"ok\":false,\"error\":\"bad_name\",\"message\":\"Enter a name for this device.\"}",
       1},
      {"a tab inside", dev, "a\tb",
       "{\"ok\":false,\"error\":\"bad_name\",\"message\":\"A device name cannot contain control characters (tabs, "
       "newlines).\"}",
       1},
      {"129 four-byte characters", dev, fourByte,
       "{\"ok\":false,\"error\":\"bad_name\",\"message\":\"" + DeviceNameTooLongText() + "\"}", 1},
      {"256 two-byte characters", dev, twoByte, "{\"ok\":true,\"name\":\"" + twoByte + "\"}", 2},
      {"did 0 before the name", 0, "\x01", "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The page sent an "
       "incomplete request. Reload and try again.\"}", 2},
      {"a group", group, "x",
       "{\"ok\":false,\"error\":\"is_group\",\"message\":\"This is a group, not a device. Rename it from the group "
       "editor on the Devices page.\"}",
       2},
      {"the service's own row", self, "x", protectedOwn, 2},
      {"a VMware host", host, "x", protectedVm, 2},
      {"no such device", dev + 1000, "x",
       "{\"ok\":false,\"error\":\"not_found\",\"message\":\"This device no longer exists -- it was deleted somewhere "
       "else. Reload the page.\"}",
       2},
      {"markup and blanks around", dev, "  <b>\"R&D\"</b> ", "{\"ok\":true,\"name\":\"<b>\\\"R&D\\\"</b>\"}", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const nv_http_reply_t r = Rename(c.did, c.name);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(c.answer, r.body);
    EXPECT_EQ(c.audits, AuditRows("device.update"));
  }
  EXPECT_EQ("<b>\"R&D\"</b>", Name(dev));
  EXPECT_EQ("This server", Name(self));
  EXPECT_EQ("renamed device from \"Core\" to \"" + twoByte + "\"",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='device.update' AND entity_id='" +
                      std::to_string(dev) + "' ORDER BY alid LIMIT 1 OFFSET 1"));
  EXPECT_EQ(Uid("mid"), Db().Scalar("SELECT MIN(uid) FROM nrvn_s_audit_log WHERE action='device.update'"));
}

TEST_P(DeviceRenameApi, AdoptTakesTheDiscoveredNameOrSaysThereIsNone) {
  const int64_t bare = Db().AddDevice("bare", "10.0.0.5");
  const int64_t seen = Db().AddDevice("10.0.0.6", "10.0.0.6");
  Db().Run("INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
           "discovered_at) VALUES (1, '10.0.0.6', '{\"sys_name\":\" core-sw1 \"}', " + std::to_string(seen) + ", 5)");
  const std::string adopt = "/api/device/name/adopt";
  EXPECT_EQ("{\"ok\":false,\"error\":\"no_discovered_name\",\"message\":\"Discovery has not recorded a name for this "
            "device.\"}",
            Post(adopt, mid_, "did=" + std::to_string(bare)).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The page sent an incomplete request. Reload and try "
            "again.\"}",
            Post(adopt, mid_, "did=-3").body);
  EXPECT_EQ(0, AuditRows("device.update"));
  EXPECT_EQ("{\"ok\":true,\"name\":\"core-sw1\"}", Post(adopt, mid_, "did=" + std::to_string(seen)).body);
  EXPECT_EQ("core-sw1", Name(seen));
  EXPECT_EQ("adopted the discovered name \"core-sw1\" (was \"10.0.0.6\")",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='device.update'"));
  EXPECT_EQ("{\"ok\":true,\"unchanged\":true,\"name\":\"core-sw1\"}",
            Post(adopt, mid_, "did=" + std::to_string(seen)).body);
  EXPECT_EQ(1, AuditRows("device.update"));
  // A junior may not rename.
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", Post(adopt, SignIn("junior"), "did=" + std::to_string(seen)).body);
}

TEST_P(DeviceRenameApi, QuickMaintenanceStoresAWindowFromNowForADevice) {
  const int64_t dev = Db().AddDevice("edge", "10.0.0.1");
  const int64_t group = AddGroup();
  const std::string uri = "/api/device/maintenance";
  const std::string did = "did=" + std::to_string(dev);
  const nv_http_reply_t month = Post(uri, mid_, did + "&minutes=44640");
  EXPECT_EQ(200, month.status);
  const int64_t mwid = Db().Scalar("SELECT MAX(mwid) FROM nrvn_s_maint_window");
  ASSERT_GT(mwid, 0);
  EXPECT_EQ("{\"ok\":true,\"mwid\":" + std::to_string(mwid) + ",\"ends_at\":" + std::to_string(gNow + 2678400) + "}",
            month.body);
  EXPECT_EQ("Quick maintenance|" + std::to_string(dev) + "|" + std::to_string(gNow) + "|" +
                std::to_string(gNow + 2678400) + "|" + std::to_string(Uid("mid")),
            pagestest::JoinedRow(Db().Db(), "SELECT mname, did, starts_at, ends_at, created_by FROM "
                      "nrvn_s_maint_window WHERE mwid=" + std::to_string(mwid)));
  EXPECT_EQ("device|" + std::to_string(dev) + "|quick maintenance 44640 min",
            pagestest::JoinedRow(Db().Db(), "SELECT entity_type, entity_id, detail FROM nrvn_s_audit_log WHERE "
                      "action='maint.save'"));
  std::vector<int64_t> dids;
  bool global = true;
  ASSERT_EQ(0, DevicesInMaintenance(Db().Db(), &dids, gNow + 60, &global));
  EXPECT_EQ(std::vector<int64_t>{dev}, dids);
  EXPECT_FALSE(global);

  const std::string badArgs =
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"No maintenance window was added: it needs a device and a "
      "duration of 1 to 44640 minutes.\"}";
  const std::string notFound =
      "{\"ok\":false,\"error\":\"not_found\",\"message\":\"No maintenance window was added: no device has that id "
      "(a group takes none).\"}";
  const struct {
    std::string body;
    std::string answer;
  } refused[] = {
      {did + "&minutes=44641", badArgs},
      {did + "&minutes=0", badArgs},
      {did + "&minutes=abc", badArgs},
      {did, badArgs},
      {"did=0&minutes=5", badArgs},
      {"did=" + std::to_string(dev + 1000) + "&minutes=5", notFound},
      {"did=" + std::to_string(group) + "&minutes=5", notFound},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    const nv_http_reply_t r = Post(uri, mid_, c.body);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(c.answer, r.body);
  }
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_maint_window"));
  EXPECT_EQ(1, AuditRows("maint.save"));
  // Leading digits count; a second window may overlap the first.
  const nv_http_reply_t ninety = Post(uri, mid_, did + "&minutes=90.5");
  EXPECT_NE(std::string::npos, ninety.body.find(",\"ends_at\":" + std::to_string(gNow + 5400) + "}")) << ninety.body;
  EXPECT_EQ(2, Db().Scalar("SELECT COUNT(DISTINCT mwid) FROM nrvn_s_maint_window WHERE did=" + std::to_string(dev)));
  const nv_http_reply_t junior = Post(uri, SignIn("junior"), did + "&minutes=5");
  EXPECT_EQ(403, junior.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", junior.body);
}

NV_ENGINE_DIALECTS(DeviceRenameApi);

}  // namespace
