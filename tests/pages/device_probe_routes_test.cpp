// The polling place of devices through the device controller over a real
// server on SQLite and MariaDB: the place read, moving one device and a
// list of them (refusals with their why words, the added vantages the new
// place makes redundant), the reach summary's limits.
#include <gtest/gtest.h>

#include <string>

#include "inventory/devices/builtin_devices.h"
#include "tests/pages/device_console_fixture.h"

namespace {

using pagestest::DeviceConsole;
using pagestest::JoinedRow;

int64_t FixedNow() { return 1700000000; }
std::string N(int64_t v) { return std::to_string(v); }

class DeviceProbe : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    device_.SetClock(FixedNow);
    for (int did : {5, 7}) AddDeviceRow(did, "dev-" + N(did), "device");
    AddDeviceRow(6, "site", "group");
    AddDeviceRow(8, "self", "device", kSelfDeviceGuid);
    Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (4, 'p-4', 'branch', 0, 'online')");
    Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (3, 'p-3', 'off', 0, 'disabled')");
    mid_ = SignIn("mid");
  }
  void AddDeviceRow(int did, const std::string& name, const std::string& kind, const std::string& guid = "") {
    Db().Run("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom, "
             "parent_device_id, tree_sequence, node_kind) VALUES (" + N(did) + ", '" +
             (guid.empty() ? "g-" + N(did) : guid) + "', '" + name + "', '127.0.0.1', 'up', 1, 0, 0, 1, '" + kind +
             "')");
  }
  int64_t Place(int64_t did) {
    return Db().Scalar("SELECT COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE did=" + N(did));
  }
  std::string mid_;
};

TEST_P(DeviceProbe, ReadNamesThePlace) {
  const std::string self = "{\"ok\":true,\"pbid\":1,\"name\":\"This server\"}";
  EXPECT_EQ(self, Get("/api/device/probe?did=5", mid_).body);  // NULL
  Db().Run("UPDATE nrvn_s_device SET monitored_by_probe_id=0 WHERE did=5");
  EXPECT_EQ(self, Get("/api/device/probe?did=5", mid_).body);
  Db().Run("UPDATE nrvn_s_device SET monitored_by_probe_id=1 WHERE did=5");
  EXPECT_EQ(self, Get("/api/device/probe?did=5", mid_).body);
  EXPECT_EQ(self, Get("/api/device/probe?did=987654", mid_).body);
  Db().Run("UPDATE nrvn_s_device SET monitored_by_probe_id=4 WHERE did=5");
  EXPECT_EQ("{\"ok\":true,\"pbid\":4,\"name\":\"branch\"}", Get("/api/device/probe?did=5", mid_).body);
  Db().Run("UPDATE nrvn_s_device SET monitored_by_probe_id=12 WHERE did=5");
  EXPECT_EQ("{\"ok\":true,\"pbid\":12,\"name\":\"(deleted probe)\"}", Get("/api/device/probe?did=5", mid_).body);
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
      "again.\"}",
      Get("/api/device/probe", mid_).body);
}

TEST_P(DeviceProbe, MovingOneDeviceAndAList) {
  // A sensor of device 5 also monitored from probe 4: moving the device
  // there makes that place redundant.
  const int64_t pid = Db().AddType("snmp", "cpu_load", "CPU load");
  const int64_t primary = Db().AddSensor(5, pid, 60);
  const int64_t at4 = Db().Insert("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, "
                                  "collection_config_override, rate_state, enabled, last_status, primary_dpid, "
                                  "vantage_pbid) VALUES (5, " + N(pid) + ", 60, '', '', 1, 'ok', " + N(primary) +
                                  ", 4)");
  Db().Run("INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) VALUES (5, " + N(at4) +
           ", 'warning', 'active', 'm', 1)");

  const std::string uri = "/api/device/probe";
  EXPECT_EQ("{\"ok\":true,\"pbid\":4,\"changed\":2,\"unchanged\":0,\"refused\":[{\"did\":6,\"why\":\"unknown\"},"
            "{\"did\":9,\"why\":\"unknown\"},{\"did\":8,\"why\":\"built_in\"}],\"vantages_removed\":1,\"applies\":"
            "\"plans update automatically\"}",
            Post(uri, mid_, "dids=5,5,abc,-3,7,6,9,8&pbid=4").body);
  EXPECT_EQ(4, Place(5));
  EXPECT_EQ(4, Place(7));
  EXPECT_EQ(0, Place(8));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE dpid=" + N(at4)));
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE dpid=" + N(primary)));
  EXPECT_EQ("cleared", JoinedRow(Db().Db(), "SELECT state FROM nrvn_s_alert WHERE dpid=" + N(at4)));
  EXPECT_EQ("polled by probe branch (4): 2 devices changed, 0 unchanged, 3 refused; 1 added vantage on probe 4 "
            "removed (it now polls the device)",
            JoinedRow(Db().Db(), "SELECT detail FROM nrvn_s_audit_log WHERE action='device.update' AND entity_id=''"));
  // Again: nothing changes.
  EXPECT_EQ("{\"ok\":true,\"pbid\":4,\"changed\":0,\"unchanged\":2,\"refused\":[],\"applies\":\"plans update "
            "automatically\"}",
            Post(uri, mid_, "dids=5,7&pbid=4").body);

  // One device back to this server; the built-in one may go there too, not
  // to a probe.
  EXPECT_EQ("{\"ok\":true,\"applies\":\"plans update automatically\"}", Post(uri, mid_, "did=5&pbid=1").body);
  EXPECT_EQ(1, Place(5));
  EXPECT_EQ("device|polled by probe 1",
            JoinedRow(Db().Db(), "SELECT entity_type, detail FROM nrvn_s_audit_log WHERE entity_id='5'"));
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"built_in\",\"message\":\"A built-in device is watched by this server itself and "
      "cannot be given to a remote probe.\"}",
      Post(uri, mid_, "did=8&pbid=4").body);
  EXPECT_EQ("{\"ok\":true,\"applies\":\"plans update automatically\"}", Post(uri, mid_, "did=8&pbid=1").body);

  const struct {
    std::string form, answer;
  } refusals[] =
      {
          {"did=5&pbid=3",
           "{\"ok\":false,\"error\":\"unknown_probe\",\"message\":\"That probe is not known: it may have been "
           "removed.\"}"},  // disabled
          {"did=5&pbid=12",
           "{\"ok\":false,\"error\":\"unknown_probe\",\"message\":\"That probe is not known: it may have been "
           "removed.\"}"},  // no such probe
          {"did=0&pbid=1",
           "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
           "again.\"}"},
          {"did=5",
           "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
           "again.\"}"},
          {"dids=&pbid=4", "{\"ok\":false,\"error\":\"no_devices\",\"message\":\"No device was chosen.\"}"},
          {"dids=x,-1&pbid=4", "{\"ok\":false,\"error\":\"no_devices\",\"message\":\"No device was chosen.\"}"},
          {"dids=5&pbid=0",
           "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
           "again.\"}"},
      };
  for (const auto& r : refusals) EXPECT_EQ(r.answer, Post(uri, mid_, r.form).body) << r.form;
  EXPECT_EQ(1, Place(5));
  // Moving devices needs the devices permission.
  const nv_http_reply_t junior = Post(uri, SignIn("junior"), "did=5&pbid=4");
  EXPECT_EQ(403, junior.status);
  EXPECT_EQ(1, Place(5));
}

