// "icmp" and the echo layer under it, in private network namespaces: the
// datagram socket ("0 2147483647" in ping_group_range), the raw socket ("1 0"),
// and loss and delay from a raw-socket responder while the kernel ignores
// echoes.
#include <arpa/inet.h>
#include <linux/icmp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "collectors/net/net_collectors.h"
#include "platform/net/icmp_echo.h"
#include "service/net/ping_host.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/service/netns_fixture.h"

namespace {

const char* kDatagram = "echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range";
const char* kRawOnly = "echo '1 0' > /proc/sys/net/ipv4/ping_group_range";
const char* kIgnore = "echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all";

uint16_t Checksum(const uint8_t* d, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
  if (n & 1) s += static_cast<uint32_t>(d[n - 1] << 8);
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

// Answers echo requests from a raw socket. For the n-th request (0-based)
// the plan gives the delay in ms, or -1 to drop it; copies > 1 repeats the
// reply; a bind address changes the reply's source.
class CEchoResponder {
 public:
  CEchoResponder(std::function<int(int)> plan, int copies, const char* bindAddr)
      : plan_(std::move(plan)), copies_(copies) {
    fd_ = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (bindAddr) {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      inet_pton(AF_INET, bindAddr, &sa.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~CEchoResponder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::vector<int> PayloadSizes() {
    std::lock_guard<std::mutex> g(lock_);
    return sizes_;
  }

 private:
  void Run() {
    uint8_t buf[2048];
    int n = 0;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t got = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (got < 28) continue;
      const size_t ihl = static_cast<size_t>(buf[0] & 0x0F) * 4;
      uint8_t* icmp = buf + ihl;
      const size_t size = static_cast<size_t>(got) - ihl;
      if (icmp[0] != 8) continue;
      {
        std::lock_guard<std::mutex> g(lock_);
        sizes_.push_back(static_cast<int>(size) - 8);
      }
      const int delay = plan_(n++);
      if (delay < 0) continue;
      if (delay > 0) usleep(static_cast<useconds_t>(delay) * 1000);
      icmp[0] = 0;
      icmp[2] = icmp[3] = 0;
      const uint16_t sum = Checksum(icmp, size);
      icmp[2] = static_cast<uint8_t>(sum >> 8);
      icmp[3] = static_cast<uint8_t>(sum);
      for (int c = 0; c < copies_; ++c)
        sendto(fd_, icmp, size, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::function<int(int)> plan_;
  int copies_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<int> sizes_;
  std::thread thread_;
};

// Answers the first echo request it sees with a stream of replies that
// carry the request's identifier and a sequence never asked, from several
// threads with raw sockets of their own, until it is stopped (or 60 s pass).
class CReplyFlood {
 public:
  explicit CReplyFlood(int threads) : threads_(threads) {
    fd_ = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    listener_ = std::thread([this] { Listen(); });
  }
  ~CReplyFlood() {
    stop_ = true;
    listener_.join();
    for (std::thread& t : senders_) t.join();
    if (fd_ >= 0) close(fd_);
  }
  // Waits (10 s at most) until the stream has sent a first thousand replies.
  bool Flowing() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent_.load() < 1000 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return sent_.load() >= 1000;
  }
  int64_t Sent() const { return sent_.load(); }
  bool Running() const { return running_.load() > 0; }

 private:
  void Listen() {
    uint8_t buf[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t got = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (got < 28) continue;
      const size_t ihl = static_cast<size_t>(buf[0] & 0x0F) * 4;
      std::vector<uint8_t> reply(buf + ihl, buf + got);
      if (reply.size() < 8 || reply[0] != 8) continue;
      reply[0] = 0;
      reply[6] ^= 0x80;  // a sequence the asker is not waiting for
      reply[2] = reply[3] = 0;
      const uint16_t sum = Checksum(reply.data(), reply.size());
      reply[2] = static_cast<uint8_t>(sum >> 8);
      reply[3] = static_cast<uint8_t>(sum);
      close(fd_);  // every raw socket gets a copy of each reply: one fewer
      fd_ = -1;
      running_ = threads_;
      for (int i = 0; i < threads_; ++i) senders_.emplace_back([this, reply, from] { Stream(reply, from); });
      return;
    }
  }
  void Stream(std::vector<uint8_t> reply, sockaddr_in to) {
    const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    icmp_filter none{~0U};  // this socket reads nothing
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &none, sizeof none);
    constexpr int kBurst = 32;
    iovec iov{reply.data(), reply.size()};
    mmsghdr msgs[kBurst] = {};
    for (mmsghdr& m : msgs) {
      m.msg_hdr.msg_name = &to;
      m.msg_hdr.msg_namelen = sizeof to;
      m.msg_hdr.msg_iov = &iov;
      m.msg_hdr.msg_iovlen = 1;
    }
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && std::chrono::steady_clock::now() < cap) {
      const int n = sendmmsg(fd, msgs, kBurst, 0);
      if (n > 0) sent_ += n;
    }
    --running_;
    close(fd);
  }

  int threads_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> sent_{0};
  std::atomic<int> running_{0};
  std::thread listener_;
  std::vector<std::thread> senders_;
};

void InNetns(const std::string& setup, const std::function<void()>& body) {
  std::string why;
  if (!RunInPrivateNetns(setup, body, &why)) {
    const char* ci = getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << why;
  }
}

double Icmp(nv_icmp_collector_ctx_t* ctx, const std::string& metric, int* rc) {
  double v = 0;
  *rc = RunNet(CollectIcmp, ctx, NetJob("icmp", "127.0.0.1", "metric=" + metric), &v);
  return v;
}

}  // namespace

TEST(IcmpEcho, DatagramAndRawSocketsBothReachLoopback) {
  for (const char* setup : {kDatagram, kRawOnly}) {
    InNetns(setup, [&] {
      CIcmpEcho echo;
      std::string why;
      ASSERT_EQ(echo.Open(&why), 0) << why;
      EXPECT_EQ(echo.Raw(), setup == kRawOnly);
      nv_icmp_collector_ctx_t ctx{3, 1000, 32};
      int rc = 0;
      EXPECT_EQ(Icmp(&ctx, "loss", &rc), 0.0);
      EXPECT_EQ(rc, 0);
      EXPECT_GE(Icmp(&ctx, "rtt_avg", &rc), 0.0);
      EXPECT_EQ(rc, 0);
    });
  }
}

// Replies to an echo never asked keep arriving on the socket through the
// whole wait; the wait still ends when its time is up, not when the stream
// stops (the stream runs up to 60 s; the wait is 1 s, long enough for the
// stream's threads to be seen sending during it on a busy machine).
TEST(IcmpEcho, AStreamOfOtherRepliesDoesNotHoldTheWaitPastItsEnd) {
  for (const char* mode : {kDatagram, kRawOnly}) {
    InNetns(std::string(mode) + " && " + kIgnore, [&] {
      CIcmpEcho echo;
      std::string why;
      ASSERT_EQ(echo.Open(&why), 0) << why;
      CReplyFlood flood(3);
      const uint8_t payload[16] = {};
      ASSERT_EQ(echo.Send(htonl(INADDR_LOOPBACK), 7, payload, sizeof payload), 0);
      ASSERT_TRUE(flood.Flowing());
      const int64_t before = flood.Sent();
      const auto t0 = std::chrono::steady_clock::now();
      CIcmpEcho::reply_t reply{};
      const int got = echo.Receive(1000, &reply);
      const auto waited = std::chrono::steady_clock::now() - t0;
      EXPECT_EQ(got, 0);
      EXPECT_TRUE(flood.Running());
      EXPECT_GT(flood.Sent(), before);
      EXPECT_LT(waited, std::chrono::seconds(20));
      EXPECT_EQ(echo.Pending(), 1);
    });
  }
}

TEST(IcmpCollector, LossAndDelayFromAResponder) {
  for (const char* mode : {kDatagram, kRawOnly}) {
    InNetns(std::string(mode) + " && " + kIgnore, [&] {
      nv_icmp_collector_ctx_t ctx{3, 100, 32};
      int rc = 0;
      {
        CEchoResponder none([](int) { return -1; }, 1, nullptr);
        EXPECT_EQ(Icmp(&ctx, "loss", &rc), 100.0);
        EXPECT_EQ(rc, 0);
        Icmp(&ctx, "rtt_avg", &rc);
        EXPECT_EQ(rc, -1);
      }
      // 2 of 3 answered, after 10 and 30 ms; replies are counted once each.
      ctx.timeoutMs = 1000;  // ample for a reply of 30 ms on a loaded machine
      CEchoResponder some([](int n) { return n % 3 == 0 ? 10 : n % 3 == 1 ? -1 : 30; }, 2, nullptr);
      EXPECT_NEAR(Icmp(&ctx, "loss", &rc), 100.0 / 3, 1e-9);
      const double lo = Icmp(&ctx, "rtt_min", &rc);
      const double hi = Icmp(&ctx, "rtt_max", &rc);
      const double avg = Icmp(&ctx, "rtt_avg", &rc);
      EXPECT_EQ(rc, 0);
      // Each figure comes from a series of its own, so they are held to the
      // responder's delays, not to each other (a loaded machine stretches
      // one series more than another).
      EXPECT_GE(lo, 10.0);
      EXPECT_GE(hi, 30.0);
      EXPECT_GE(avg, 19.9);
    });
  }
}

TEST(IcmpCollector, MinAverageAndMaximumEachHoldTheirOwnFigure) {
  InNetns(std::string(kDatagram) + " && " + kIgnore, [&] {
    // Of 3 echoes one comes back after 10 ms, one is dropped and one after
    // 600 ms: min about 10, average about 305, max about 600.
    nv_icmp_collector_ctx_t ctx{3, 2000, 32};
    CEchoResponder r([](int n) { return n % 3 == 0 ? 10 : n % 3 == 1 ? -1 : 600; }, 1, nullptr);
    int rc = 0;
    const double lo = Icmp(&ctx, "rtt_min", &rc);
    EXPECT_EQ(rc, 0);
    const double avg = Icmp(&ctx, "rtt_avg", &rc);
    EXPECT_EQ(rc, 0);
    const double hi = Icmp(&ctx, "rtt_max", &rc);
    EXPECT_EQ(rc, 0);
    // Bounds with room for a loaded machine, yet apart enough that a
    // figure given in another's place falls outside its own.
    EXPECT_GE(lo, 10.0);
    EXPECT_LT(lo, 300.0);
    EXPECT_GE(avg, 304.9);
    EXPECT_LT(avg, 600.0);
    EXPECT_GE(hi, 600.0);
  });
}

TEST(IcmpCollector, RepliesFromAnotherSourceDoNotCount) {
  InNetns(std::string(kDatagram) + " && " + kIgnore + " && ip addr add 192.0.2.9/32 dev lo", [&] {
    CEchoResponder liar([](int) { return 0; }, 1, "192.0.2.9");
    nv_icmp_collector_ctx_t ctx{2, 200, 16};
    int rc = 0;
    EXPECT_EQ(Icmp(&ctx, "loss", &rc), 100.0);
  });
}

TEST(IcmpCollector, PayloadSizeIsHeldToTwoUpTo1400Bytes) {
  InNetns(std::string(kDatagram) + " && " + kIgnore, [&] {
    CEchoResponder r([](int) { return 0; }, 1, nullptr);
    for (int size : {2000, 1}) {
      nv_icmp_collector_ctx_t ctx{1, 500, size};
      int rc = 0;
      Icmp(&ctx, "loss", &rc);
    }
    EXPECT_EQ(r.PayloadSizes(), (std::vector<int>{1400, 2}));
  });
}

TEST(IcmpCollector, RefusesWhatIsNotAskedOfIt) {
  nv_icmp_collector_ctx_t ctx;
  double v = 0;
  EXPECT_EQ(RunNet(CollectIcmp, &ctx, NetJob("tcp", "127.0.0.1", ""), &v), -1);
  EXPECT_EQ(RunNet(CollectIcmp, &ctx, NetJob("icmp", "", ""), &v), -1);
  EXPECT_EQ(RunNet(CollectIcmp, &ctx, NetJob("icmp", "no-such-host.invalid", ""), &v), -1);
}

TEST(PingSweep, FindsEveryAnsweringAddressOnce) {
  InNetns(kDatagram, [&] {
    std::vector<uint32_t> addrs;
    for (uint32_t host = 1; host <= 300; ++host) addrs.push_back(htonl(0x7F000000u | host));
    addrs.push_back(htonl(0xC0000201u));  // 192.0.2.1: routed to lo, not local, silent
    std::vector<uint8_t> alive;
    std::string why;
    ASSERT_EQ(PingSweep(addrs, 500, &alive, &why), 0) << why;
    int found = 0;
    for (size_t i = 0; i < 300; ++i) found += alive[i];
    EXPECT_EQ(found, 300);
    EXPECT_EQ(alive[300], 0);
  });
}
