// The server's own device: created once with its group, equipped with the
// "self" sensors that fit where the data lies, repaired at every start, and
// the owner of misplaced sensors and device-less incidents no longer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "inventory/catalog/device_types.h"
#include "inventory/devices/builtin_devices.h"
#include "tests/inventory/devices/builtin/builtin_test_db.h"

namespace {

std::string N(int64_t v) { return std::to_string(static_cast<long long>(v)); }

class SelfDevice : public builtintest::BuiltinDb {
 protected:
  void SetUp() override {
    BuiltinDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    dir_ = dbtest::TempDir("selfdev");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    BuiltinDb::TearDown();
  }
  nv_self_device_paths_t OneVolume() const {
    nv_self_device_paths_t p;
    p.tsdbFolder = (dir_ / "tsdb").string();
    p.databaseFile = (dir_ / "mynv.db").string();
    p.logsFolder = (dir_ / "logs").string();
    return p;
  }
  int64_t SelfId() {
    int64_t did = 0;
    EXPECT_EQ(1, SelfDeviceId(db(), &did));
    return did;
  }
  std::string Summary(const char* group, const char* device, int64_t did, int attached, int removed) {
    return std::string("[selfmon] 'Self-Monitor' group ") + group + ", 'Norvane server' device " + device + " (did " +
           N(did) + "), " + std::to_string(attached) + " self sensor(s) attached, " + std::to_string(removed) +
           " misplaced sensor(s) removed\n";
  }
  // The "self" codes minus those given.
  std::vector<std::string> SelfCodesWithout(const std::vector<std::string>& out) {
    std::vector<std::string> codes = MethodCodes("self");
    codes.erase(std::remove_if(codes.begin(), codes.end(),
                               [&](const std::string& c) { return std::count(out.begin(), out.end(), c) > 0; }),
                codes.end());
    return codes;
  }
  std::filesystem::path dir_;
};

TEST_P(SelfDevice, FirstStartCreatesTheRowsAndTheSecondCallAttachesWhatThePathsAllow) {
  const std::vector<std::string> pathCodes = {"self_db_disk_pct", "self_db_gb", "self_log_disk_pct"};
  const size_t selfTypes = MethodCodes("self").size();
  ASSERT_GT(selfTypes, 20u);
  std::string log = Logged([&] { EXPECT_EQ(0, EnsureSelfDevice(nullptr, db(), 1000)); });
  const int64_t did = SelfId();
  EXPECT_EQ(Summary("created", "created", did, static_cast<int>(selfTypes) - 3, 0), log);
  const std::string gid = One(std::string("SELECT did FROM nrvn_s_device WHERE guid = '") + kSelfMonitorGroupGuid + "'");
  EXPECT_EQ("Self-Monitor|group|0|0|discovered|1|1|0",
            One("SELECT display_name, node_kind, parent_device_id, is_monitored, status, is_custom, "
                "monitored_by_probe_id, tree_sequence FROM nrvn_s_device WHERE did = " + gid));
  EXPECT_EQ("Norvane server|127.0.0.1|device|" + gid + "|1|monitored|" + N(DeviceTypeIdByName(db(), "server")) +
                "|1000|1000",
            One("SELECT display_name, primary_address, node_kind, parent_device_id, is_monitored, status, "
                "device_type_id, first_discovered_at, last_seen_at FROM nrvn_s_device WHERE did = " + N(did)));
  EXPECT_EQ(SelfCodesWithout(pathCodes), SensorCodes(did));
  // New sensors get their built-in default thresholds; the slow ones a duration.
  // The share of failed collections and the time-outs of the last cycle
  // move with the mix of sensors due: they hold too before they alert.
  const std::pair<const char*, const char*> durations[] = {{"self_cpu_pct", "300"},
                                                           {"self_poll_cycle_s", "180"},
                                                           {"self_poll_err_pct", "180"},
                                                           {"self_collect_timeouts", "180"}};
  for (const auto& [code, seconds] : durations) {
    EXPECT_EQ(seconds, One("SELECT MIN(t.duration_seconds) FROM nrvn_s_threshold t JOIN nrvn_s_device_parameter dp "
                           "ON dp.dpid = t.dpid JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid WHERE t.is_default = "
                           "1 AND pd.code = '" + std::string(code) + "'"))
        << code;
  }

  // The start-up's paths: a database server has no file of ours.
  nv_self_device_paths_t paths = OneVolume();
  const bool server = GetParam() == CDBU::kMysql;
  if (server) {
    paths.databaseFile.clear();
    paths.databaseIsServer = 1;
  }
  log = Logged([&] { EXPECT_EQ(0, EnsureSelfDevice(&paths, db(), 2000)); });
  if (server) {
    EXPECT_EQ("", log) << "no disk sensor of a database server";
    EXPECT_EQ(SelfCodesWithout(pathCodes), SensorCodes(did));
  } else {
    EXPECT_EQ(Summary("present", "present", did, 1, 0), log) << "one volume: the database size only";
    EXPECT_EQ(SelfCodesWithout({"self_db_disk_pct", "self_log_disk_pct"}), SensorCodes(did));
  }
  log = Logged([&] { EXPECT_EQ(0, EnsureSelfDevice(&paths, db(), 3000)); });
  EXPECT_EQ("", log) << "nothing to do, nothing said";
  EXPECT_EQ("2", One("SELECT COUNT(*) FROM nrvn_s_device WHERE guid LIKE 'norvane-%'"));
}

// The choice does not depend on the dialect: SQLite only.
class SelfDevicePaths : public SelfDevice {};

TEST_P(SelfDevicePaths, WhereTheDataLiesDecidesTheDiskSensors) {
  // /proc and /sys are mounts of their own on every Linux host; a path in
  // them is only looked up, never opened.
  const std::string t = (dir_ / "tsdb").string(), here = (dir_ / "x").string();
  const std::string proc = "/proc/nv-test/mynv.db", sys = "/sys/nv-test/logs";
  const struct {
    std::string tsdb, database, logs;
    int32_t server;
    std::vector<std::string> attached;
  } cases[] = {
      {t, here, here, 0, {"self_db_gb"}},
      {t, proc, here, 0, {"self_db_disk_pct", "self_db_gb"}},
      {t, here, sys, 0, {"self_db_gb", "self_log_disk_pct"}},
      {t, proc, "/proc/nv-test/logs", 0, {"self_db_disk_pct", "self_db_gb"}},
      {t, "", sys, 1, {"self_log_disk_pct"}},
      {t, "", here, 1, {}},
      {t, proc, sys, 1, {"self_log_disk_pct"}},  // a server's file name counts for nothing
      {t, "", sys, 0, {"self_log_disk_pct"}},
      {"", proc, sys, 0, {"self_db_gb"}},
  };
  ASSERT_EQ(0, EnsureSelfDevice(nullptr, db(), 1000));
  const int64_t did = SelfId();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tsdb + " " + c.database + " " + c.logs + " " + std::to_string(c.server));
    Exec("DELETE FROM nrvn_s_device_parameter WHERE did = " + N(did));
    nv_self_device_paths_t p;
    p.tsdbFolder = c.tsdb;
    p.databaseFile = c.database;
    p.logsFolder = c.logs;
    p.databaseIsServer = c.server;
    Logged([&] { EXPECT_EQ(0, EnsureSelfDevice(&p, db(), 2000)); });
    std::vector<std::string> pathCodes;
    for (const std::string& code : SensorCodes(did))
      if (code == "self_db_disk_pct" || code == "self_db_gb" || code == "self_log_disk_pct") pathCodes.push_back(code);
    EXPECT_EQ(c.attached, pathCodes);
  }
  // An attached disk sensor stays when it no longer fits.
  const nv_self_device_paths_t same = OneVolume();
  Logged([&] { EXPECT_EQ(0, EnsureSelfDevice(&same, db(), 3000)); });
  EXPECT_EQ("1", One("SELECT COUNT(*) FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid "
                     "WHERE pd.code = 'self_db_gb' AND dp.did = " + N(did)));
}

