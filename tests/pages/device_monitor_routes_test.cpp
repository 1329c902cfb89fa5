// The monitoring switch through the device controller over a real server on
// SQLite and MariaDB: the state read, the review before turning monitoring
// on, and the switch applying the operator's ticks.
#include <gtest/gtest.h>

#include <string>

#include "pages/device/device_monitor_api.h"
#include "tests/pages/device_console_fixture.h"

namespace {

using pagestest::DeviceConsole;
using pagestest::JoinedRow;

int64_t FixedNow() { return 1700000000; }
std::string N(int64_t v) { return std::to_string(v); }

TEST(MonitorForm, IdSetsAndEnableWords) {
  EXPECT_EQ(std::set<int64_t>{12}, FormIdSet("12,,12,-3,x"));
  EXPECT_EQ((std::set<int64_t>{3, 7}), FormIdSet(" 7,3,7"));
  EXPECT_TRUE(FormIdSet("").empty());
  for (const char* on : {"1", "true", "on"}) EXPECT_TRUE(EnableWordTurnsOn(on)) << on;
  for (const char* off : {"yes", "TRUE", "", "0", "On", " 1", "2"}) EXPECT_FALSE(EnableWordTurnsOn(off)) << off;
}

class MonitorSwitch : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    device_.SetClock(FixedNow);
    cpu_ = Db().AddType("snmp", "cpu_load", "CPU load");
    mem_ = Db().AddType("snmp", "mem_used", "Memory used");
    win_ = Db().AddType("wmi", "win_cpu", "Windows CPU");
    const int64_t dtid = Db().Insert("INSERT INTO nrvn_s_device_type (dtname, dtdesc, match_criteria, is_builtin, "
                                     "is_custom, created_at) VALUES ('Switch', '', '', 0, 0, 0)");
    for (int64_t pid : {cpu_, mem_, win_}) {
      Db().Run("INSERT INTO nrvn_s_device_type_param (dtid, pid, default_poll_interval, enabled) VALUES (" + N(dtid) +
               ", " + N(pid) + ", 60, 1)");
    }
    did_ = Db().AddDevice("edge-1", "127.0.0.2");
    Db().Run("UPDATE nrvn_s_device SET is_monitored=0, status='discovered', device_type_id=" + N(dtid) +
             ", sys_object_id='1.3.6.1.4.1.8072.3.2.10' WHERE did=" + N(did_));
    mid_ = SignIn("mid");
  }
  std::string Device() {
    return JoinedRow(Db().Db(), "SELECT is_monitored, status FROM nrvn_s_device WHERE did=" + N(did_));
  }
  int64_t Carries(int64_t pid) {
    return Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + N(did_) + " AND pid=" + N(pid));
  }
  int64_t did_ = 0, cpu_ = 0, mem_ = 0, win_ = 0;
  std::string mid_;
};

TEST_P(MonitorSwitch, ReviewThenEnableAppliesTheTicksAndDisableTurnsItOff) {
  const int64_t before = Db().AddSensor(did_, mem_, 60);  // carried before the enable
  EXPECT_EQ("{\"ok\":true,\"is_monitored\":false}", Get("/api/device/monitor?did=" + N(did_), mid_).body);

  const nv_http_reply_t review = Get("/api/device/monitor/preview?did=" + N(did_), mid_);
  ASSERT_EQ(200, review.status);
  EXPECT_EQ(0u, review.body.find("{\"ok\":true,\"already\":")) << review.body;
  EXPECT_NE(std::string::npos, review.body.find("{\"pid\":" + N(cpu_) + ",\"code\":\"cpu_load\",\"name\":\"CPU load\","
                                                "\"method\":\"snmp\",\"interval\":60,\"source\":\"type\""))
      << review.body;
  EXPECT_NE(std::string::npos, review.body.find("\"undetected\":true")) << review.body;
  EXPECT_NE(std::string::npos, review.body.find("\"detect_note\":\"")) << review.body;
  EXPECT_NE(std::string::npos, review.body.find("so this review scanned no Windows roles or hardware."));
  EXPECT_EQ("0|discovered", Device());  // the review writes nothing
  EXPECT_EQ(0, Carries(cpu_));

  // cpu is unticked (attached, then taken off again), mem unticked but
  // carried before (kept), the undetected Windows sensor ticked.
  const nv_http_reply_t on = Post("/api/device/monitor", mid_,
                                  "did=" + N(did_) + "&enable=1&remove_pids=" + N(cpu_) + "," + N(mem_) +
                                      ",,-3,x&add_pids=" + N(win_));
  EXPECT_EQ("{\"ok\":true,\"is_monitored\":true,\"attached\":1}", on.body);
  EXPECT_EQ("1|monitored", Device());
  EXPECT_EQ(0, Carries(cpu_));
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE dpid=" + N(before)));
  EXPECT_EQ(1, Carries(win_));
  EXPECT_EQ("enabled monitoring, 1 sensor",
            JoinedRow(Db().Db(), "SELECT detail FROM nrvn_s_audit_log WHERE action='device.monitor.enable'"));
  EXPECT_EQ("{\"ok\":true,\"is_monitored\":true}", Get("/api/device/monitor?did=" + N(did_), mid_).body);

  // Only "1", "true" and "on" turn it on.
  for (const std::string word : {"yes", "TRUE", ""}) {
    SCOPED_TRACE(word);
    Db().Run("UPDATE nrvn_s_device SET is_monitored=1, status='monitored' WHERE did=" + N(did_));
    EXPECT_EQ("{\"ok\":true,\"is_monitored\":false,\"attached\":0}",
              Post("/api/device/monitor", mid_, "did=" + N(did_) + "&enable=" + word).body);
    EXPECT_EQ("0", Device().substr(0, 1));
  }
  EXPECT_EQ("disabled monitoring",
            JoinedRow(Db().Db(), "SELECT detail FROM nrvn_s_audit_log WHERE action='device.monitor.disable'"));
  // Disabling keeps the sensors.
  EXPECT_EQ(1, Carries(win_));
}

