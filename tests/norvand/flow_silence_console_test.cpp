// Flow silence in a running norvand: a monitored exporter in a loopback-only
// namespace (with a veth pair up, so that the host's network is up) sends
// a NetFlow v5 datagram every 10 s and then stops. Within
// seven minutes the upkeep loop logs "flow.silent" for its device, events.db
// holds the event and the default rule has raised the device's incident;
// sending again gives "flow.resumed" at the next pass, which clears it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/norvand/console_poll_fixture.h"
#include "tests/telemetry/event_store_view.h"

namespace {

using FlowSilenceConsoleTest = nvtest::ConsolePollFixture;

void SendV5() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  uint8_t v5[24 + 48] = {0, 5, 0, 1};
  v5[24] = 10;  // 10.0.0.1 -> 10.0.0.2, 1 packet of 100 bytes
  v5[27] = 1;
  v5[28] = 10;
  v5[31] = 2;
  v5[24 + 19] = 1;
  v5[24 + 23] = 100;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(2055);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(s, v5, sizeof v5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
}

TEST_F(FlowSilenceConsoleTest, SilentExporterRaisesAndResumingClearsTheIncident) {
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 0;
    c.sysloglistenport = 0;
    c.traplistenport = 0;
    c.wineventenable = 0;
  });
  SeedDatabase();
  const int64_t did = AddDevice("exporter", "127.0.0.1");
  const std::string silent = "[flow] flow.silent: device " + std::to_string(did) + ": no flow is arriving from this "
                             "device: 127.0.0.1: silent, last packet ";
  const std::string resumed = "[flow] flow.resumed: device " + std::to_string(did) + ": flow is arriving again from "
                              "this device: 127.0.0.1 (NETFLOW)";
  // a veth pair up beside loopback: the host's network counts as up, so the
  // pass is not net-blind
  startHere_ = true;
  std::string why;
  const bool ran = RunInPrivateNetns("ip link add nvflow0 type veth peer name nvflow1 && ip link set nvflow0 up && "
                                     "ip link set nvflow1 up", [&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[netflow] listening on UDP 2055")) << Log();
    for (int i = 0; i < 4; ++i) {
      SendV5();
      std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    // 300 s of expected gap, then at most one pass of 60 s later; a console
    // that ended before that says so at once, with its own last words.
    bool seen = false;
    int status = 0;
    for (int i = 0; i < 480 && !seen; ++i) {
      seen = Log().find(silent) != std::string::npos;
      if (seen) break;
      ASSERT_NE(pid_, waitpid(pid_, &status, WNOHANG))
          << "norvand ended (status " << status << ") before the silence was due\n" << Stdout() << Log();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ASSERT_TRUE(seen) << Log();
    EXPECT_EQ(1, Scalar("SELECT COUNT(*) FROM nrvn_s_alert WHERE did=" + std::to_string(did) +
                        " AND triggered_value='norvane:flow.silent' AND state='active'"));
    SendV5();
    ASSERT_TRUE(WaitFor([&] { return Log(); }, resumed)) << Log();
    StopWithCtrlC();
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  EXPECT_EQ(0, Scalar("SELECT COUNT(*) FROM nrvn_s_alert WHERE did=" + std::to_string(did) +
                      " AND triggered_value='norvane:flow.silent' AND state='active'"));
  CDBU ev(CDBU::kSqlite);
  const std::string events = (home_ / "events.db").string();
  ASSERT_EQ(0, ev.ConnectToDBServer(events.c_str()));
  for (const std::string& s : teltest::EventStoreViewStatements(events))
    ASSERT_LE(0, ev.Update(s.c_str(), static_cast<int32_t>(s.size()))) << s;
  EXPECT_EQ((std::vector<std::string>{"6|" + std::to_string(did) + "|4|flow.silent",
                                      "6|" + std::to_string(did) + "|6|flow.resumed"}),
            dbtest::Rows(&ev, "SELECT kind, did, severity, msgid FROM nv_event WHERE msgid LIKE 'flow.%' ORDER BY eid"));
}

}  // namespace
