// Socket helpers and the wait budget: connects, waits, probes and sleeps that
// end at their budget, notice a stop between slices, and work on descriptors
// above 1024. Dropped packets come from a private network namespace.
#include "service/net/local_host.h"
#include "service/net/socket_helpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/host/monotonic_clock.h"
#include "service/net/wait_budget.h"
#include "tests/service/netns_fixture.h"

namespace {

std::atomic<int> g_checks{0};
int g_stopAfter = 0;  // the check says stop from this call on

bool CountingStopCheck(void*) { return ++g_checks >= g_stopAfter; }

void BeginStopAfter(int calls) {
  g_checks = 0;
  g_stopAfter = calls;
  BeginWaitBudget(0, 0, CountingStopCheck);
}

int64_t Now() { return static_cast<int64_t>(MonotonicMs()); }

// A listening TCP socket on 127.0.0.1 with an ephemeral port.
struct CListener {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  CListener() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, 8);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~CListener() { close(fd); }
};

// A port on 127.0.0.1 that nobody listens on.
int ClosedPort() {
  CListener l;
  return l.port;  // closed again when l goes
}

// Moves fd above 1024 (raising the soft limit when needed); -1 when the
// hard limit does not allow it.
int MoveAbove1024(int fd) {
  rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 1600) {
    if (rl.rlim_max < 1600) return -1;
    rl.rlim_cur = 1600;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 1500);
  close(fd);
  return high;
}

class SocketHelpersTest : public ::testing::Test {
 protected:
  void TearDown() override { EndWaitBudget(nullptr, nullptr); }
};

TEST_F(SocketHelpersTest, ClampWaitFollowsCapFloorAndDeadline) {
  struct Case {
    int32_t cap;
    int64_t deadlineFromNow;  // 0 = none
    int32_t ms, floor;
    int32_t wantMax, wantMin;
    bool wantCut;
  } cases[] = {
      {1500, 0, 5000, 2000, 2000, 2000, false},  // the floor wins over a smaller cap
      {3000, 0, 5000, 2000, 3000, 3000, false},  // a cap above the floor shortens
      {0, 0, 5000, 2000, 5000, 5000, false},     // no cap, no deadline
      {0, 800, 5000, 2000, 800, 1, true},        // the deadline cuts
      {0, -50, 5000, 2000, 1, 1, true},          // a past deadline leaves 1 ms
      {1500, 100000, 5000, 2000, 2000, 2000, false},
  };
  for (const Case& c : cases) {
    BeginWaitBudget(c.cap, c.deadlineFromNow ? Now() + c.deadlineFromNow : 0, nullptr);
    bool cut = !c.wantCut;
    int32_t got = ClampWait(c.ms, c.floor, &cut);
    EXPECT_LE(got, c.wantMax) << c.cap << "/" << c.deadlineFromNow;
    EXPECT_GE(got, c.wantMin) << c.cap << "/" << c.deadlineFromNow;
    EXPECT_EQ(cut, c.wantCut) << c.cap << "/" << c.deadlineFromNow;
    EndWaitBudget(nullptr, nullptr);
  }
  bool cut = true;
  EXPECT_EQ(ClampWait(5000, 2000, &cut), 5000);  // no budget: unchanged
  EXPECT_FALSE(cut);
}

TEST_F(SocketHelpersTest, EndWaitBudgetHandsBackCountsAndClears) {
  int32_t t = -1, d = -1;
  EndWaitBudget(&t, &d);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(d, 0);
  BeginWaitBudget(0, 0, nullptr);
  CountWaitTimeout(true);
  CountWaitTimeout(false);
  EndWaitBudget(&t, &d);
  EXPECT_EQ(t, 2);
  EXPECT_EQ(d, 1);
  CountWaitTimeout(true);  // no budget: not counted anywhere
  EndWaitBudget(&t, &d);
  EXPECT_EQ(t, 0);
  EXPECT_FALSE(ThreadWaitBudget().active);
}

