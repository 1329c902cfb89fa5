// The central judges a site device's sensor from what its probe shipped
// (snmpd in the site namespace only the probe reaches): the sensor is up
// with its value in the row and in the time-series store; an added vantage
// on the probe of a device of this server's is polled by the probe and has
// a status of its own; pausing the probe,
// stopping it and deleting it each give their "Not judged" sentence, without
// an incident of the sensor and without announcing the deleted probe.
#include <cmath>
#include <limits>
#include <regex>

#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/collectors/net/peer_fixtures.h"
#include "tests/probes/agent/probe_console/agent_fixture.h"

namespace fs = std::filesystem;

namespace {

class RemoteJudgingConsole : public nvtest::AgentConsoleFixture {
 protected:
  bool WaitLogMatch(const std::string& pattern, int limitMs) {
    const std::regex re(pattern);
    return WaitUntil([&] { return std::regex_search(Log(), re); }, limitMs);
  }
  int64_t OpenIncidents(int64_t dpid) {
    return Scalar("SELECT COUNT(*) FROM nrvn_s_alert WHERE dpid=" + std::to_string(dpid) +
                  " AND state IN ('active','acknowledged')");
  }

};

TEST_F(RemoteJudgingConsole, ASiteSensorIsJudgedFromWhatTheProbeShipped) {
  ASSERT_NO_FATAL_FAILURE(SeedDatabase());
  {
    CEnrollTokenStore tokens(db_.get());
    ASSERT_EQ(0, tokens.MintEnrollToken(0, time(nullptr), &secret_));
  }
  WriteConfig([](CNVConfig& c) {
    c.probelistenport = 8444;
    c.offline_after_s = 20;
  });
  const int64_t did = AddDevice("site", "203.0.113.2");
  const int64_t dpid = AddSensor(did, "sysuptime", "", 30);
  // A device of this server's own at the same site address, which the
  // probe is known to reach: the place for an added vantage.
  const int64_t own = AddDevice("site-own", "203.0.113.2");
  const int64_t ownDpid = AddSensor(own, "sysuptime", "", 30);
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(StartCentralAndLinks());
    ASSERT_NO_FATAL_FAILURE(StartSiteSnmpd());
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfig([](CNVConfig& c) { c.probename.Assign("site-probe", 10); }));
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitProbeLog("[agent] connected to 198.51.100.1:8444")) << ProbeLog() << ProbeOut();
    EXPECT_NE(0, system("ping -c 1 -W 1 203.0.113.2 >/dev/null 2>&1")) << "the central reaches the site";
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(AssignToProbe(did));
    const int64_t pbid = Pbid();
    ASSERT_GT(pbid, 1);
    ASSERT_TRUE(WaitProbeLog("[agent] shipped 1 sample(s)", 90000)) << ProbeLog();

    // Up at the central, with the value the probe read.
    const std::string polled = "SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid) +
                               " AND last_status='ok' AND COALESCE(last_polled_at,0) > 0 AND "
                               "COALESCE(last_value,'') NOT IN ('', '0')";
    ASSERT_TRUE(WaitUntil([&] { return Scalar(polled) == 1; }, 120000)) << Written("sysuptime") << "\n" << Log();

    // An added vantage on the probe: the probe is given the copy and polls
    // it, and the copy has a status of its own.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Scalar("SELECT COUNT(*) FROM nrvn_s_device_reach WHERE did=" + std::to_string(did) +
                        " AND pbid=" + std::to_string(pbid) + " AND last_ok_at > 0") > 0;
        },
        60000));
    const std::string seen = "SELECT last_ok_at FROM nrvn_s_device_reach WHERE did=" + std::to_string(did) +
                             " AND pbid=" + std::to_string(pbid);
    const std::string reach = "INSERT INTO nrvn_s_device_reach (did, pbid, last_try_at, last_ok_at, how, detail) "
                              "VALUES (" + std::to_string(own) + ", " + std::to_string(pbid) + ", " +
                              std::to_string(Scalar(seen)) + ", " + std::to_string(Scalar(seen)) + ", 'poll', '')";
    ASSERT_GE(db_->Update(reach.c_str(), -1), 0) << db_->LastErrorText();
    const std::string added = Post("/api/device/sensor/vantage", "dpid=" + std::to_string(ownDpid) + "&pbid=" +
                                                                     std::to_string(pbid));
    ASSERT_NE(std::string::npos, added.find("\"ok\":true")) << added;
    const int64_t copy = Scalar("SELECT dpid FROM nrvn_s_device_parameter WHERE primary_dpid=" +
                                std::to_string(ownDpid));
    ASSERT_GT(copy, 0);
    const std::string copyPolled = "SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(copy) +
                                   " AND last_status='ok' AND COALESCE(last_polled_at,0) > 0 AND "
                                   "COALESCE(last_value,'') NOT IN ('', '0')";
    EXPECT_TRUE(WaitUntil([&] { return Scalar(copyPolled) == 1; }, 120000)) << ProbeLog() << "\n" << Log();

    // Paused: its sensors are not judged, with the last reading's time.
    const std::string paused = Post("/api/probe/pause", "pbid=" + std::to_string(pbid) + "&on=1");
    ASSERT_NE(std::string::npos, paused.find("\"ok\":true")) << paused;
    EXPECT_TRUE(WaitLogMatch("Not judged: probe site-probe is paused \\(last reading of this sensor [0-9]{2}:[0-9]{2}\\)",
                             150000))
        << Log();

    // Stopped: once the probe counts as gone, its last contact.
    const std::string resumed = Post("/api/probe/pause", "pbid=" + std::to_string(pbid) + "&on=0");
    ASSERT_NE(std::string::npos, resumed.find("\"ok\":true")) << resumed;
    ASSERT_TRUE(StopProbe()) << ProbeLog();
    EXPECT_TRUE(WaitLogMatch("Not judged: probe site-probe has not reported since [0-9]{2}:[0-9]{2}\\)", 180000))
        << Log();
    EXPECT_EQ(0, OpenIncidents(dpid));

    // Deleted: the device is left to reassign, and the probe is never
    // announced as not asking.
    const std::string deleted = Post("/api/probe/delete", "pbid=" + std::to_string(pbid));
    ASSERT_NE(std::string::npos, deleted.find("\"ok\":true")) << deleted;
    EXPECT_TRUE(WaitUntil(
        [&] {
          return Log().find("Not judged: probe #" + std::to_string(pbid) + " was deleted; reassign the device") !=
                 std::string::npos;
        },
        120000))
        << Log();
    EXPECT_EQ(0, OpenIncidents(dpid));
    EXPECT_EQ(std::string::npos, Log().find("has not asked at least")) << Log();
    if (getenv("NV_DUMP")) printf("%s\n----\n%s\n", ProbeLog().c_str(), Log().c_str());
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
  });

  // The shipped values are in the central's time-series store.
  CTsdbStoreSet stores((home_ / "tsdb").string());
  CTsdbDeviceStore* store = stores.GetOrOpen(static_cast<uint32_t>(did));
  ASSERT_NE(nullptr, store);
  std::vector<std::string> names;
  for (const std::string& n : store->MetricNames())
    if (n.rfind("sysuptime", 0) == 0) names.push_back(n);
  ASSERT_FALSE(names.empty());
  TsdbQueryResult series;
  store->Query(&series, 0, std::numeric_limits<int64_t>::max(), names);
  ASSERT_FALSE(series.timestamps.empty());
  // The central's own tries before the device moved are gaps; the probe's
  // readings are values.
  int shipped = 0;
  for (const auto& values : series.values)
    for (double v : values) shipped += std::isfinite(v) && v > 0;
  EXPECT_GT(shipped, 0);
}

}  // namespace
