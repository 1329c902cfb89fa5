// Two sensors of one definition on a site device that a real probe polls
// (snmpd in the site namespace only the probe reaches; the second sensor's
// readings scaled by 2) each read their own history on the real central:
// the probe logs every reading it ships under the key of the sensor's own
// series, and each sensor's CSV export holds exactly its own readings at
// their times, none of the other's.
#include <charconv>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

#include "tests/collectors/net/peer_fixtures.h"
#include "tests/probes/agent/probe_console/agent_fixture.h"

namespace fs = std::filesystem;

namespace {

// A reading as the probe logged it.
struct ShippedReading {
  int64_t time;
  double value;
};

class SeriesPerSensorConsole : public nvtest::AgentConsoleFixture {
 protected:
  // The readings the probe logged under a sensor's key, in the order shipped.
  std::vector<ShippedReading> Readings(const std::string& key) {
    std::vector<ShippedReading> out;
    const std::regex line("\\[agent\\] reading of item \\d+: device nv-test-site sensor " + key +
                          " instance '' at (\\d+) = ([0-9.e+-]+)");
    const std::string log = ProbeLog();
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
      out.push_back({std::stoll((*it)[1].str()), std::stod((*it)[2].str())});
    return out;
  }
  std::string LastValue(int64_t dpid) {
    std::string text;
    CDBU::SelectFirstText(db_.get(), "SELECT COALESCE(last_value,'') FROM nrvn_s_device_parameter WHERE dpid=" +
                                         std::to_string(dpid), &text);
    return text;
  }
  static std::string ValueText(double v) {
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
  }
  // The sensor's history as its export gives it: time -> value (the
  // export's values are exact).
  std::map<int64_t, double> Export(int64_t dpid) {
    const std::string answer =
        Curl("-b " + jar_ + " 'http://127.0.0.1:8080/api/sensor.csv?dpid=" + std::to_string(dpid) + "&range=24h'");
    EXPECT_EQ("200", answer.substr(answer.rfind('\n') + 1)) << answer;
    std::map<int64_t, double> out;
    std::istringstream in(answer.substr(0, answer.rfind('\n')));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const size_t comma = line.find(',');
      if (comma == std::string::npos || comma + 1 >= line.size() || line[comma + 1] == '\r') continue;
      out[std::stoll(line.substr(0, comma))] = std::stod(line.substr(comma + 1));
    }
    return out;
  }

};

TEST_F(SeriesPerSensorConsole, TwoSensorsOfOneDefinitionThatAProbePollsReadTheirOwnHistories) {
  ASSERT_NO_FATAL_FAILURE(PrepareCentral());
  const int64_t did = AddDevice("site", "203.0.113.2");
  const int64_t first = AddSensor(did, "sysuptime", "", 30);
  const int64_t second = AddSensor(did, "sysuptime", "{\"scale\":\"2\"}", 30);
  ASSERT_LT(first, second);
  const std::string secondKey = "sysuptime@s" + std::to_string(second);
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(StartCentralAndLinks());
    ASSERT_NO_FATAL_FAILURE(StartSiteSnmpd());
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfig([](CNVConfig& c) { c.logreadings = 1; }));
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitProbeLog("[agent] connected to 198.51.100.1:8444")) << ProbeLog() << ProbeOut();
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(AssignToProbe(did));
    // Both are polled in one pass and shipped in one item, each under its
    // own key (or, were they not told apart, both under the code).
    ASSERT_TRUE(WaitUntil(
        [&] {
          const size_t a = Readings("sysuptime").size();
          return (a > 0 && !Readings(secondKey).empty()) || a >= 3;
        },
        120000))
        << ProbeLog();
    ASSERT_FALSE(Readings(secondKey).empty()) << "no reading shipped under the second sensor's key\n" << ProbeLog();
    // Once the central has judged the newest reading of each sensor, every
    // reading before it is in the series; whatever the histories hold was
    // logged by the probe before it shipped it.
    std::vector<ShippedReading> judgedA, judgedB;
    ASSERT_TRUE(WaitUntil(
        [&] {
          judgedA = Readings("sysuptime");
          judgedB = Readings(secondKey);
          return !judgedA.empty() && !judgedB.empty() && LastValue(first) == ValueText(judgedA.back().value) &&
                 LastValue(second) == ValueText(2 * judgedB.back().value);
        },
        150000))
        << LastValue(first) << " " << LastValue(second) << "\n" << ProbeLog() << "\n" << Log();
    const std::map<int64_t, double> historyA = Export(first), historyB = Export(second);
    const std::vector<ShippedReading> loggedA = Readings("sysuptime"), loggedB = Readings(secondKey);
    for (const auto& [judged, logged, history, scale, name] :
         {std::make_tuple(&judgedA, &loggedA, &historyA, 1.0, "first"),
          std::make_tuple(&judgedB, &loggedB, &historyB, 2.0, "second")}) {
      // Each reading in its own sensor's history at its time...
      for (const ShippedReading& r : *judged) {
        const double v = scale * r.value + 0.0;
        const auto it = history->find(r.time);
        EXPECT_TRUE(it != history->end() && it->second == v)
            << "the " << name << " sensor's reading " << v << " at " << r.time << " is not in its history as it is: "
            << (it == history->end() ? std::string("no value") : std::to_string(it->second));
      }
      // ...and nothing else there: no value of the other sensor.
      std::map<int64_t, double> made;
      for (const ShippedReading& r : *logged) made[r.time] = scale * r.value + 0.0;
      for (const auto& [t, v] : *history)
        EXPECT_TRUE(made.count(t) && made.at(t) == v)
            << "the " << name << " sensor's history holds " << v << " at " << t << ", which it did not read";
    }
    printf("[ series ] the first sensor's history: %zu reading(s), the second's: %zu\n", historyA.size(),
           historyB.size());
    if (getenv("NV_DUMP")) printf("%s\n----\n%s\n", ProbeLog().c_str(), Log().c_str());
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
  });
}

}  // namespace
