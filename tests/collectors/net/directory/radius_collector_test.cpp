// The "radius" collector against freeradius on loopback (expect any, accept
// and reject with right and wrong passwords, a wrong secret, passwords of
// 16, 17 and 0 bytes) and against scripted responders (an answer to another
// request first, an Access-Challenge, a bad Message-Authenticator, requests
// refused before sending, a signed answer sent from another port).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "collectors/net/directory/directory_collectors.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/directory/radius_answer.h"
#include "tests/collectors/net/peer_fixtures.h"

namespace {

const char kSecret[] = "nv-radius-secret";

using Outcome = CollectOutcome;

Outcome Collect(int port, const std::string& cfg, int timeoutMs = 8000) {
  return CollectAtLoopbackPort(CollectRadius, "radius", port, cfg, timeoutMs);
}

class RadiusCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (FindProgram("freeradius").empty()) return;
    dir_ = new CScratchDir();
    server_ = new CPeerProcess();
    port_ = FreeLoopbackPort();
    ready_ = StartFreeradius(server_, dir_->Path(), port_, kSecret,
                             {{"probe", "probe-pw"},
                              {"sixteen", std::string(16, 's')},
                              {"seventeen", std::string(17, 't')},
                              {"nopass", ""}},
                             &why_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    NV_NEED_PROGRAM(freeradius, "freeradius");
    ASSERT_TRUE(ready_) << why_;
  }
  static std::string Login(const std::string& user, const std::string& pass, const std::string& expect) {
    return std::string("secret=") + kSecret + ";user=" + user + ";pass=" + pass + ";expect=" + expect;
  }
  static inline CScratchDir* dir_ = nullptr;
  static inline CPeerProcess* server_ = nullptr;
  static inline int port_ = 0;
  static inline bool ready_ = false;
  static inline std::string why_;
};

TEST_F(RadiusCollectorTest, ExpectDecidesOverAcceptAndReject) {
  struct Case {
    const char* pass;
    const char* expect;
    int rc;
    const char* note;
  };
  const Case cases[] = {
      {"probe-pw", "any", 0, ""},
      {"probe-pw", "accept", 0, ""},
      {"probe-pw", "reject", -1, "Access-Accept (code 2), not the Access-Reject expected"},
      {"wrong-pw", "any", 0, ""},
      {"wrong-pw", "accept", -1, "Access-Reject (code 3), not the Access-Accept expected"},
      {"wrong-pw", "reject", 0, ""},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(port_, Login("probe", c.pass, c.expect));
    EXPECT_EQ(c.rc, o.rc) << c.pass << " " << c.expect << ": " << o.note << "\n" << server_->Log();
    EXPECT_NE(std::string::npos, o.note.find(c.note)) << o.note;
    if (c.rc == 0) {
      EXPECT_GE(o.value, 0);
      EXPECT_EQ("", o.note);
    }
  }
}

TEST_F(RadiusCollectorTest, PasswordsOfOneAndTwoBlocksAndNone) {
  EXPECT_EQ(0, Collect(port_, Login("sixteen", std::string(16, 's'), "accept")).rc) << server_->Log();
  EXPECT_EQ(0, Collect(port_, Login("seventeen", std::string(17, 't'), "accept")).rc) << server_->Log();
  EXPECT_EQ(0, Collect(port_, Login("seventeen", std::string(16, 't'), "reject")).rc) << server_->Log();
  // An empty password is sent as one block of zeros and gets a signed answer.
  EXPECT_EQ(0, Collect(port_, Login("nopass", "", "any")).rc) << server_->Log();
}

TEST_F(RadiusCollectorTest, AWrongSecretGetsNoAnswerBeforeTheDeadline) {
  const Outcome o = Collect(port_, "secret=not-the-secret;user=probe;pass=probe-pw", 1500);
  EXPECT_EQ(-1, o.rc);
  EXPECT_NE(std::string::npos, o.note.find("No signed answer came from 127.0.0.1:")) << o.note;
  EXPECT_EQ(std::string::npos, o.note.find("not-the-secret")) << o.note;
  EXPECT_TRUE(WaitUntil([] { return server_->Log().find("invalid Message-Authenticator") != std::string::npos; },
                        10000))
      << server_->Log();
}