TEST_P(SelfDevice, EveryStartRepairsWhatAnOperatorChanged) {
  const nv_self_device_paths_t paths = OneVolume();
  Logged([&] { ASSERT_EQ(0, EnsureSelfDevice(&paths, db(), 1000)); });
  const int64_t did = SelfId();
  const std::string gid = One(std::string("SELECT did FROM nrvn_s_device WHERE guid = '") + kSelfMonitorGroupGuid + "'");
  const int64_t site = AddRow("g-site", "Site", "", 0, 10, "group");
  const int64_t plain = AddRow("d-plain", "plain", "10.0.0.1", site, 10);
  const int64_t probe = AddRow(ProbeHealthDeviceGuid("p1"), "edge-1", "", std::stoll(gid), 20);
  // Sensors copied where they do not belong, and one that does.
  const std::string selfPid = One("SELECT pid FROM nrvn_s_parameter_def WHERE code = 'self_cpu_pct'");
  const std::string probePid = One("SELECT pid FROM nrvn_s_parameter_def WHERE code = 'probe_up'");
  Exec("INSERT INTO nrvn_s_device_parameter (did, pid, enabled) VALUES (" + N(plain) + ", " + selfPid + ", 1), (" +
       N(probe) + ", " + selfPid + ", 1), (" + N(plain) + ", " + probePid + ", 1), (" + N(probe) + ", " + probePid +
       ", 1)");
  Exec("UPDATE nrvn_s_device SET display_name = 'Ops' WHERE did = " + gid);
  Exec("UPDATE nrvn_s_device SET display_name = 'monitor-01', is_monitored = 0, status = 'discovered', "
       "parent_device_id = " + N(site) + " WHERE did = " + N(did));
  const char* alerts[][3] = {{"norvane:monitor.offline", "active", "moves"},
                             {"norvane:monitor.online", "acknowledged", "moves"},
                             {"disk full", "active", "moves"},
                             {"", "active", "moves"},  // stored as NULL below
                             {"norvane-probe:probe.offline@edge-1", "active", "stays"},
                             {"norvane:monitor.offline", "cleared", "stays"}};
  for (const auto& a : alerts)
    Exec(std::string("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, raised_at) VALUES (0, 0, "
                     "'error', '") + a[1] + "', " + (*a[0] ? std::string("'") + a[0] + "'" : std::string("NULL")) +
         ", 10)");

  const std::string log = Logged([&] { EXPECT_EQ(0, EnsureSelfDevice(&paths, db(), 2000)); });
  EXPECT_EQ("[selfmon] renamed the built-in group 'Ops' -> 'Self-Monitor' (did " + gid + ")\n" +
                Summary("present", "present", did, 0, 3),
            log);
  EXPECT_EQ("Self-Monitor", One("SELECT display_name FROM nrvn_s_device WHERE did = " + gid));
  EXPECT_EQ("monitor-01|1|monitored|" + gid,
            One("SELECT display_name, is_monitored, status, parent_device_id FROM nrvn_s_device WHERE did = " + N(did)))
      << "monitored again and back in the group; the operator's name stays";
  EXPECT_EQ(std::vector<std::string>{}, SensorCodes(plain));
  EXPECT_EQ(std::vector<std::string>{"probe_up"}, SensorCodes(probe));
  EXPECT_EQ((std::vector<std::string>{N(did), N(did), N(did), N(did), "0", "0"}),
            db_->Rows("SELECT did FROM nrvn_s_alert ORDER BY aid"));

  // A monitored server device moved elsewhere stays where it was moved.
  Exec("UPDATE nrvn_s_device SET parent_device_id = " + N(site) + " WHERE did = " + N(did));
  EXPECT_EQ("", Logged([&] { EXPECT_EQ(0, EnsureSelfDevice(&paths, db(), 3000)); }));
  EXPECT_EQ(N(site), One("SELECT parent_device_id FROM nrvn_s_device WHERE did = " + N(did)));
}

