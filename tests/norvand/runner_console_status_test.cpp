// The built norvand -console in a loopback-only network namespace, on a
// SQLite data home holding two fixture devices (B behind A, A down): curl
// without a session is refused the live status message, and signed in it
// reads the observe state and the status word of every device, with B
// shown "unreachable". On MariaDB, the mariadb client's edit of a sensor
// (no write of the service's own) shows in the status feed: a down device
// reads as monitored once its failing sensor is mended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <regex>
#include <string>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/norvand/namespace_relay.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/service/netns_fixture.h"
#include "tests/storage/db_test_peer.h"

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

  // Signs in with the administrator the start created; the cookie jar.
  std::string SignIn(const std::string& base) {
    std::string admin, secret;
    EXPECT_TRUE(ConsoleAdministrator(&admin, &secret)) << Stdout();
    const std::string jar = (dir_ / "cookies").string();
    const std::string signIn =
        Curl("-c " + jar + " --data 'username=" + admin + "&password=" + secret + "' " + base + "/api/login");
    EXPECT_EQ("200", signIn.substr(signIn.rfind('\n') + 1)) << signIn;
    return jar;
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
  std::string admin, secret;
  ASSERT_TRUE(ConsoleAdministrator(&admin, &secret)) << Stdout();
  const std::string base = "http://127.0.0.1:8080";
  const std::string jar = (dir_ / "cookies").string();

  EXPECT_EQ("{\"ok\":false,\"error\":\"auth\"}\n401", Curl(base + "/api/status"));
  const std::string signIn =
      Curl("-c " + jar + " --data 'username=" + admin + "&password=" + secret + "' " + base + "/api/login");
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

TEST_F(RunnerConsoleStatusTest, TheMariadbClientsEditShowsInTheStatusFeed) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb database(env, "status_console");
  ASSERT_TRUE(database.admin);
  int64_t a = 0;
  {
    std::unique_ptr<CDBU> db = database.Connect();
    ASSERT_TRUE(db);
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get())) << db->LastErrorText();
    AddDevice(db.get(), "upstream", "error");
    ASSERT_EQ(1, CDBU::SelectFirstInt64(db.get(), "SELECT did FROM nrvn_s_device WHERE guid = 'fixture-upstream'", &a));
  }
  ASSERT_NO_FATAL_FAILURE(WriteRelayedMariadbConfig(env.user, env.password, database.name));
  const int hostNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(hostNamespace, 0);
  std::string why;
  // A link of the namespace's own, so that the service is not network-blind
  // and judges the device afresh.
  const bool ran = RunInPrivateNetns(
      "ip link add nvt0 type veth peer name nvt1 && ip link set nvt0 up && ip link set nvt1 up", [&] {
    CNamespaceRelay relay(hostNamespace, 3306, env.host, env.port);
    ASSERT_TRUE(relay.Ok());
    startHere_ = true;
    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    const std::string base = "http://127.0.0.1:8080";
    const std::string jar = SignIn(base);
    const auto status = [&] { return Curl("-b " + jar + " " + base + "/api/status"); };
    const std::string topic = "{\"topic\":\"device:" + std::to_string(a) + ":status\",\"status\":";
    ASSERT_TRUE(WaitFor(status, topic + "\"down\"")) << status();
    // Another program mends the sensor; the service writes nothing.
    const std::string edit = "MYSQL_PWD='" + env.password + "' timeout 60 mariadb --no-defaults -h 127.0.0.1 -P 3306 -u " +
                             env.user + " " + database.name + " -e \"UPDATE nrvn_s_device_parameter SET last_status = " +
                             "'ok' WHERE did = " + std::to_string(a) + "\" 2>&1; echo rc=$?";
    const std::string answer = Shell(edit);
    ASSERT_NE(std::string::npos, answer.find("rc=0")) << answer;
    // Its sensor is no longer failing: the device reads as monitored.
    EXPECT_TRUE(WaitFor(status, topic + "\"monitored\"")) << status();
    StopWithCtrlC();
  }, &why);
  close(hostNamespace);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