// Each fault says its own reason: a freeradius that was stopped is nothing
// listening (the ICMP port unreachable wins over the secret hint), a wrong
// secret and a silent port get the hint; no secret in any of them.
TEST_F(RadiusCollectorTest, AStoppedServerIsNothingListeningNotAWrongSecret) {
  CScratchDir dir;
  CPeerProcess stopped;
  const int port = FreeLoopbackPort();
  std::string why;
  ASSERT_TRUE(StartFreeradius(&stopped, dir.Path(), port, kSecret, {{"probe", "probe-pw"}}, &why)) << why;
  ASSERT_EQ(0, Collect(port, Login("probe", "probe-pw", "accept")).rc) << stopped.Log();
  stopped.Stop();
  CUdpResponder silent([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>(); });
  struct Case {
    const char* what;
    int port;
    std::string cfg;
    std::string note;
  } cases[] = {
      {"freeradius stopped", port, Login("probe", "probe-pw", "accept"),
       "Refused: nothing listens on 127.0.0.1 (UDP port " + std::to_string(port) + ") (ICMP port unreachable)."},
      {"a wrong secret", port_, "secret=not-the-secret;user=probe;pass=probe-pw",
       "No signed answer came from 127.0.0.1:" + std::to_string(port_) +
           " in time (a server stays silent for a wrong shared secret or an unknown client)."},
      {"a silent port", silent.Port(), Login("probe", "probe-pw", "any"),
       "No signed answer came from 127.0.0.1:" + std::to_string(silent.Port()) +
           " in time (a server stays silent for a wrong shared secret or an unknown client)."},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(c.port, c.cfg, 1500);
    EXPECT_EQ(-1, o.rc) << c.what;
    EXPECT_EQ(c.note, o.note) << c.what;
    EXPECT_EQ(std::string::npos, o.note.find("secret=")) << o.note;
    EXPECT_EQ(std::string::npos, o.note.find(kSecret)) << o.note;
    EXPECT_EQ(std::string::npos, o.note.find("probe-pw")) << o.note;
  }
}

// A responder that answers as a server with kSecret would.
std::vector<std::vector<uint8_t>> Answers(const std::vector<uint8_t>& request, std::initializer_list<int> codes,
                                          bool otherIdFirst, bool badMessageAuth) {
  std::vector<std::vector<uint8_t>> out;
  if (request.size() < 20) return out;
  const uint8_t* auth = request.data() + 4;
  if (otherIdFirst)
    out.push_back(nvtest::SignedRadiusAnswer(2, static_cast<uint8_t>(request[1] + 1), auth, kSecret, true));
  for (int code : codes)
    out.push_back(nvtest::SignedRadiusAnswer(static_cast<uint8_t>(code), request[1], auth, kSecret, true,
                                             badMessageAuth));
  return out;
}

TEST(RadiusCollectorScripted, AnswersToOtherRequestsChallengesAndForgedAuthenticators) {
  {
    CUdpResponder peer([](const std::vector<uint8_t>& r) { return Answers(r, {3}, true, false); });
    const Outcome o = Collect(peer.Port(), std::string("secret=") + kSecret + ";expect=reject");
    EXPECT_EQ(0, o.rc) << o.note;
    EXPECT_EQ(1, peer.Requests());
  }
  {
    CUdpResponder peer([](const std::vector<uint8_t>& r) { return Answers(r, {11}, false, false); });
    for (const char* expect : {"any", "accept", "reject"}) {
      const Outcome o = Collect(peer.Port(), std::string("secret=") + kSecret + ";expect=" + expect);
      EXPECT_EQ(std::string(expect) == "any" ? 0 : -1, o.rc) << expect << ": " << o.note;
    }
  }
  {
    // A forged Message-Authenticator is dropped, and so is an unsigned or
    // short datagram; the wait ends at the deadline.
    CUdpResponder peer([](const std::vector<uint8_t>& r) {
      std::vector<std::vector<uint8_t>> out = Answers(r, {2}, false, true);
      out.push_back({2, r.size() > 1 ? r[1] : uint8_t(0), 0, 5});
      return out;
    });
    const Outcome o = Collect(peer.Port(), std::string("secret=") + kSecret, 1500);
    EXPECT_EQ(-1, o.rc);
    EXPECT_NE(std::string::npos, o.note.find("2 answer(s) failed the authenticator check")) << o.note;
  }
  {
    // Refused before anything is sent.
    CUdpResponder peer([](const std::vector<uint8_t>& r) { return Answers(r, {2}, false, false); });
    const Outcome noSecret = Collect(peer.Port(), "user=probe");
    EXPECT_EQ(-1, noSecret.rc);
    EXPECT_EQ("No shared secret is set.", noSecret.note);
    EXPECT_EQ(-1, Collect(peer.Port(), std::string("secret=") + kSecret + ";user=" + std::string(254, 'u')).rc);
    EXPECT_EQ(-1, Collect(peer.Port(), std::string("secret=") + kSecret + ";pass=" + std::string(241, 'p')).rc);
    EXPECT_EQ(0, peer.Requests());
    // The default login is norvane-probe with the default password.
    EXPECT_EQ(0, Collect(peer.Port(), std::string("secret=") + kSecret).rc);
    EXPECT_EQ(1, peer.Requests());
  }
}