TEST_F(SocketHelpersTest, BadAddressesFailWithoutLookUp) {
  EXPECT_EQ(TcpConnectTimeout(nullptr, 80, 100), kNoSocket);
  EXPECT_EQ(TcpConnectTimeout("localhost", 80, 100), kNoSocket);
  EXPECT_EQ(TcpConnectTimeout("127.0.0.1.5", 80, 100), kNoSocket);
  struct Case {
    const char* addr;
    int port;
  } cases[] = {{nullptr, 80}, {"127.0.0.1", 0}, {"127.0.0.1", 65536}, {"127.0.0.1", -1}, {"localhost", 80}};
  for (const Case& c : cases) EXPECT_EQ(TcpPortProbe(c.addr, c.port, 100), -2) << (c.addr ? c.addr : "null");
}

TEST_F(SocketHelpersTest, PortProbeTellsOpenFromRefused) {
  CListener open;
  EXPECT_EQ(TcpPortProbe("127.0.0.1", open.port, 1000), 1);
  EXPECT_EQ(TcpPortProbe("127.0.0.1", ClosedPort(), 1000), 0);
}

TEST_F(SocketHelpersTest, ConnectRefusedFailsAndConnectedSocketIsBlocking) {
  EXPECT_EQ(TcpConnectTimeout("127.0.0.1", ClosedPort(), 1000), kNoSocket);
  CListener l;
  int s = TcpConnectTimeout("127.0.0.1", l.port, 1000);
  ASSERT_GE(s, 0);
  EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
  CloseSocket(s);
}

