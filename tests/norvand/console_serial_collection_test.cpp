// A console run with one collection worker (serial collection) in its own
// loopback-only namespace: while an "http" sensor waits on a server that
// holds its answer back, a signed-in console request for the live status is
// answered, because the cycle leaves its database lock while it collects.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <thread>

#include "tests/norvand/console_poll_fixture.h"

namespace {

using ConsoleSerialCollectionTest = nvtest::ConsolePollFixture;

// Accepts one connection on 127.0.0.1:80, reads the request and answers it
// only once released (or after a minute).
class CHeldHttpServer {
 public:
  CHeldHttpServer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(80);
    ok = bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_, 4) == 0;
    if (ok) thread_ = std::thread([this] { Run(); });
  }
  ~CHeldHttpServer() {
    release.store(true);
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  bool ok = false;
  std::atomic<bool> asked{false};       // the request came in and is held
  std::atomic<bool> release{false};
  std::atomic<bool> peerLeft{false};    // the collector gave up while held

 private:
  void Run() {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 120000) <= 0) return;
    const int c = accept(listen_, nullptr, nullptr);
    if (c < 0) return;
    char buf[2048];
    recv(c, buf, sizeof buf, 0);
    asked.store(true);
    for (int i = 0; i < 60000 && !release.load(); ++i) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 1) == 1 && recv(c, buf, sizeof buf, MSG_DONTWAIT) == 0) {
        peerLeft.store(true);
        break;
      }
    }
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
    close(c);
  }
  int listen_ = -1;
  std::thread thread_;
};

TEST_F(ConsoleSerialCollectionTest, TheStatusIsAnsweredWhileASerialCollectionWaits) {
  WriteConfig([](CNVConfig& c) { c.pollworkers = 1; });
  SeedDatabase();
  const int64_t did = AddDevice("slow-web", "127.0.0.1");
  AddSensor(did, "http_status");

  InNamespace([&] {
    CHeldHttpServer web;
    ASSERT_TRUE(web.ok);
    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    std::string admin, secret;
    ASSERT_TRUE(ConsoleAdministrator(&admin, &secret)) << Stdout();
    ASSERT_TRUE(WaitUntil([&] { return web.asked.load(); }, 60000)) << Log();
    const std::string base = "http://127.0.0.1:8080";
    const std::string jar = home_.string() + "/cookies";
    const std::string signIn =
        Curl("-c " + jar + " --data 'username=" + admin + "&password=" + secret + "' " + base + "/api/login");
    const std::string status = Curl("-b " + jar + " " + base + "/api/status");
    const bool stillHeld = !web.peerLeft.load() && !web.release.load();
    web.release.store(true);
    EXPECT_EQ("200", signIn.substr(signIn.rfind('\n') + 1)) << signIn;
    EXPECT_EQ("200", status.substr(status.rfind('\n') + 1)) << status;
    EXPECT_TRUE(stillHeld) << "the requests were answered only after the collection ended";
    ASSERT_TRUE(WaitForLog("[probe] poll: ")) << Log();
    kill(pid_, SIGINT);
    const int st = WaitExit();
    EXPECT_TRUE(WIFEXITED(st)) << st;
  });
  EXPECT_EQ("ok|200|1", Written("http_status")) << "the held answer was collected once released";
}

}  // namespace
