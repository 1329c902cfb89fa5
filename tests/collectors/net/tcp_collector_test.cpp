// "tcp" against a listener on 127.0.0.1 and a closed port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "collect/collect_note.h"
#include "collectors/net/net_collectors.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/collectors/net/peer_fixtures.h"

namespace {

// Accepts connections; answers each first line with the reply text (none
// when empty) and remembers the line.
class CBannerServer {
 public:
  explicit CBannerServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        char buf[256];
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 500) == 1) {
          const ssize_t n = recv(c, buf, sizeof buf, 0);
          std::lock_guard<std::mutex> g(lock_);
          if (n > 0) line_.assign(buf, static_cast<size_t>(n));
        }
        if (!reply_.empty()) send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        usleep(reply_.empty() ? 400000 : 0);
        close(c);
      }
    });
  }
  ~CBannerServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }
  std::string Line() {
    std::lock_guard<std::mutex> g(lock_);
    return line_;
  }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string line_;
  std::thread thread_;
};

}  // namespace

TEST(TcpCollector, PortAndMetricRules) {
  CBannerServer server("220 ready\r\n");
  const int closed = FreeLoopbackPort();
  int t = 300;
  const std::string open = "port=" + std::to_string(server.Port());
  const std::string shut = "port=" + std::to_string(closed);
  struct {
    std::string cfg;
    int rc;
    double value;
  } cases[] = {
      {"", -1, 0},
      {"port=0", -1, 0},
      {"port=70000", -1, 0},
      {open, 0, 1.0},
      {open + ";metric=bogus", 0, 1.0},
      {shut, -1, 0},
      {shut + ";metric=latency", -1, 0},
      {shut + ";metric=banner", -1, 0},
  };
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(RunNet(CollectTcp, &t, NetJob("tcp", "127.0.0.1", c.cfg), &v), c.rc) << c.cfg;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value) << c.cfg;
    }
  }
  double v = -1;
  ASSERT_EQ(RunNet(CollectTcp, &t, NetJob("tcp", "127.0.0.1", open + ";metric=latency"), &v), 0);
  EXPECT_GE(v, 0.0);
  EXPECT_EQ(RunNet(CollectTcp, &t, NetJob("http", "127.0.0.1", open), &v), -1);
  EXPECT_EQ(RunNet(CollectTcp, &t, NetJob("tcp", "", open), &v), -1);
  EXPECT_EQ(RunNet(CollectTcp, &t, NetJob("tcp", "no-such-host.invalid", open), &v), -1);
}

// A port that does not take the connection fails the sensor with a sentence
// saying why, for every metric, so a "reachable" row with no thresholds never
// reads fine for a port that is shut.
TEST(TcpCollector, PortThatRefusesIsAFailureWithTheReason) {
  const int closed = FreeLoopbackPort();
  int t = 1500;
  const std::string shut = "port=" + std::to_string(closed);
  const std::string refused =
      "Refused: 127.0.0.1 (TCP port " + std::to_string(closed) + ") refused the connection; nothing listens on that port";
  struct {
    std::string address;
    std::string cfg;
    std::string reason;
  } cases[] = {
      {"127.0.0.1", shut, refused},
      {"127.0.0.1", shut + ";metric=latency", refused},
      {"127.0.0.1", shut + ";metric=banner;expect=220", refused},
      {"no-such-host.invalid", shut, "Not asked: no-such-host.invalid could not be resolved to an address"},
  };

  for (const auto& c : cases) {
    ClearCollectNote();
    double v = 0;
    EXPECT_EQ(RunNet(CollectTcp, &t, NetJob("tcp", c.address, c.cfg), &v), -1) << c.cfg;
    CollectNote note;
    TakeCollectNote(&note);
    EXPECT_EQ(note.code, CollectNote::kFailed) << c.cfg;
    EXPECT_EQ(note.reason, c.reason) << c.cfg;
  }
  CBannerServer server("");
  ClearCollectNote();
  double v = 0;
  ASSERT_EQ(RunNet(CollectTcp, &t, NetJob("tcp", "127.0.0.1", "port=" + std::to_string(server.Port())), &v), 0);
  EXPECT_EQ(v, 1.0);
  EXPECT_TRUE(PublishedCollectNote().reason.empty());
}

TEST(TcpCollector, BannerSendsTheLineAndLooksForTheText) {
  CBannerServer greeter("220 mail.example ESMTP\r\n");
  CBannerServer silent("");
  int t = 300;
  const std::string g = "port=" + std::to_string(greeter.Port()) + ";metric=banner";
  struct {
    std::string cfg;
    double value;
  } cases[] = {
      {g + ";send=EHLO x;expect=ESMTP", 1.0},
      {g + ";send=EHLO x;expect=SMTPX", 0.0},
      {g + ";send=EHLO x", 1.0},
      {"port=" + std::to_string(silent.Port()) + ";metric=banner;send=PING", 0.0},
  };
  for (const auto& c : cases) {
    double v = -1;
    ASSERT_EQ(RunNet(CollectTcp, &t, NetJob("tcp", "127.0.0.1", c.cfg), &v), 0) << c.cfg;
    EXPECT_EQ(v, c.value) << c.cfg;
  }
  EXPECT_EQ(greeter.Line(), "EHLO x\r\n");
  EXPECT_EQ(silent.Line(), "PING\r\n");
}