TEST_P(DeviceProbe, OneDeviceThatIsMissingOrAGroupIsRefusedAndNothingIsWritten) {
  const int64_t audits = Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log");
  const struct {
    const char* form;
    const char* error;
  } cases[] = {
      {"did=987654&pbid=4", "not_found"},
      {"did=987654&pbid=1", "not_found"},
      {"did=6&pbid=4", "is_group"},
      {"did=6&pbid=1", "is_group"},
  };
  for (const auto& c : cases) {
    const std::string body = Post("/api/device/probe", mid_, c.form).body;
    EXPECT_EQ(0u, body.find(std::string("{\"ok\":false,\"error\":\"") + c.error + "\",\"message\":\"")) << c.form << body;
  }
  EXPECT_EQ(0, Place(6));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device WHERE did=987654"));
  EXPECT_EQ(audits, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log"));
}

TEST_P(DeviceProbe, ReachSummaryLimitsAndRefusals) {
  std::string ids;
  for (int i = 1000; i < 1500; ++i) ids += (ids.empty() ? "" : ",") + N(i);
  const std::string five = Get("/api/device/reach?dids=" + ids, mid_).body;
  EXPECT_EQ(0u, five.find("{\"ok\":true,\"n\":0,\"unknown\":[1000,1001,")) << five.substr(0, 200);
  EXPECT_NE(std::string::npos, five.find("\"vantages\":[{\"pbid\":1,\"name\":\"this server\",\"reached\":0,"
                                         "\"not_reached\":0,\"never_tried\":0}"))
      << five.substr(five.size() - 300);
  EXPECT_EQ("{\"ok\":false,\"error\":\"too_many\",\"message\":\"Too many devices were chosen: 500 at most at once.\"}",
            Get("/api/device/reach?dids=" + ids + ",1500", mid_).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"no_devices\",\"message\":\"No device was chosen.\"}",
            Get("/api/device/reach?dids=", mid_).body);
  const std::string one = Get("/api/device/reach?dids=5,5,7", mid_).body;
  EXPECT_EQ(0u, one.find("{\"ok\":true,\"n\":2,\"unknown\":[],\"vantages\":[")) << one;
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
      "again.\"}",
      Get("/api/device/reach", mid_).body);
  const std::string notFound =
      "{\"ok\":false,\"error\":\"not_found\",\"message\":\"There is no device with that id. It may have been "
      "deleted.\"}";
  EXPECT_EQ(notFound, Get("/api/device/reach?did=6", mid_).body);
  EXPECT_EQ(notFound, Post("/api/device/reach", mid_, "did=987654").body);
  EXPECT_EQ(notFound, Post("/api/device/reach", mid_, "did=6").body);
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
      "again.\"}",
      Post("/api/device/reach", mid_, "did=0").body);
  const std::string single = Get("/api/device/reach?did=5", mid_).body;
  EXPECT_EQ(0u, single.find("{\"ok\":true,\"did\":5,\"vantages\":[")) << single;
}

NV_ENGINE_DIALECTS(DeviceProbe);

}  // namespace
