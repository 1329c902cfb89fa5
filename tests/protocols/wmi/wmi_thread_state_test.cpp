// The thread's WMI connection cache over the scripted server and the
// platform's own client, with the TCP/135 pre-check against a peer
// namespace behind a veth pair: the peer refuses port 135 (or listens on
// it), and 10.78.0.7 has a permanent neighbour entry whose link address
// nobody owns, so its packets go nowhere. Nothing leaves the test's own
// namespace.
#include "protocols/wmi/wmi_thread_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "protocols/wmi/wmi_failure_text.h"
#include "protocols/wmi/wmi_query.h"
#include "platform/host/monotonic_clock.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "collect/collect_context.h"
#include "service/net/local_host.h"
#include "service/net/socket_helpers.h"
#include "tests/service/peer_netns.h"
#include "tests/service/netns_fixture.h"

namespace {

std::atomic<uint64_t> g_now{5000000};
uint64_t TestNow() { return g_now.load(); }

// Our end 10.78.0.1 on nvt0; the peer 10.78.0.2 on nvt1; 10.78.0.7 silent.
struct PeerLink {
  CPeerNetns peer;
  std::string why;
  bool Up() {
    if (!peer.Started()) return Fail("the peer namespace did not start");
    const std::string pid = std::to_string(peer.Pid());
    if (system(("ip link add nvt0 type veth peer name nvt1 netns " + pid).c_str()) != 0) return Fail("no veth pair");
    if (system("ip addr add 10.78.0.1/24 dev nvt0 && ip link set nvt0 up && "
               "ip neigh add 10.78.0.7 lladdr 02:00:00:00:07:07 dev nvt0 nud permanent") != 0)
      return Fail("our end did not come up");
    if (!peer.Run("ip link set lo up && ip addr add 10.78.0.2/24 dev nvt1 && ip link set nvt1 up"))
      return Fail("the peer's end did not come up");
    if (!CPeerNetns::WaitFor("ip link show nvt0 | grep -q 'state UP'")) return Fail("the link did not come up");
    return true;
  }
  bool Fail(const std::string& text) {
    why = text;
    return false;
  }
};

class WmiThreadStateTest : public ::testing::Test {
 protected:
  // Earlier tests of the process may have read this machine's addresses
  // before the test's namespace added its own.
  void SetUp() override { ResetLocalHostIdentities(); }
  void TearDown() override { SetWmiHandshakeClock(nullptr); }
};

TEST_F(WmiThreadStateTest, RefusedSilentAndShortWindowsOfThePortCheck) {
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [&] {
        PeerLink link;
        ASSERT_TRUE(link.Up()) << link.why;
        SetWmiHandshakeClock(TestNow);
        wmiscript::CScriptedWmiServer server;
        server.SetUsesRpcEndpointMapper(true);
        WmiThreadState& state = CurrentWmiThreadState();

        // Refused: at once, the refused wording, then from memory for 180000 ms.
        const std::string key = WmiConnectionKey("10.78.0.2", "root\\cimv2", "u");
        const uint64_t t0 = MonotonicMs();
        EXPECT_EQ(nullptr, state.GetConnection("10.78.0.2", "root\\cimv2", "u", "p", key, false));
        EXPECT_LT(MonotonicMs() - t0, 700u) << "a refusal is not a time-out";
        EXPECT_EQ(WMIHS_E_TCP135_UNREACHABLE, state.last_hr);
        EXPECT_TRUE(std::regex_match(state.last_error,
                                     std::regex("TCP/135 unreachable \\(refused or unreachable after [0-9]+ ms\\) - "
                                                "10\\.78\\.0\\.2 is off, or a firewall blocks the RPC endpoint mapper, "
                                                "so no WMI connection was attempted")))
            << state.last_error;
        const std::string refused = state.last_error;
        state.last_hr = 0;
        state.last_error.clear();
        g_now += 179999;
        EXPECT_EQ(nullptr, state.GetConnection("10.78.0.2", "root\\cimv2", "u", "p", key, false));
        EXPECT_EQ(WMIHS_E_TCP135_UNREACHABLE, state.last_hr);
        EXPECT_EQ(refused, state.last_error);
        EXPECT_EQ(0, server.Connects());

        // Silent: two attempts of 750 ms, then the no-answer wording.
        const std::string silentKey = WmiConnectionKey("10.78.0.7", "root\\cimv2", "u");
        const uint64_t t1 = MonotonicMs();
        EXPECT_EQ(nullptr, state.GetConnection("10.78.0.7", "root\\cimv2", "u", "p", silentKey, false));
        EXPECT_GE(MonotonicMs() - t1, 1400u);
        EXPECT_EQ(
            "TCP/135 unreachable (no answer within 1500 ms) - 10.78.0.7 is off, or a firewall blocks the RPC "
            "endpoint mapper, so no WMI connection was attempted",
            state.last_error);
        EXPECT_EQ(1u, state.failures.count(silentKey));

        // 1000 ms of the window left: the short-budget "Not asked", nothing kept.
        const std::string shortKey = WmiConnectionKey("10.78.0.7", "root\\cimv2", "short");
        BeginCollectContext(nullptr, CollectNowMs() + 1000, -1);
        EXPECT_EQ(nullptr, state.GetConnection("10.78.0.7", "root\\cimv2", "short", "p", shortKey, false));
        EndCollectContext();
        EXPECT_EQ(WMIHS_E_NOT_ASKED, state.last_hr);
        EXPECT_TRUE(std::regex_match(
            state.last_error, std::regex("Not asked: this sensor's poll window left only (9[0-9][0-9]|1000) ms to "
                                         "check TCP/135 on 10\\.78\\.0\\.7, and it did not answer in that time; "
                                         "nothing is remembered and the next poll checks again")))
            << state.last_error;
        EXPECT_EQ(0u, state.failures.count(shortKey));

        // 200 ms left: no check at all.
        std::string text;
        EXPECT_EQ(2, CheckRpcPort135("10.78.0.7", static_cast<int64_t>(MonotonicMs()) + 200, &text));
        EXPECT_TRUE(
            std::regex_match(text, std::regex("Not asked: only (1[0-9][0-9]|200) ms of this sensor's poll window were left "
                                              "to check TCP/135 on 10\\.78\\.0\\.7, too little to judge it; "
                                              "nothing is remembered and the next poll checks again")))
            << text;
        // Local hosts, IPv6 literals and empty hosts are not checked.
        for (const char* host : {"", "127.0.0.1", "localhost", "fe80::1", "10.78.0.1"})
          EXPECT_EQ(1, CheckRpcPort135(host, 0, &text)) << host;
        EXPECT_EQ(0, server.Connects());
        WmiThreadStateDestroy(state);
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST_F(WmiThreadStateTest, CacheMemoryForceAndJoinOverTheScriptedServer) {
  SetWmiHandshakeClock(TestNow);
  wmiscript::CScriptedWmiServer server;  // reached without the port check
  WmiThreadState& state = CurrentWmiThreadState();
  server.ConnectResult("192.0.2.50", static_cast<int32_t>(0x80070005u));
  const std::string key = WmiConnectionKey("192.0.2.50", "root\\cimv2", "u");
  EXPECT_EQ(nullptr, state.GetConnection("192.0.2.50", "root\\cimv2", "u", "p", key, false));
  EXPECT_EQ(static_cast<int32_t>(0x80070005u), state.last_hr);
  EXPECT_EQ("", state.last_error) << "the caller explains the code";
  EXPECT_EQ(nullptr, state.GetConnection("192.0.2.50", "root\\cimv2", "u", "p", key, false));
  EXPECT_EQ(1, server.Connects()) << "remembered";
  // Force: a fresh handshake at once, which now succeeds and is cached.
  server.ConnectResult("192.0.2.50", 0);
  IWmiServices* services = state.GetConnection("192.0.2.50", "root\\cimv2", "u", "p", key, true);
  ASSERT_NE(nullptr, services);
  EXPECT_EQ(0, state.last_hr);
  EXPECT_EQ(2, server.Connects());
  EXPECT_EQ(services, state.GetConnection("192.0.2.50", "root\\cimv2", "u", "p", key, false));
  EXPECT_EQ(2, server.Connects());
  state.DropConnection(key);
  EXPECT_EQ(0u, state.connections.count(key));

  // A handshake another thread gave up on is joined here, not repeated.
  SetWmiHandshakeClock(nullptr);
  server.CloseGate();
  const std::string joinKey = WmiConnectionKey("192.0.2.51", "root\\cimv2", "u");
  std::thread other([&] {
    BeginCollectContext(nullptr, CollectNowMs() + 100, -1);
    WmiThreadState& mine = CurrentWmiThreadState();
    EXPECT_EQ(nullptr, mine.GetConnection("192.0.2.51", "root\\cimv2", "u", "p", joinKey, false));
    EXPECT_EQ(WMIHS_E_NOT_ASKED, mine.last_hr);
    EXPECT_EQ(0u, mine.last_error.find("Not asked: this sensor's poll window ran out before the WMI connection to "
                                       "192.0.2.51 was set up (the handshake had run "))
        << mine.last_error;
    EXPECT_TRUE(mine.failures.empty());
    EndCollectContext();
  });
  other.join();
  server.OpenGate();
  ASSERT_NE(nullptr, state.GetConnection("192.0.2.51", "root\\cimv2", "u", "p", joinKey, false));
  EXPECT_TRUE(state.joined);
  EXPECT_EQ(3, server.Connects());
  // Rows through the cached connection.
  server.Instances("root\\cimv2", "Win32_Service", {wmiscript::TextObject({{"Name", "W3SVC"}, {"State", "Running"}})});
  std::vector<WmiRow> rows;
  std::string error;
  EXPECT_EQ(1, WmiQuery({"192.0.2.51", "u", "p", "root\\cimv2"}, "SELECT Name FROM Win32_Service", 10, &rows, &error));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ((WmiRow{{"Name", "W3SVC"}}), rows[0]);
  EXPECT_EQ(3, server.Connects());
}

TEST_F(WmiThreadStateTest, ARememberedFailureGivesWayToAConnectionAnotherThreadOfferedSince) {
  SetWmiHandshakeClock(TestNow);
  wmiscript::CScriptedWmiServer server;
  WmiThreadState& state = CurrentWmiThreadState();
  const std::string key = WmiConnectionKey("192.0.2.52", "root\\cimv2", "u");
  const std::string other = WmiConnectionKey("192.0.2.53", "root\\cimv2", "u");
  for (const char* host : {"192.0.2.52", "192.0.2.53"}) {
    server.ConnectResult(host, static_cast<int32_t>(0x80070005u));
    EXPECT_EQ(nullptr, state.GetConnection(host, "root\\cimv2", "u", "p", WmiConnectionKey(host, "root\\cimv2", "u"),
                                           false));
  }
  EXPECT_EQ(2, server.Connects());
  // Another worker connects afresh to the first host and keeps its
  // connection until told.
  server.ConnectResult("192.0.2.52", 0);
  std::atomic<int> step{0};
  std::thread worker([&] {
    WmiThreadState& theirs = CurrentWmiThreadState();
    EXPECT_NE(nullptr, theirs.GetConnection("192.0.2.52", "root\\cimv2", "u", "p", key, true));
    step = 1;
    while (step.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (step.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(3, server.Connects());
  // Here the remembered failure gives way to that connection; the other
  // key's failure is still answered from memory, before and after its look.
  IWmiServices* taken = state.GetConnection("192.0.2.52", "root\\cimv2", "u", "p", key, false);
  EXPECT_NE(nullptr, taken);
  EXPECT_EQ(0u, state.failures.count(key));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(nullptr, state.GetConnection("192.0.2.53", "root\\cimv2", "u", "p", other, false));
    EXPECT_EQ(static_cast<int32_t>(0x80070005u), state.last_hr);
  }
  EXPECT_EQ(3, server.Connects()) << "no handshake of this thread's own";
  step = 2;
  worker.join();
  state.DropConnection(key);
  state.failures.clear();
}

TEST_F(WmiThreadStateTest, ThePlatformClientFailsAtOnceAndSendsNothing) {
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [&] {
        PeerLink link;
        ASSERT_TRUE(link.Up()) << link.why;
        // The peer listens on 135 and notes every connection it accepts.
        const std::string log = "/tmp/nv-wmi-135-" + std::to_string(getpid()) + ".log";
        unlink(log.c_str());
        ASSERT_TRUE(link.peer.Run(
            "setsid timeout 120 python3 -c \"import socket; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, "
            "socket.SO_REUSEADDR, 1); s.bind(('10.78.0.2', 135)); s.listen(8)\n"
            "while True:\n c,a=s.accept(); open('" +
            log +
            "','a').write('accepted\\\\n')\" "
            "</dev/null >/dev/null 2>&1 &"));
        ASSERT_TRUE(CPeerNetns::WaitFor(link.peer.Wrap("ss -ltn | grep -q '10.78.0.2:135'")));
        WmiThreadState& state = CurrentWmiThreadState();
        const std::string key = WmiConnectionKey("10.78.0.2", "root\\cimv2", "u");
        const uint64_t t0 = MonotonicMs();
        EXPECT_EQ(nullptr, state.GetConnection("10.78.0.2", "root\\cimv2", "u", "p", key, false));
        EXPECT_LT(MonotonicMs() - t0, 1000u);
        EXPECT_EQ(kWmiNotAvailableCode, state.last_hr);
        EXPECT_EQ("WMI is not available on this platform", WmiHresultText(static_cast<uint32_t>(state.last_hr)));
        EXPECT_EQ(1u, state.failures.count(key));
        std::vector<WmiRow> rows;
        std::string error;
        EXPECT_EQ(-1,
                  WmiQuery({"10.78.0.2", "u", "p", "root\\cimv2"}, "SELECT Name FROM Win32_Service", 1, &rows, &error));
        EXPECT_EQ("WMI is not available on this platform", error);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_NE(0, access(log.c_str(), F_OK)) << "a connection reached the peer's port 135";
        // The listener does see the pre-check, which finds the port open.
        std::string text = "left over";
        EXPECT_EQ(1, CheckRpcPort135("10.78.0.2", 0, &text));
        EXPECT_EQ("", text);
        EXPECT_TRUE(CPeerNetns::WaitFor("test -s " + log));
        unlink(log.c_str());
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST_F(WmiThreadStateTest, TheCapAndALongHandshakeGiveTheirSentencesAndNothingIsRemembered) {
  wmiscript::CScriptedWmiServer server;
  server.CloseGate();
  WmiThreadState& state = CurrentWmiThreadState();
  // A handshake that has run 15 s on the test clock when the window closes.
  SetWmiHandshakeClock(TestNow);
  const std::string slowKey = WmiConnectionKey("192.0.2.60", "root\\cimv2", "u");
  std::thread clock([&] {
    while (server.ConnectsWaiting() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_now += 15000;
  });
  BeginCollectContext(nullptr, CollectNowMs() + 10000, -1);
  EXPECT_EQ(nullptr, state.GetConnection("192.0.2.60", "root\\cimv2", "u", "p", slowKey, false));
  EndCollectContext();
  clock.join();
  EXPECT_EQ(WMIHS_E_NO_ANSWER, state.last_hr);
  EXPECT_EQ(
      "No answer: the WMI connection to 192.0.2.60 has not been set up after 15 s (the handshake goes on in "
      "the background, and the next query for the host, on any collection worker, joins it)",
      state.last_error);
  EXPECT_TRUE(state.failures.empty());
  SetWmiHandshakeClock(nullptr);
  // 64 handshakes held at the gate: the next host is not asked. Each holder's
  // window is long enough that a thread the machine runs late still starts
  // its handshake before the window ends (a busy two-core run).
  std::vector<std::thread> holders;
  for (int i = 1; i < 64; ++i)
    holders.emplace_back([i] {
      BeginCollectContext(nullptr, CollectNowMs() + 2000, -1);
      const std::string host = "192.0.3." + std::to_string(i);
      CurrentWmiThreadState().GetConnection(host, "root\\cimv2", "u", "p", WmiConnectionKey(host, "root\\cimv2", "u"),
                                            false);
      EndCollectContext();
    });
  for (std::thread& t : holders) t.join();
  ASSERT_EQ(64, WmiHandshakesRunning());
  EXPECT_EQ(nullptr, state.GetConnection("192.0.2.61", "root\\cimv2", "u", "p",
                                         WmiConnectionKey("192.0.2.61", "root\\cimv2", "u"), false));
  EXPECT_EQ(WMIHS_E_LIMIT, state.last_hr);
  EXPECT_EQ(
      "Not asked: 64 WMI connection handshakes are already running (the limit) - hosts that accept TCP/135 "
      "and then do not answer hold one each for about two minutes; no connection to 192.0.2.61 was started",
      state.last_error);
  EXPECT_TRUE(state.failures.empty());
  server.OpenGate();
  for (int i = 0; i < 6000 && WmiHandshakesRunning() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(0, WmiHandshakesRunning());
}

}  // namespace