TEST_P(SelfDevice, TheProbeSilenceIsJudgedInTheMinutesItReads) {
  Logged([&] { ASSERT_EQ(0, EnsureSelfDevice(nullptr, db(), 1000)); });
  const int64_t did = SelfId();
  const std::string levels =
      "SELECT t.severity, t.operato, t.tvalue, t.is_default FROM nrvn_s_threshold t JOIN nrvn_s_device_parameter "
      "dp ON dp.dpid = t.dpid JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid WHERE pd.code = "
      "'self_probe_silence' AND dp.did = " + N(did) + " ORDER BY t.severity DESC";
  using Rows = std::vector<std::string>;
  EXPECT_EQ("minutes", One("SELECT unit FROM nrvn_s_parameter_def WHERE code = 'self_probe_silence'"));
  EXPECT_EQ((Rows{"warning|>|5|1", "critical|>|15|1"}), db_->Rows(levels));

  // A database from the time it was catalogued in seconds: levels of 300 and
  // 900 minutes would raise an alert sixty times late.
  Exec("UPDATE nrvn_s_parameter_def SET unit = 'seconds' WHERE code = 'self_probe_silence'");
  Exec("UPDATE nrvn_s_threshold SET tvalue = CASE severity WHEN 'warning' THEN '300' ELSE '900' END WHERE dpid IN "
       "(SELECT dp.dpid FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid WHERE "
       "pd.code = 'self_probe_silence')");
  const std::string log = Logged([&] { EXPECT_EQ(0, EnsureSelfDevice(nullptr, db(), 2000)); });
  EXPECT_NE(std::string::npos, log.find("re-seeded the poll-health sensors")) << log;
  EXPECT_EQ("minutes", One("SELECT unit FROM nrvn_s_parameter_def WHERE code = 'self_probe_silence'"));
  EXPECT_EQ((Rows{"warning|>|5|1", "critical|>|15|1"}), db_->Rows(levels));

  // A level the operator set is theirs.
  Exec("UPDATE nrvn_s_threshold SET tvalue = '30', is_default = 0 WHERE severity = 'warning' AND dpid IN "
       "(SELECT dp.dpid FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid WHERE "
       "pd.code = 'self_probe_silence')");
  EXPECT_EQ("", Logged([&] { EXPECT_EQ(0, EnsureSelfDevice(nullptr, db(), 3000)); }));
  EXPECT_EQ((Rows{"warning|>|30|0", "critical|>|15|1"}), db_->Rows(levels));
}