TEST_P(MonitorSwitch, TheAnswerCountsTheAvailabilitySourcesItAttached) {
  // The review's availability source ticks attach sensors too: the count
  // the page says ("Monitoring is on: N sensors attached") holds them.
  const int64_t ping = Db().AddType("icmp", "icmp_rtt", "Ping round-trip (avg)");
  const nv_http_reply_t on = Post("/api/device/monitor", mid_,
                                  "did=" + N(did_) + "&enable=1&remove_pids=" + N(cpu_) + "," + N(mem_) + "," + N(win_) +
                                      "&avail_pids=" + N(ping));
  EXPECT_EQ("{\"ok\":true,\"is_monitored\":true,\"attached\":1}", on.body);
  EXPECT_EQ(1, Carries(ping));
  EXPECT_EQ(0, Carries(cpu_) + Carries(mem_) + Carries(win_));
}

TEST_P(MonitorSwitch, RefusalsAndTheBuiltInDevice) {
  const std::string reason =
      "This is a built-in monitoring device and cannot be removed or un-monitored. It is exempt from reports.";
  const int64_t self = Db().AddSelfDevice();
  EXPECT_EQ("{\"ok\":true,\"is_monitored\":true,\"builtin\":true,\"builtin_reason\":\"" + reason + "\"}",
            Get("/api/device/monitor?did=" + N(self), mid_).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"builtin_device\",\"message\":\"" + reason + "\"}",
            Post("/api/device/monitor", mid_, "did=" + N(self) + "&enable=0").body);
  EXPECT_EQ(1, Db().Scalar("SELECT is_monitored FROM nrvn_s_device WHERE did=" + N(self)));

  for (const std::string q : {"", "?did=", "?did=0", "?did=-2", "?did=x"}) {
    EXPECT_EQ("{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}",
              Get("/api/device/monitor" + q, mid_).body)
        << q;
    EXPECT_EQ("{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}",
              Get("/api/device/monitor/preview" + q, mid_).body)
        << q;
  }
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_found\",\"message\":\"There is no such device: it may have been removed.\"}",
            Get("/api/device/monitor?did=987654", mid_).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_found\",\"message\":\"There is no such device: it may have been removed.\"}",
            Get("/api/device/monitor/preview?did=987654", mid_).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}",
            Post("/api/device/monitor", mid_, "enable=1").body);
  // A missing device or a group is refused, and nothing is written or audited.
  const int64_t group = Db().Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, "
                                    "is_monitored, is_custom, parent_device_id, tree_sequence, node_kind) VALUES "
                                    "('g-site', 'site', '', 'up', 1, 0, 0, 1, 'group')");
  const int64_t audits = Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log");
  for (const char* enable : {"0", "1"}) {
    EXPECT_EQ(
        "{\"ok\":false,\"error\":\"not_found\",\"message\":\"There is no such device: it may have been removed.\"}",
        Post("/api/device/monitor", mid_, std::string("did=987654&enable=") + enable).body);
    EXPECT_EQ(
        "{\"ok\":false,\"error\":\"is_group\",\"message\":\"That is a group: a group has no monitoring of its own.\"}",
        Post("/api/device/monitor", mid_, "did=" + N(group) + "&enable=" + enable).body);
  }
  EXPECT_EQ(1, Db().Scalar("SELECT is_monitored FROM nrvn_s_device WHERE did=" + N(group)));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device WHERE did=987654"));
  EXPECT_EQ(audits, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log"));
  // A junior reads the state and the review but may not switch.
  const std::string junior = SignIn("junior");
  EXPECT_EQ(200, Get("/api/device/monitor/preview?did=" + N(did_), junior).status);
  const nv_http_reply_t refused = Post("/api/device/monitor", junior, "did=" + N(did_) + "&enable=1");
  EXPECT_EQ(403, refused.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", refused.body);
  EXPECT_EQ("0|discovered", Device());
}

NV_ENGINE_DIALECTS(MonitorSwitch);

}  // namespace
