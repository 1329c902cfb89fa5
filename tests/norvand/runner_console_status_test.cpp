// The built norvand -console in a loopback-only network namespace, on a
// SQLite data home holding two fixture devices (B behind A, A down): curl
// without a session is refused the live status message, and signed in it
// reads the observe state and the status word of every device, with B
// shown "unreachable".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <ctime>
#include <regex>
#include <string>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/norvand/norvand_fixture.h"

namespace {

class RunnerConsoleStatusTest : public nvtest::CtrlCStopped<nvtest::NorvandFixture> {
 protected:

  // A monitored device with one sensor in the given state, polled just now
  // on a daily interval so the engine leaves it alone during the test.
  int64_t AddDevice(CDBU* db, const std::string& name, const std::string& status) {
    const std::string device =
        "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
        "parent_device_id, tree_sequence, node_kind) VALUES ('fixture-" +
        name + "', '" + name + "', '127.0.0.2', 'monitored', 1, 1, 0, 0, 'device')";
    int64_t did = 0;
    EXPECT_GE(db->Insert(device.c_str(), -1, &did), 1) << db->LastErrorText();
    const std::string sensor =
        "INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, enabled, last_polled_at, last_status, "
        "primary_dpid) VALUES (" +
        std::to_string(did) + ", 999999, 86400, 1, " + std::to_string(time(nullptr)) + ", '" + status + "', 0)";
    EXPECT_GE(db->Update(sensor.c_str(), -1), 1) << db->LastErrorText();
    return did;
  }
};

TEST_F(RunnerConsoleStatusTest, SignedInCurlReadsTheStatusMessageWithADeviceBehindADownOne) {
  WriteConfig();
  int64_t a = 0, b = 0;
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str())) << db.LastErrorText();
    ASSERT_EQ(0, CreateAllTablesIfNeeded(&db)) << db.LastErrorText();
    a = AddDevice(&db, "upstream", "error");
    b = AddDevice(&db, "behind", "ok");
    const std::string dependency = "INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) VALUES (" +
                                   std::to_string(b) + ", " + std::to_string(a) + ", 'manual', 0)";
    ASSERT_GE(db.Update(dependency.c_str(), -1), 1) << db.LastErrorText();
  }

  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  std::smatch m;
  const std::string out = Stdout();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("Console administrator created: user name (\\w+), password "
                                                   "([A-Za-z0-9]{20})\n")))
      << out;
  const std::string base = "http://127.0.0.1:8080";
  const std::string jar = (dir_ / "cookies").string();

  EXPECT_EQ("{\"ok\":false,\"error\":\"auth\"}\n401", Curl(base + "/api/status"));
  const std::string signIn =
      Curl("-c " + jar + " --data 'username=" + m[1].str() + "&password=" + m[2].str() + "' " + base + "/api/login");
  ASSERT_EQ("200", signIn.substr(signIn.rfind('\n') + 1)) << signIn;
  const std::string status = Curl("-b " + jar + " " + base + "/api/status");
  ASSERT_EQ("200", status.substr(status.rfind('\n') + 1)) << status;
  EXPECT_TRUE(std::regex_search(status, std::regex("^\\{\"now\":\\d+,\"observe\":\\{\"observing\":[01],\"since\":\\d+,"
                                                   "\"blind\":[01],\"tick_s\":\\d+,\"last_beat\":\\d+\\},\"updates\":"
                                                   "\\[\\{\"topic\":\"monitor:observe\",")))
      << status;
  EXPECT_NE(std::string::npos, status.find("{\"topic\":\"device:" + std::to_string(a) +
                                           ":status\",\"status\":\"down\",\"label\":\"Down\","))
      << status;
  EXPECT_NE(std::string::npos, status.find("{\"topic\":\"device:" + std::to_string(b) +
                                           ":status\",\"status\":\"unreachable\",\"label\":\"Unreachable\","))
      << status;
  EXPECT_EQ(std::string::npos, status.find("behind")) << status;  // names are not sent
}

}  // namespace