TEST_F(SocketHelpersTest, WaitAndReceiveWorkOnDescriptorsAbove1024) {
  CListener l;
  int client = TcpConnectTimeout("127.0.0.1", l.port, 1000);
  ASSERT_GE(client, 0);
  int server = accept(l.fd, nullptr, nullptr);
  ASSERT_GE(server, 0);
  client = MoveAbove1024(client);
  if (client < 0) {
    close(server);
    GTEST_SKIP() << "the descriptor limit does not reach above 1024";
  }
  ASSERT_GT(client, 1024);
  int ready = 0;
  EXPECT_EQ(SocketWait(client, 2, 1000, 0, &ready), 1);
  EXPECT_EQ(ready, 2);
  ASSERT_EQ(send(server, "hello", 5, MSG_NOSIGNAL), 5);
  // Neither time-out nor deadline nor budget: waits until ready.
  EXPECT_EQ(SocketWait(client, 0, 0, 0, &ready), 1);
  EXPECT_EQ(ready, 1);
  char buf[16];
  EXPECT_EQ(RecvTimeout(client, buf, sizeof buf, 1000, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Nothing more to read: a short wait times out, and so does a past deadline.
  EXPECT_EQ(RecvTimeout(client, buf, sizeof buf, 50, 0), -1);
  EXPECT_EQ(SocketWait(client, 1, 60000, Now() - 1, &ready), 0);
  EXPECT_EQ(SocketWait(kNoSocket, 1, 10, 0, &ready), -2);
  close(server);
  CloseSocket(client);
}

TEST_F(SocketHelpersTest, WaitsUnderABudgetEndAtItsCapOrDeadlineAndAreCounted) {
  CListener l;
  int client = TcpConnectTimeout("127.0.0.1", l.port, 1000);
  ASSERT_GE(client, 0);
  char buf[8];
  // The cap shortens a long wait: a time-out, not cut by the deadline.
  BeginWaitBudget(20, 0, nullptr);
  EXPECT_EQ(RecvTimeout(client, buf, sizeof buf, 60000, 0), -1);
  int32_t timeouts = -1, cut = -1;
  EndWaitBudget(&timeouts, &cut);
  EXPECT_EQ(timeouts, 1);
  EXPECT_EQ(cut, 0);
  // The budget's deadline ends a wait with no time-out of its own.
  BeginWaitBudget(0, static_cast<int64_t>(MonotonicMs()) + 20, nullptr);
  EXPECT_EQ(SocketWait(client, 1, 0, 0, nullptr), 0);
  EndWaitBudget(&timeouts, &cut);
  EXPECT_EQ(timeouts, 1);
  EXPECT_EQ(cut, 1);
  CloseSocket(client);
}

TEST_F(SocketHelpersTest, StopEndsWaitsWithinOneSlice) {
  CListener l;
  int client = TcpConnectTimeout("127.0.0.1", l.port, 1000);
  ASSERT_GE(client, 0);
  // The check says stop at its second call: one slice in between, never more.
  BeginStopAfter(2);
  EXPECT_EQ(SocketWait(client, 1, 60000, 0, nullptr), -1);
  EXPECT_TRUE(WaitWasStopped());
  EXPECT_EQ(g_checks, 2);
  int32_t timeouts = -1;
  EndWaitBudget(&timeouts, nullptr);
  EXPECT_EQ(timeouts, 0);

  BeginStopAfter(2);
  EXPECT_FALSE(SleepInterruptible(60000));
  EXPECT_TRUE(WaitWasStopped());
  EXPECT_EQ(g_checks, 2);
  EndWaitBudget(nullptr, nullptr);

  EXPECT_TRUE(SleepInterruptible(0));
  EXPECT_FALSE(WaitWasStopped());
  CloseSocket(client);
}

TEST_F(SocketHelpersTest, ConnectToDroppingAddressEndsWithItsBudget) {
  std::string why;
  bool ran = RunInPrivateNetns("", [] {
    struct Case {
      const char* what;
      int32_t cap;
      int64_t deadlineFromNow;
      int ms;
      int32_t wantTimeouts, wantDeadlineTimeouts;
    } cases[] = {
        {"deadline", 0, 300, 5000, 1, 1},
        {"cap", 200, 0, 5000, 1, 0},
    };
    for (const Case& c : cases) {
      BeginWaitBudget(c.cap, c.deadlineFromNow ? Now() + c.deadlineFromNow : 0, nullptr);
      EXPECT_EQ(TcpConnectTimeout(kBlackholeAddress, 80, c.ms), kNoSocket) << c.what;
      int32_t t = -1, d = -1;
      EndWaitBudget(&t, &d);
      EXPECT_EQ(t, c.wantTimeouts) << c.what;
      EXPECT_EQ(d, c.wantDeadlineTimeouts) << c.what;
    }
    // No budget: a plain time-out, counted nowhere.
    EXPECT_EQ(TcpConnectTimeout(kBlackholeAddress, 80, 150), kNoSocket);
    EXPECT_EQ(TcpPortProbe(kBlackholeAddress, 80, 150), -1);
    // A stop during a long connect: noticed after one slice, not a time-out.
    BeginStopAfter(1);
    EXPECT_EQ(TcpConnectTimeout(kBlackholeAddress, 80, 60000), kNoSocket);
    EXPECT_EQ(g_checks, 1);
    int32_t t = -1;
    EndWaitBudget(&t, nullptr);
    EXPECT_EQ(t, 0);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST_F(SocketHelpersTest, LocalAddressesLeaveOutLoopbackAndDuplicates) {
  std::string why;
  bool ran = RunInPrivateNetns("", [] {
    std::vector<std::string> list{"stale"};
    EXPECT_EQ(LocalIPv4Addresses(list), 0);
    EXPECT_TRUE(list.empty());
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);

  ran = RunInPrivateNetns(
      "ip addr add 10.0.0.2/32 dev lo && ip addr add 10.0.0.10/32 dev lo && "
      "ip link add nvv0 type veth peer name nvv1 && ip addr add 10.0.0.2/24 dev nvv0 && "
      "ip addr add 10.0.0.2/24 dev nvv1 && ip link set nvv0 up && ip link set nvv1 up",
      [] {
        std::vector<std::string> list;
        EXPECT_EQ(LocalIPv4Addresses(list), 2);
        EXPECT_EQ(list, (std::vector<std::string>{"10.0.0.10", "10.0.0.2"}));
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace

TEST(LocalHost, LoopbackOwnAddressesAndOwnNamesOnly) {
  for (const char* host : {"localhost", "127.0.0.1", "127.9.8.7", ""}) EXPECT_TRUE(IsLocalHost(host)) << host;
  std::vector<std::string> own;
  LocalIPv4Addresses(own);
  for (const std::string& a : own) EXPECT_TRUE(IsLocalHost(a)) << a;
  char name[256] = {0};
  ASSERT_EQ(0, gethostname(name, sizeof name - 1));
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(IsLocalHost(upper));
  EXPECT_TRUE(IsLocalHost(std::string(name).substr(0, std::string(name).find('.'))));
  for (const char* host : {"192.0.2.1", "localhost.example", "128.0.0.1", "x127.0.0.1"})
    EXPECT_FALSE(IsLocalHost(host)) << host;
}
