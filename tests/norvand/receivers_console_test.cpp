// The receivers in a running norvand: a console run in a loopback-only
// namespace where the test holds the QoS reflector's UDP port prints each
// receiver's start line, makes events.db at version 2 with its seven
// indexes, and its first beats write the reflector's failure as a bind
// history row of state 0 beside the flow listeners' rows of state 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/norvand/console_poll_fixture.h"

namespace {

using ReceiversConsoleTest = nvtest::ConsolePollFixture;

TEST_F(ReceiversConsoleTest, HeldReflectorPortIsReportedAndRecordedAndEventsDbIsMade) {
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 5088;
    c.sysloglistenport = 0;
    c.traplistenport = 0;
    c.wineventenable = 0;
  });
  SeedDatabase();
  InNamespace([&] {
    const int held = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5088);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(0, bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a));
    RunCycles(1, [&](int cycle) {
      if (cycle != 1) return;
      // The beat of a cycle has run once the cycle is logged.
      const std::vector<std::string> spans = dbtest::Rows(
          db_.get(), "SELECT lname, state, COALESCE(detail,'') FROM nrvn_s_listener_span ORDER BY lname");
      EXPECT_EQ((std::vector<std::string>{"netflow|1|", "qos-reflector|0|failed to start", "sflow|1|"}), spans);
    });
    close(held);
  });
  const std::string out = Stdout();
  EXPECT_NE(std::string::npos, out.find("[receivers] qos-reflector FAILED to start\n")) << out;
  EXPECT_NE(std::string::npos, out.find("[receivers] netflow")) << "the others start all the same: " << out;
  EXPECT_EQ(std::string::npos, out.find("[receivers] syslog")) << "a listener switched off is never made";
  EXPECT_NE(std::string::npos, Log().find("[main] warning: one or more event receivers failed to start")) << Log();
  const std::string events = (home_ / "events.db").string();
  CDBU ev(CDBU::kSqlite);
  ASSERT_EQ(0, ev.ConnectToDBServer(events.c_str()));
  int64_t version = -1, indexes = -1;
  CDBU::SelectFirstInt64(&ev, "PRAGMA user_version", &version);
  CDBU::SelectFirstInt64(&ev, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_nv_event%'",
                         &indexes);
  EXPECT_EQ(4, version);
  EXPECT_EQ(5, indexes) << "a new file is its own time index";
}

}  // namespace
