// Console runs that poll real peers: the SQLite database as an earlier run
// left it (schema, catalog, monitored devices with fixture sensors, the
// discovery scope saved as loopback only), a network namespace the test
// makes with only loopback up, the peers and norvand -console started in it,
// and the sensors' written-back rows read after the cycles. Every wait is
// bounded.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <string>

#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "tests/collectors/net/peer_fixtures.h"
#include "tests/norvand/first_start_tables.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/service/netns_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace nvtest {

class ConsolePollFixture : public NorvandFixture {
 protected:
  // Opens the database and lays down schema and catalog.
  void SeedDatabase() {
    db_.reset(new CDBU(CDBU::kSqlite));
    ASSERT_EQ(0, db_->ConnectToDBServer(DbPath().c_str()));
    ASSERT_NO_FATAL_FAILURE(LayDownFirstStartTables(db_.get()));
    ASSERT_EQ(0, AppStateSetText("disc_scopes", db_.get(), "127.0.0.1/32"));
  }

  int64_t Scalar(const std::string& sql) {
    int64_t v = -1;
    CDBU::SelectFirstInt64(db_.get(), sql, &v);
    return v;
  }

  int64_t AddDevice(const std::string& name, const std::string& address) {
    const std::string sql =
        "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
        "parent_device_id) VALUES ('nv-test-" + name + "', '" + name + "', '" + address + "', 'up', 1, 0, 0)";
    int64_t did = 0;
    EXPECT_EQ(1, db_->Insert(sql.c_str(), -1, &did)) << db_->LastErrorText();
    return did;
  }

  // A sensor type of our own for a method the catalog has no type of.
  void AddSensorType(const std::string& code, const std::string& method, const std::string& settings) {
    const int64_t mid = Scalar("SELECT mid FROM nrvn_s_collection_method WHERE code='" + method + "'");
    ASSERT_GT(mid, 0) << method;
    const std::string sql =
        "INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, unit, is_builtin, default_poll_interval, "
        "collection_config) VALUES ('" + code + "', '" + code + "', " + std::to_string(mid) + ", 'gauge', '', 0, 60, '" +
        settings + "')";
    int64_t pid = 0;
    ASSERT_EQ(1, db_->Insert(sql.c_str(), -1, &pid)) << db_->LastErrorText();
  }

  // One sensor of the type code on the device, never polled yet.
  int64_t AddSensor(int64_t did, const std::string& code, const std::string& overrideJson = "",
                    int interval = 60) {
    const int64_t pid = Scalar("SELECT pid FROM nrvn_s_parameter_def WHERE code='" + code + "'");
    EXPECT_GT(pid, 0) << code;
    const std::string sql =
        "INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, rate_state, "
        "enabled, last_polled_at, last_status) VALUES (" + std::to_string(did) + ", " + std::to_string(pid) + ", " +
        std::to_string(interval) + ", '" + overrideJson + "', '', 1, NULL, 'ok')";
    int64_t dpid = 0;
    EXPECT_EQ(1, db_->Insert(sql.c_str(), -1, &dpid)) << db_->LastErrorText();
    sensors_[code] = dpid;
    return dpid;
  }

  // "<last_status>|<last_value>" of the sensor of that type, and whether it
  // was polled.
  std::string Written(const std::string& code) {
    const std::vector<std::string> rows =
        dbtest::Rows(db_.get(), "SELECT COALESCE(last_status,''), COALESCE(last_value,''), "
                                "COALESCE(last_polled_at,0) > 0 FROM nrvn_s_device_parameter WHERE dpid=" +
                                    std::to_string(sensors_[code]));
    return rows.size() == 1 ? rows[0] : "no row";
  }

  // Runs body in a fresh namespace (loopback only) where norvand will start.
  void InNamespace(const std::function<void()>& body) {
    std::string why;
    startHere_ = true;
    if (!RunInPrivateNetns("", body, &why)) NV_SKIP_OR_FAIL(why);
  }

  // Starts norvand -console here and waits until count cycles have
  // written back (calling afterCycle with each cycle's number while norvand
  // runs on), then stops it with Ctrl-C.
  void RunCycles(int count, const std::function<void(int)>& afterCycle = nullptr) {
    Start({"-console"});
    for (int i = 1; i <= count; ++i) {
      ASSERT_TRUE(WaitForCycles(i)) << "cycle " << i << "\n" << Log();
      if (afterCycle) afterCycle(i);
    }
    kill(pid_, SIGINT);
    const int st = WaitExit();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(0, WEXITSTATUS(st));
  }

  // How many poll cycles the log shows so far.
  int PollCycles() const {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find("[probe] poll: "); at != std::string::npos; at = log.find("[probe] poll: ", at + 1)) ++n;
    return n;
  }

  // An email channel to the SMTP sink at smtpPort that mails each change at
  // once, and a rule sending it sensor and event incidents from minSeverity
  // up.
  void AddMailChannelAndRule(int smtpPort, const std::string& minSeverity) {
    const std::string steps[] = {
        "INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled, digest_min) VALUES ('email', "
        "'ops mail', 'to=ops@example.test;smtp_host=127.0.0.1;timeout_s=10;smtp_port=" + std::to_string(smtpPort) +
            "', 1, 0)",
        "INSERT INTO nrvn_s_notification_rule (ncid, min_severity, device_filter, enabled, src_mask) VALUES (1, '" +
            minSeverity + "', '', 1, 3)",
    };
    for (const std::string& s : steps) ASSERT_GE(db_->Update(s.c_str(), -1), 0) << s << ": " << db_->LastErrorText();
  }

  std::unique_ptr<CDBU> db_;
  std::map<std::string, int64_t> sensors_;

 private:
  bool WaitForCycles(int count) {
    return WaitFor([&] { return std::string(PollCycles() >= count ? "done" : ""); }, "done");
  }
};

}  // namespace nvtest