TEST_P(SelfDevicePaths, ARowThatCannotBeCreatedEndsSelfMonitoringWithItsReason) {
  auto refuse = [&](const char* kind) {
    Exec(std::string("CREATE TRIGGER nv_refuse BEFORE INSERT ON nrvn_s_device WHEN NEW.node_kind = '") + kind +
         "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  };
  refuse("group");
  std::string log = Logged([&] { EXPECT_EQ(-1, EnsureSelfDevice(nullptr, db(), 1000)); });
  EXPECT_NE(std::string::npos, log.find("[selfmon] could not create group 'Self-Monitor': err ")) << log;
  EXPECT_NE(std::string::npos,
            log.find("[selfmon] could not create the 'Self-Monitor' group -- self monitoring is not available\n"));
  EXPECT_EQ("0", One("SELECT COUNT(*) FROM nrvn_s_device"));
  Exec("DROP TRIGGER nv_refuse");
  refuse("device");
  log = Logged([&] { EXPECT_EQ(-1, EnsureSelfDevice(nullptr, db(), 1000)); });
  Exec("DROP TRIGGER nv_refuse");
  EXPECT_NE(std::string::npos,
            log.find("[selfmon] could not create the 'Norvane server' device -- self monitoring is not available\n"))
      << log;
  EXPECT_EQ("group", One("SELECT node_kind FROM nrvn_s_device")) << "the group stays";
  EXPECT_EQ(-1, EnsureSelfDevice(nullptr, nullptr, 1000));
}

NV_CATALOG_DIALECTS(SelfDevice);
INSTANTIATE_TEST_SUITE_P(Dialects, SelfDevicePaths, ::testing::Values(CDBU::kSqlite), catalogtest::DialectName);

}  // namespace
