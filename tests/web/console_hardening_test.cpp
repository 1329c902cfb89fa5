// The console against a hostile client on loopback: password guessing is
// throttled per account and address (never for other addresses, and never
// a password that could not be checked for a database failure), stalled
// and oversized bodies hold no memory, idle connections from one address
// leave workers for everyone else, and HTTPS offers only ECDHE with AEAD
// suites on both start paths, with HSTS.
#include <civetweb.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/netns_fixture.h"
#include "tests/web/access/signin_server.h"
#include "web/access/signin_throttle.h"
#include "web/server/body_budget.h"
#include "web/server/connection_cap.h"
#include "web/server/web_server.h"

using namespace signintest;

namespace {

constexpr int64_t T = 1700000000;

std::string SignInRequest(const std::string& user, const std::string& password) {
  const std::string body = "username=" + user + "&password=" + password;
  return "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(SignInThrottle, DelaysGrowPerAccountAndAddressAndFadeWhenQuiet) {
  nv_throttle_policy_t policy;
  policy.freePerAccount = 3;
  policy.freePerAddress = 6;
  policy.maxDelay = 8;
  policy.forgetAfter = 100;
  CSignInThrottle t(policy);
  const struct {
    int failures;
    int64_t wait;
  } table[] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 4}, {7, 8}, {8, 8}};
  for (const auto& row : table) {
    EXPECT_EQ(row.failures, t.RecordFailure("admin", "10.0.0.1", T));
    EXPECT_EQ(row.wait, t.RetryAfter("admin", "10.0.0.1", T, nullptr)) << row.failures;
  }
  // Another address may still try the account; the delay passes.
  EXPECT_EQ(0, t.RetryAfter("admin", "10.0.0.2", T, nullptr));
  EXPECT_EQ(0, t.RetryAfter("admin", "10.0.0.1", T + 8, nullptr));
  // The address alone is throttled across names.
  EXPECT_GT(t.RetryAfter("someone", "10.0.0.1", T, nullptr), 0);
  // Quiet long enough, the count starts over.
  EXPECT_EQ(1, t.RecordFailure("admin", "10.0.0.1", T + 500));
  // Refusals are logged on the first and every doubling only.
  CSignInThrottle u(policy);
  for (int i = 0; i < 4; ++i) u.RecordFailure("x", "10.0.0.3", T);
  std::vector<int> logged;
  for (int i = 1; i <= 9; ++i) {
    bool log = false;
    u.RetryAfter("x", "10.0.0.3", T, &log);
    if (log) logged.push_back(i);
  }
  EXPECT_EQ((std::vector<int>{1, 2, 4, 8}), logged);
}

class ConsoleSignInThrottle : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<SchemaDb>("throttle");
    gDb = db_->get();
    gNow = T;
    db_->AddUser("admin", kPwHash, 1, "senior", 0);
    server_ = std::make_unique<SigninServer>();
  }
  void TearDown() override {
    server_.reset();
    gDb = nullptr;
    db_.reset();
  }
  std::unique_ptr<SchemaDb> db_;
  std::unique_ptr<SigninServer> server_;
};

TEST_F(ConsoleSignInThrottle, GuessingGets429AndLogLinesWhileOtherAddressesStillSignIn) {
  testing::internal::CaptureStdout();
  std::vector<int> statuses;
  for (int i = 0; i < 50; ++i) {
    nv_http_reply_t r = HttpExchange(server_->port, SignInRequest("admin", "guess" + std::to_string(i)));
    statuses.push_back(r.status);
    if (r.status == 429) {
      EXPECT_NE("", r.HeaderValue("Retry-After"));
      EXPECT_EQ(0u, r.body.rfind("{\"ok\":false,\"error\":\"throttled\",\"retry_after\":", 0)) << r.body;
    } else {
      EXPECT_EQ("{\"ok\":false,\"error\":\"invalid\"}", r.body);
    }
  }
  // The right password from another address signs in; from the guessing
  // address it waits like a guess.
  nv_http_reply_t other = HttpExchange(server_->port, SignInRequest("admin", "pw"), 1 << 20, "127.0.0.2");
  nv_http_reply_t same = HttpExchange(server_->port, SignInRequest("admin", "pw"));
  const std::string out = testing::internal::GetCapturedStdout();
  // Five free failures; the sixth starts the delay.
  EXPECT_EQ(std::vector<int>(6, 200), std::vector<int>(statuses.begin(), statuses.begin() + 6));
  EXPECT_EQ(std::vector<int>(44, 429), std::vector<int>(statuses.begin() + 6, statuses.end()));
  EXPECT_EQ("{\"ok\":true}", other.body);
  EXPECT_EQ(429, same.status);
  EXPECT_NE(std::string::npos, out.find("[auth] sign-in for 'admin' from 127.0.0.1 failed (5 in a row")) << out;
  EXPECT_NE(std::string::npos, out.find("[auth] sign-in for 'admin' from 127.0.0.1 refused for 1 s")) << out;
  EXPECT_EQ(std::string::npos, out.find("guess")) << "passwords are never logged";
  // Once the delay has passed the address may try again.
  gNow = T + 3600;
  EXPECT_EQ("{\"ok\":true}", HttpExchange(server_->port, SignInRequest("admin", "pw")).body);
}

