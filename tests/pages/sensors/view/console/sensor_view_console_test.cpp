// A console run polls the sysUpTime sensor of 127.0.0.1 every 30 s against
// snmpd in its own loopback-only namespace; snmpd is stopped for 180 s and
// started again. The sensor view over the run's database and store then
// shows the failed polls as error marks inside the hole, and the chart's gap
// spans are one no-response stretch and nothing the service missed itself;
// the sensor page over that view draws one red hatched stretch and no grey
// one, and its chart says so. The page is kept under the build's browser
// artifacts with a headless Chromium screenshot of it, to be looked at.
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "pages/sensors/page/sensor_page.h"
#include "pages/sensors/view/gap_spans.h"
#include "pages/sensors/view/readings_table.h"
#include "pages/sensors/view/sensor_view.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

using SensorViewConsoleTest = nvtest::ConsolePollFixture;

TEST_F(SensorViewConsoleTest, StoppedAgentGivesErrorMarksAndOneNoResponseStretch) {
  NV_NEED_PROGRAM(snmpd, "snmpd");
  const std::string community = "nv-view-" + std::to_string(getpid());
  WriteConfig([&](CNVConfig& c) { c.snmpcommunity.Assign(community.data(), static_cast<int32_t>(community.size())); });
  SeedDatabase();
  const int64_t did = AddDevice("agent", "127.0.0.1");
  const int64_t dpid = AddSensor(did, "sysuptime", "", 30);
  int64_t stoppedAt = 0, startedAt = 0;

  InNamespace([&] {
    CScratchDir dir;
    std::ofstream(dir.Path() + "/snmpd.conf") << "agentaddress udp:127.0.0.1:161\nrocommunity " << community
                                              << " default\n";
    const std::string probe =
        "snmpget -v2c -c " + community + " -t 0.2 -r 0 127.0.0.1 .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1";
    // snmpd saves its persistent state as snmpd.conf there when it stops: not beside our configuration
    const std::string persistent = dir.Path() + "/persistent";
    std::filesystem::create_directories(persistent);
    auto startAgent = [&](const std::string& log) {
      setenv("SNMP_PERSISTENT_DIR", persistent.c_str(), 1);
      auto agent = std::make_unique<CPeerProcess>();
      const bool started = agent->Start({snmpd, "-f", "-C", "-c", dir.Path() + "/snmpd.conf", "-Lo"}, dir.Path() + log);
      unsetenv("SNMP_PERSISTENT_DIR");
      EXPECT_TRUE(started);
      EXPECT_TRUE(WaitUntil([&] { return system(probe.c_str()) == 0; }, 10000)) << agent->Log();
      return agent;
    };
    std::unique_ptr<CPeerProcess> agent = startAgent("/log1");
    int okAfterRestart = 0;
    // two answered cycles, the agent away for 180 s, then answered cycles again
    // (two cycles to spare: a loaded machine may start a cycle late)
    RunCycles(12, [&](int cycle) {
      const int64_t now = time(nullptr);
      if (cycle == 2) {
        agent.reset();  // TERM, then KILL: the agent is gone
        stoppedAt = now;
      } else if (stoppedAt > 0 && startedAt == 0 && now - stoppedAt >= 180) {
        agent = startAgent("/log2");
        startedAt = time(nullptr);
      } else if (startedAt > 0) {
        ++okAfterRestart;
      }
    });
    EXPECT_GE(okAfterRestart, 2);
  });
  ASSERT_GT(stoppedAt, 0);
  ASSERT_GT(startedAt, 0);

  CTsdbStoreSet stores((home_ / "tsdb").string());
  const int64_t now = time(nullptr);
  SensorView first;
  ASSERT_EQ(0, LoadSensorView(&stores, db_.get(), now, dpid, "24h", "", &first, 0, 0, 0));
  ASSERT_TRUE(first.found);
  ASSERT_TRUE(first.has_history);
  // the window from the first poll to the last sample: no lead-in, no tail
  SensorView view;
  ASSERT_EQ(0, LoadSensorView(&stores, db_.get(), now, dpid, "24h", "", &view, first.first_sample_at,
                              first.last_sample_at, 0));
  ASSERT_TRUE(view.read_done);
  ASSERT_FALSE(view.times.empty());
  ASSERT_FALSE(view.error_times.empty()) << Log();
  for (int64_t t : view.error_times) {
    EXPECT_GE(t, stoppedAt - 30) << t;
    EXPECT_LE(t, startedAt + 30) << t;
  }
  EXPECT_GE(view.error_times.size(), 4u);  // about six polls in 180 s at 30 s
  ChartGaps gaps;
  AnalyzeChartGaps(view, &gaps);
  ASSERT_EQ(1u, gaps.stretches.size()) << gaps.stretches.size();
  EXPECT_EQ(1, gaps.no_response_stretches);
  EXPECT_EQ(0, gaps.slow_stretches);
  EXPECT_EQ(0, gaps.not_observing_count);
  EXPECT_EQ(0, gaps.waited_count);
  for (const GapSpan& span : gaps.spans) EXPECT_EQ(0, span.not_observing);
  EXPECT_NE(GapSpanRectsHtml(view, gaps).find("<title>No response "), std::string::npos);

  // the page: one red hatched stretch whose tooltip begins "No response ",
  // no grey one, and the chart's label counts one no-response gap
  ReadingsPage page;
  SensorPageOptionsInit(&page);
  PlotSeries plot;
  PickPlotSeries(view, &plot);
  std::vector<ReadingBucket> buckets;
  std::vector<ReadingRow> rows;
  PrepareReadingsTable(view, plot, now, &buckets, &rows, &page);
  SensorPageReadings readings{&plot, &buckets, &rows, &page};
  std::string html;
  SensorPage("operator", view, "", &html, "", now, readings);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(1u, count("height=\"200\" fill=\"url(#sdgap)\""));
  EXPECT_EQ(0u, count("height=\"200\" fill=\"url(#sdnd)\""));
  const size_t red = html.find("height=\"200\" fill=\"url(#sdgap)\"");
  ASSERT_NE(std::string::npos, red);
  EXPECT_EQ(html.find("<title>", red), html.find("<title>No response ", red));
  const size_t label = html.find("aria-label=\"", html.find("id=\"sd-hist-img\""));
  ASSERT_NE(std::string::npos, label);
  const std::string spoken = html.substr(label, html.find('"', label + 12) - label);
  EXPECT_NE(std::string::npos, spoken.find(", 1 no-response gap")) << spoken;
  EXPECT_EQ(std::string::npos, spoken.find("not observing")) << spoken;
  const std::filesystem::path artifacts = std::filesystem::path(NV_ARTIFACTS_DIR) / "sensor_view_console";
  std::filesystem::create_directories(artifacts);
  std::ofstream(artifacts / "stopped-agent.html") << html;
  if (access("/usr/bin/chromium", X_OK) == 0) {
    const std::string shot = "cd " + artifacts.string() +
                             " && timeout 60 /usr/bin/chromium --headless --no-sandbox --disable-gpu "
                             "--window-size=1280,900 --screenshot=stopped-agent.png stopped-agent.html >/dev/null 2>&1";
    EXPECT_EQ(0, system(shot.c_str()));
  }
}

}  // namespace
