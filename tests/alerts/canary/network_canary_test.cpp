// The host network canary: the interface verdict in namespaces the test
// makes, and the offline / all-clear incidents through the real sink.
#include "alerts/canary/network_canary.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "alerts/event_alert_sink.h"
#include "inventory/devices/builtin_devices.h"
#include "tests/alerts/alerts_test_db.h"

namespace {

// HostNetworkDown() in a fresh network namespace after the setup commands:
// 1 down, 0 up, -1 no namespace could be made.
int VerdictInNamespace(const char* setup) {
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(3);
    if (system(setup) != 0) _exit(4);
    _exit(HostNetworkDown() ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code <= 1 ? code : -1;
}

TEST(HostNetwork, DownWithOnlyLoopbackUpAndUpWithAVethPair) {
  const int loopbackOnly = VerdictInNamespace("ip link set lo up");
  if (loopbackOnly < 0) {
    if (dbtest::InCi()) FAIL() << "no network namespace";
    GTEST_SKIP() << "network namespaces need root";
  }
  EXPECT_EQ(1, loopbackOnly);
  EXPECT_EQ(1,
            VerdictInNamespace("ip link set lo up && ip link add nva type veth peer name nvb && ip link set nva up"));
  // The pair's carrier comes up a moment after both ends are set up: wait
  // for the kernel to say so before asking.
  EXPECT_EQ(0, VerdictInNamespace("ip link set lo up && ip link add nva type veth peer name nvb && ip link set nva up "
                                  "&& ip link set nvb up && for i in $(seq 1 600); do ip -o link show nva | grep -q 'state UP' && "
                                  "ip -o link show nvb | grep -q 'state UP' && exit 0; sleep 0.1; done; exit 1"));
}

TEST(HostNetwork, LocalAddressesAndMethodsThatNeedNoNetwork) {
  struct Case {
    const char* address;
    const char* method;
    bool none;
  } cases[] = {{"[::1]", "snmp", true},
               {"LOCALHOST", "ping", true},
               {"10.1.1.1", "self", true},
               {"127.0.0.5", "composite", false},
               {"10.1.1.1", "", false},
               {"10.1.1.1", "probehealth", true},
               {"", "snmp", true},
               {"10.1.1.1", "snmp", false},
               {"0:0:0:0:0:0:0:1", "wmi", true}};
  for (const Case& c : cases) EXPECT_EQ(c.none, NeedsNoNetwork(c.address, c.method)) << c.address << " " << c.method;
  EXPECT_EQ("2 h 01 m", BlindDurationText(7230));
  EXPECT_EQ("66 m", BlindDurationText(3930));
  EXPECT_EQ("2 m", BlindDurationText(90));
  EXPECT_EQ("42 s", BlindDurationText(42));
  EXPECT_EQ("0 s", BlindDurationText(-5));
}

class CFailingSink : public ITelemetrySink {
 public:
  int Consume(const TelemetryEvent&) override {
    ++calls;
    return answer;
  }
  int answer = -21;
  int calls = 0;
};

class Canary : public alertstest::DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    self = AddDevice("server", "127.0.0.1", 1, kSelfDeviceGuid);
    sink.Init(nullptr, db(), 3);
  }
  int Check(ITelemetrySink* s, bool down, int64_t now) {
    testing::internal::CaptureStdout();
    const int r = NetworkCanaryCheck(db(), s, down, &state, now);
    out += testing::internal::GetCapturedStdout();
    return r;
  }
  std::vector<std::string> Incidents() {
    return Rows("SELECT triggered_value, severity, state FROM nrvn_s_alert ORDER BY aid");
  }
  int64_t self = 0;
  CEventAlertSink sink;
  CanaryState state;
  std::string out;
};

TEST_P(Canary, OutageRaisesOfflineThenClearsWithAnAllClearTellingTheBlindTime) {
  EXPECT_EQ(0, Check(&sink, false, 100));  // start, up, nothing standing
  EXPECT_EQ(1, Check(&sink, true, 200));
  EXPECT_EQ(0, Check(&sink, true, 210));
  EXPECT_EQ(1, Check(&sink, false, 290));
  EXPECT_EQ(
      (std::vector<std::string>{"norvane:monitor.offline|critical|cleared", "norvane:monitor.online|critical|active"}),
      Incidents());
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE message LIKE '%blind for 2 m (from 200 to 290, unix)%'"
                     " AND did=" +
                     std::to_string(self)));
}

TEST_P(Canary, StartWithAStandingOfflineIncidentClearsItOnTheFirstCheck) {
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, raised_at) VALUES (" +
       std::to_string(self) + ", 0, 'error', 'acknowledged', 'norvane:monitor.offline', 1000)");
  EXPECT_EQ(1, Check(&sink, false, 1042));
  EXPECT_EQ((std::vector<std::string>{"norvane:monitor.offline|error|cleared", "norvane:monitor.online|error|active"}),
            Incidents());
}

TEST_P(Canary, RefusedOfflineEventIsOfferedEveryPassWithOneConsoleLine) {
  CFailingSink failing;
  EXPECT_EQ(1, Check(&failing, true, 10));
  EXPECT_EQ(1, Check(&failing, true, 20));
  EXPECT_EQ(2, failing.calls);
  EXPECT_EQ(1, state.verdict);
  failing.answer = 0;
  EXPECT_EQ(1, Check(&failing, true, 30));
  EXPECT_EQ(0, Check(&failing, true, 40));
  EXPECT_EQ(3, failing.calls);
  size_t lines = 0;
  for (size_t p = out.find("[db] netcanary: the monitor.offline event could not be recorded"); p != std::string::npos;
       p = out.find("[db] netcanary", p + 1))
    ++lines;
  EXPECT_EQ(1u, lines);
}

NV_ALERT_DIALECTS(Canary);

// A failed all-clear write stays owed with its outage and lands later.
TEST(CanarySqlite, FailedAllClearIsWrittenAtALaterPass) {
  dbtest::SqliteDb s("allclear");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(s.get()));
  const std::string self = std::string(
                               "INSERT INTO nrvn_s_device (guid, display_name, status, is_monitored, "
                               "is_custom) VALUES ('") +
                           kSelfDeviceGuid + "', 'server', 'monitored', 1, 0)";
  ASSERT_GE(s->Update(self.c_str(), -1), 0);
  CEventAlertSink sink;
  sink.Init(nullptr, s.get(), 3);
  CanaryState state;
  EXPECT_EQ(1, NetworkCanaryCheck(s.get(), &sink, true, &state, 100));
  ASSERT_GE(s->Update("CREATE TRIGGER refuse BEFORE INSERT ON nrvn_s_alert WHEN NEW.triggered_value = "
                      "'norvane:monitor.online' BEGIN SELECT RAISE(ABORT, 'no'); END",
                      -1),
            0);
  EXPECT_EQ(1, NetworkCanaryCheck(s.get(), &sink, false, &state, 400));
  EXPECT_TRUE(state.clearPending);
  ASSERT_GE(s->Update("DROP TRIGGER refuse", -1), 0);
  EXPECT_EQ(1, NetworkCanaryCheck(s.get(), &sink, false, &state, 500));
  EXPECT_FALSE(state.clearPending);
  EXPECT_EQ(std::vector<std::string>{"critical|norvane:monitor.online|1"},
            dbtest::Rows(s.get(),
                         "SELECT severity, triggered_value, COUNT(*) FROM nrvn_s_alert WHERE message LIKE "
                         "'%blind for 5 m (from 100 to 400%' GROUP BY severity, triggered_value"));
}

}  // namespace