TEST_F(ConsoleSignInThrottle, APasswordThatCouldNotBeCheckedIsNeverAWrongOneNorCounted) {
  static const char kUnchecked[] =
      "Sign-in could not be completed: the product database could not be read, so the password was not checked. Try "
      "again; if it keeps failing, check the database connection in the service log.";
  // The accounts cannot be read: no password can be checked, right or wrong.
  db_->Exec("ALTER TABLE nrvn_s_user RENAME TO nvt_away");
  testing::internal::CaptureStdout();
  for (int i = 0; i < 30; ++i) {
    nv_http_reply_t r = HttpExchange(server_->port, SignInRequest("admin", i % 2 ? "pw" : "guess" + std::to_string(i)));
    ASSERT_EQ(200, r.status) << "attempt " << i << ": " << r.body;
    EXPECT_EQ(std::string("{\"ok\":false,\"error\":\"db_read_failed\",\"message\":\"") + kUnchecked + "\"}", r.body);
  }
  nv_http_reply_t form = server_->SignIn("admin", "pw", "&nojs=1");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("/login?e=3", form.HeaderValue("Location"));
  EXPECT_NE(std::string::npos,
            server_->Send("GET", "/login?e=3").body.find(std::string("role=\"alert\">") + kUnchecked + "</div>"));
  EXPECT_NE(std::string::npos, out.find("[auth] sign-in for 'admin' from 127.0.0.1 NOT CHECKED: the account could not "
                                        "be read (the product database could not be read) -- a database failure, not "
                                        "counted as a failed sign-in"))
      << out;
  EXPECT_EQ(std::string::npos, out.find("failed (")) << out;
  EXPECT_EQ(std::string::npos, out.find("refused for")) << out;
  // Back: the right password signs in at once, nothing was counted.
  db_->Exec("ALTER TABLE nvt_away RENAME TO nrvn_s_user");
  EXPECT_EQ("{\"ok\":true}", HttpExchange(server_->port, SignInRequest("admin", "pw")).body);
}

TEST_F(ConsoleSignInThrottle, AUserNameWithControlCharactersCannotForgeALogLine) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 6; ++i)
    HttpExchange(server_->port, SignInRequest("ev%0D%0A[auth]%20forged%00il", "guess" + std::to_string(i)));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[auth] sign-in for 'ev\\x0D\\x0A[auth] forged\\x00il' from 127.0.0.1 failed"))
      << out;
  EXPECT_EQ(std::string::npos, out.find("\n[auth] forged")) << out;
  EXPECT_EQ(std::string::npos, out.find('\r')) << out;
}

// A route that reads its posted form, with the upload limit or the small one.
class FormReader : public CWGUIModelViewController {
 public:
  int ProcessInput(CWebRequest* rq) override {
    if (rq->ReadForm() == 0 || rq->Status() == 0) return rq->SendJson("{\"ok\":true}", 11);
    return 0;
  }
};

struct nv_form_server_t {
  explicit nv_form_server_t(const nv_web_limits_t& limits = {}) {
    server.SetLimits(limits);
    EXPECT_EQ(0, server.ListeningPortsText("127.0.0.1", 0, false));
    server.SetMessageCallback(Message);
    EXPECT_EQ(0, server.Start());
    mg_server_port sp[2];
    EXPECT_GE(mg_get_server_ports(server.Context(), 2, sp), 1);
    port = sp[0].port;
    server.AddHandler("/api/upload", &reader, {WebRouteClass::kPublic, kWebPost, 0, kWebUploadBodyMax});
    server.AddHandler("/api/small", &reader, {WebRouteClass::kPublic, kWebPost, 0, kWebSmallBodyMax});
    server.AddHandler("/login", &reader, {WebRouteClass::kPublic, kWebRead, 0, kWebSmallBodyMax});
  }
  static void Message(int, const char* text) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(text);
  }
  static inline std::mutex mu;
  static inline std::vector<std::string> lines;
  FormReader reader;
  CWebServer server;
  int port = 0;
};

