// Two sensors of one definition on one device (as provisioning attaches a
// definition once per instance or label, here two TCP ports) each keep a
// history of their own in a running norvand: the console's own port answers,
// a closed one does not, and each sensor's CSV export shows only its own
// readings. The history a store held under the definition's code before
// (one series for the device's sensors of that definition) stays with the
// sensor made first.
#include <sstream>

#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

class ConsoleSeriesPerSensorTest : public nvtest::CtrlCStopped<nvtest::ConsolePollFixture> {
 protected:
  // The export's value lines as "time,value" (the header left out).
  static std::vector<std::string> Lines(const std::string& answer) {
    std::vector<std::string> lines;
    std::istringstream in(answer.substr(0, answer.rfind('\n')));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(ConsoleSeriesPerSensorTest, EachSensorOfOneDefinitionOnADeviceReadsItsOwnHistory) {
  WriteConfig();
  SeedDatabase();
  QuietSelfDevice(db_.get());
  const int64_t did = AddDevice("ports", "127.0.0.1");
  const int64_t answering = AddSensor(did, "tcp_https", "{\"port\":\"8080\"}");
  const int64_t closed = AddSensor(did, "tcp_https", "{\"port\":\"9\"}");
  ASSERT_LT(answering, closed);
  // History of the device's one series of the definition, as the store
  // kept it before each sensor had its own.
  const int64_t now = time(nullptr);
  const int64_t earlier[] = {now - 7200, now - 3600};
  {
    CTsdbStoreSet stores((home_ / "tsdb").string());
    CTsdbDeviceStore* store = stores.GetOrOpen(static_cast<uint32_t>(did));
    store->Write(earlier[0], {{"tcp_https", 5}});
    store->Write(earlier[1], {{"tcp_https", 6}});
    stores.FlushAll();
  }

  InNamespace([&] {
    RunCycles(1, [&](int) {
      std::string user, secret;
      ASSERT_TRUE(ConsoleAdministrator(&user, &secret)) << Stdout();
      const std::string base = "http://127.0.0.1:8080";
      const std::string jar = (dir_ / "cookies").string();
      const std::string signIn =
          Curl("-c " + jar + " --data 'username=" + user + "&password=" + secret + "' " + base + "/api/login");
      ASSERT_EQ("200", signIn.substr(signIn.rfind('\n') + 1)) << signIn;
      auto csv = [&](int64_t dpid) {
        const std::string answer = Curl("-b " + jar + " '" + base + "/api/sensor.csv?dpid=" + std::to_string(dpid) +
                                        "&range=24h'");
        EXPECT_EQ("200", answer.substr(answer.rfind('\n') + 1)) << answer;
        return Lines(answer);
      };
      const std::vector<std::string> first = csv(answering);
      ASSERT_EQ(3u, first.size()) << Log();
      EXPECT_EQ(std::to_string(earlier[0]) + ",5", first[0]);
      EXPECT_EQ(std::to_string(earlier[1]) + ",6", first[1]);
      EXPECT_EQ(",1", first[2].substr(first[2].find(','))) << "the cycle's reading of the open port";
      // The closed port's sensor: its failed poll, no value of the other
      // sensor and none of the history before.
      for (const std::string& line : csv(closed)) {
        EXPECT_EQ(line.size() - 1, line.find(',')) << "a value in the closed port's history: " << line;
        EXPECT_EQ(std::string::npos, line.find(std::to_string(earlier[0]))) << line;
        EXPECT_EQ(std::string::npos, line.find(std::to_string(earlier[1]))) << line;
      }
    });
  });
  auto written = [&](int64_t dpid) {
    const std::vector<std::string> rows = dbtest::Rows(
        db_.get(), "SELECT COALESCE(last_status,''), COALESCE(last_value,'') FROM nrvn_s_device_parameter WHERE dpid=" +
                       std::to_string(dpid));
    return rows.size() == 1 ? rows[0] : "no row";
  };
  EXPECT_EQ("ok|1", written(answering));
  EXPECT_EQ("error|", written(closed));
}

}  // namespace