// A server on 127.0.0.1 that answers each request with a signed
// Access-Accept, sent from its own socket or from a second socket on
// another port.
class CSplitResponder {
 public:
  explicit CSplitResponder(bool fromOtherPort) : fromOtherPort_(fromOtherPort) {
    listen_ = Bound(&port_);
    int otherPort = 0;
    other_ = Bound(&otherPort);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CSplitResponder() {
    stop_ = true;
    thread_.join();
    close(listen_);
    close(other_);
  }
  int Port() const { return port_; }
  int Answered() const { return answered_.load(); }

 private:
  static int Bound(int* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
  }
  void Serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      uint8_t buf[1024];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(listen_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 20) continue;
      const std::vector<uint8_t> answer = nvtest::SignedRadiusAnswer(2, buf[1], buf + 4, kSecret, true);
      if (sendto(fromOtherPort_ ? other_ : listen_, answer.data(), answer.size(), 0,
                 reinterpret_cast<sockaddr*>(&from), len) == static_cast<ssize_t>(answer.size()))
        ++answered_;
    }
  }
  bool fromOtherPort_;
  int listen_ = -1;
  int other_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// Only the server's own address and port reach the collector: a rightly
// signed answer from another port is never read.
TEST(RadiusCollectorScripted, AnAnswerFromAnotherPortIsNeverRead) {
  {
    CSplitResponder server(false);
    const Outcome o = Collect(server.Port(), std::string("secret=") + kSecret);
    EXPECT_EQ(0, o.rc) << o.note;
  }
  {
    CSplitResponder server(true);
    const Outcome o = Collect(server.Port(), std::string("secret=") + kSecret, 1500);
    EXPECT_EQ(-1, o.rc);
    EXPECT_EQ(1, server.Answered());
    EXPECT_NE(std::string::npos, o.note.find("No signed answer came from 127.0.0.1:")) << o.note;
    EXPECT_EQ(std::string::npos, o.note.find("failed the authenticator check")) << o.note;
  }
}

// The Request Authenticator keys the password hiding: every request gets
// fresh random bytes, and so its own Identifier and hidden password.
TEST(RadiusCollectorScripted, EveryRequestHasItsOwnRandomAuthenticator) {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> requests;
  CUdpResponder peer([&](const std::vector<uint8_t>& r) {
    std::lock_guard<std::mutex> hold(lock);
    requests.push_back(r);
    return Answers(r, {2}, false, false);
  });
  constexpr int kRequests = 8;
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(0, Collect(peer.Port(), std::string("secret=") + kSecret).rc);
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(static_cast<size_t>(kRequests), requests.size());
  std::set<std::vector<uint8_t>> authenticators, identifiers, bodies;
  for (const auto& r : requests) {
    ASSERT_GE(r.size(), 20u);
    authenticators.insert(std::vector<uint8_t>(r.begin() + 4, r.begin() + 20));
    identifiers.insert(std::vector<uint8_t>(r.begin() + 1, r.begin() + 2));
    bodies.insert(std::vector<uint8_t>(r.begin() + 20, r.end()));
  }
  EXPECT_EQ(static_cast<size_t>(kRequests), authenticators.size());
  EXPECT_EQ(static_cast<size_t>(kRequests), bodies.size());  // the hidden password differs each time
  EXPECT_LT(1u, identifiers.size());
}

}  // namespace