long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

std::string PostHead(const std::string& uri, long long length) {
  return "POST " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

void RunIsolated(const std::function<void()>& body) {
  std::string why;
  if (!RunInPrivateNetns("", body, &why)) NV_SKIP_OR_FAIL(why);
}

TEST(ConsoleBodies, StalledLargeBodiesHoldNoMemoryAndLimitsAndBudgetRefuse) {
  RunIsolated([] {
    nv_form_server_t s;
    const long long before = ResidentBytes();
    std::vector<int> stalled;
    for (int i = 0; i < 20; ++i) {
      const int fd = LoopbackConnect(s.port);
      ASSERT_GE(fd, 0);
      const std::string head = PostHead("/api/upload", kWebUploadBodyMax) + "a=";
      ASSERT_EQ(static_cast<ssize_t>(head.size()), send(fd, head.data(), head.size(), MSG_NOSIGNAL));
      stalled.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // every worker is waiting in its body
    const long long grown = ResidentBytes() - before;
    EXPECT_LT(grown, 64LL << 20) << grown;
    for (int fd : stalled) close(fd);

    // Above the route's limit: 413 before the body is read.
    nv_http_reply_t big = HttpExchange(s.port, PostHead("/api/small", kWebSmallBodyMax + 1));
    EXPECT_EQ(413, big.status);
    EXPECT_EQ("{\"ok\":false,\"error\":\"payload_too_large\"}", big.body);
    const std::string fits(kWebSmallBodyMax - 2, 'x');
    EXPECT_EQ(200, HttpExchange(s.port, PostHead("/api/small", kWebSmallBodyMax) + "a=" + fits).status);

    // Past the process-wide budget: 503, and the reservation is given back.
    const long long old = SetWebBodyBudget(100000);
    const std::string body = "a=" + std::string(200000, 'y');
    nv_http_reply_t busy = HttpExchange(s.port, PostHead("/api/upload", static_cast<long long>(body.size())) + body);
    SetWebBodyBudget(old);
    EXPECT_EQ(503, busy.status);
    EXPECT_EQ("{\"ok\":false,\"error\":\"busy\",\"message\":\"Nothing was done: the server is reading too many "
              "request bodies at once to take this one. Try again in a moment.\"}",
              busy.body);
    EXPECT_EQ(200, HttpExchange(s.port, PostHead("/api/upload", static_cast<long long>(body.size())) + body).status);
    // Every reservation is given back once the requests have ended.
    for (int i = 0; i < 100 && WebBodyBuffered() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, WebBodyBuffered());
  });
}

TEST(ConsoleConnections, IdleConnectionsFromOneAddressLeaveWorkersForOthers) {
  RunIsolated([] {
    // The console's own worker count and share; only the request time-out is
    // long, so that the idle connections would hold their workers that long.
    nv_web_limits_t limits;
    limits.requestTimeoutMs = 30000;
    ASSERT_EQ(256, limits.workers);
    ASSERT_EQ(32, limits.perAddress);
    nv_form_server_t s(limits);
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
      const int fd = LoopbackConnect(s.port, "127.0.0.2");
      ASSERT_GE(fd, 0) << i;
      idle.push_back(fd);
    }
    // Once half the workers are busy, the address is cut back to its share:
    // at least the 72 connections beyond half the workers are shut. Waited
    // for by the count (outer limit 120 s), never by a clock.
    const long long excess = 200 - limits.workers / 2;
    for (int i = 0; i < 12000 && s.server.ConnectionCap().Refused() < excess; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(s.server.ConnectionCap().Refused(), excess);
    // Another address is served while the idle ones are still open (how
    // quickly is measured by bench_web).
    nv_http_reply_t r = HttpExchange(s.port, "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(200, r.status);
    for (int fd : idle) close(fd);
    std::lock_guard<std::mutex> lock(nv_form_server_t::mu);
    bool counted = false;
    for (const std::string& l : nv_form_server_t::lines) {
      counted |= l.rfind("web server: [client 127.0.0.2] connection refused:", 0) == 0;
    }
    EXPECT_TRUE(counted);
  });
}

// The service's own worker count (sized from the share) keeps the same
// promise: one address's idle connections leave /login answering. Past 256
// workers' worth of share, or with no share, the count is 256.
TEST(ConsoleConnections, TheWorkersSizedFromTheShareLeaveWorkersForOthers) {
  EXPECT_EQ(128, WebWorkersForShare(32));
  EXPECT_EQ(16, WebWorkersForShare(1));
  EXPECT_EQ(256, WebWorkersForShare(100000));
  EXPECT_EQ(256, WebWorkersForShare(0));
  RunIsolated([] {
    nv_web_limits_t limits;
    limits.requestTimeoutMs = 30000;
    limits.workers = WebWorkersForShare(limits.perAddress);
    nv_form_server_t s(limits);
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
      const int fd = LoopbackConnect(s.port, "127.0.0.2");
      ASSERT_GE(fd, 0) << i;
      idle.push_back(fd);
    }
    const long long excess = 200 - limits.workers / 2;
    for (int i = 0; i < 12000 && s.server.ConnectionCap().Refused() < excess; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(s.server.ConnectionCap().Refused(), excess);
    nv_http_reply_t r = HttpExchange(s.port, "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(200, r.status);
    for (int fd : idle) close(fd);
  });
}

struct nv_shell_t {
  int exitCode = -1;
  std::string out;
};

nv_shell_t Shell(const std::string& cmd) {
  nv_shell_t r;
  FILE* p = popen(("(" + cmd + ") 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class HelloTls : public CWGUIModelViewController {
 public:
  int ProcessInput(CWebRequest* rq) override { return rq->SendJson("{\"ok\":true}", 11); }
};

// Both start paths with an RSA certificate (so that suites without ECDHE
// could be chosen if they were offered).
TEST(ConsoleTls, BothStartPathsOfferOnlyEcdheAeadSuitesAndSendHsts) {
  char tmpl[] = "/tmp/nv-web-suites-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl, pem = dir + "/both.pem";
  nv_shell_t gen = Shell("timeout 60 openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " +
                         dir + "/key.pem -out " + dir + "/cert.pem && cat " + dir + "/cert.pem " + dir +
                         "/key.pem > " + pem);
  ASSERT_EQ(0, gen.exitCode) << gen.out;
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in-memory start" : "PEM reader start");
    HelloTls hello;
    CWebServer server;
    ASSERT_EQ(0, server.ListeningPortsText("127.0.0.1", 0, true));
    ASSERT_EQ(0, server.SetCertificatePath(pem.c_str()));
    server.SetInMemoryTls(inMemory);
    ASSERT_EQ(0, server.Start());
    mg_server_port sp[2];
    ASSERT_GE(mg_get_server_ports(server.Context(), 2, sp), 1);
    server.AddHandler("/login", &hello, {WebRouteClass::kPublic, kWebRead, 0, kWebSmallBodyMax});
    const std::string client = "timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(sp[0].port);
    const struct {
      const char* cipher;
      bool accepted;
    } suites[] = {
        {"ECDHE-RSA-AES128-GCM-SHA256", true}, {"ECDHE-RSA-AES256-GCM-SHA384", true},
        {"ECDHE-RSA-CHACHA20-POLY1305", true}, {"AES128-GCM-SHA256", false},
        {"AES256-SHA", false},                 {"ECDHE-RSA-AES128-SHA", false},
        {"ECDHE-RSA-AES256-SHA384", false},    {"DHE-RSA-AES128-GCM-SHA256", false},
    };
    for (const auto& s : suites) {
      nv_shell_t r = Shell(client + " -tls1_2 -cipher " + s.cipher + " -brief </dev/null");
      EXPECT_EQ(s.accepted, r.out.find(std::string("Ciphersuite: ") + s.cipher) != std::string::npos)
          << s.cipher << "\n" << r.out;
    }
    nv_shell_t tls13 = Shell(client + " -tls1_3 -brief </dev/null");
    EXPECT_NE(std::string::npos, tls13.out.find("TLSv1.3")) << tls13.out;
    nv_shell_t get = Shell("printf 'GET /login HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n' | " + client +
                           " -quiet -ign_eof");
    EXPECT_NE(std::string::npos, get.out.find("Strict-Transport-Security: max-age=31536000\r\n")) << get.out;
    EXPECT_NE(std::string::npos, get.out.find("X-Frame-Options: DENY\r\n")) << get.out;
    server.Stop();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
