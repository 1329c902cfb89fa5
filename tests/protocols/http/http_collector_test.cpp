// The "http" collector against nginx on 127.0.0.1 (HTTP, HTTPS with the
// test CA, a wrong-name and an unknown-CA server, client certificates) and
// against a scripted server for answers nginx does not give.
#include "protocols/http/http_collector.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/nv_reading.h"
#include "protocols/http/http_auth.h"
#include "tests/protocols/http/test_peers.h"

namespace {

class HttpCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1);
    CNginxFixture::Get();
  }
  void SetUp() override {
    if (!CNginxFixture::Get().ok) {
      if (NginxRequired()) FAIL() << "nginx did not start";
      GTEST_SKIP() << "nginx did not start (install nginx-light)";
    }
    AuthTokenCacheClear();
  }
  const CNginxFixture& Nginx() { return CNginxFixture::Get(); }

  // Runs the collector: its result, and the readings in *out.
  int Collect(const std::string& cfg, std::vector<nv_reading_t>* out, const std::string& key = "",
              const std::string& secret = "", const std::string& meta = "") {
    CollectJob job;
    job.method = "http";
    job.address = "127.0.0.1";
    job.cfg = cfg;
    job.cloud_key = key;
    job.cloud_secret = secret;
    job.cloud_meta = meta;
    out->clear();
    int timeout = 3000;
    return CollectHttp(&timeout, job, out);
  }
  // The single value, or -1000 when the collector failed.
  double Value(const std::string& cfg, const std::string& key = "", const std::string& secret = "",
               const std::string& meta = "") {
    std::vector<nv_reading_t> out;
    if (Collect(cfg, &out, key, secret, meta) != 0 || out.size() != 1) return -1000;
    return out[0].value;
  }
  std::string Http(const std::string& rest) { return "port=" + std::to_string(Nginx().http) + ";" + rest; }
  std::string Https(int port, const std::string& rest) {
    return "tls=1;host=localhost;port=" + std::to_string(port) + ";" + rest;
  }
};

TEST_F(HttpCollectorTest, StatusUpAndLatencyOverPlainHttp) {
  EXPECT_EQ(Value(Http("path=/index.html")), 200);
  EXPECT_EQ(Value(Http("path=/missing")), 404);
  EXPECT_EQ(Value(Http("metric=unknown;path=/moved")), 302);
  EXPECT_EQ(Value(Http("metric=up;path=/moved")), 1);
  EXPECT_EQ(Value(Http("metric=up;path=/missing")), 0);
  EXPECT_EQ(Value(Http("metric=up;path=/missing;expect=404")), 1);
  EXPECT_EQ(Value(Http("metric=up;path=/index.html;match=OK")), 1);
  EXPECT_EQ(Value(Http("metric=up;path=/index.html;match=absent")), 0);
  EXPECT_GT(Value(Http("metric=latency;path=/index.html")), 0);
  EXPECT_EQ(Value(Http("metric=security_headers;path=/secure")), 3);
  EXPECT_EQ(Value(Http("metric=security_headers;path=/index.html")), 0);
}

TEST_F(HttpCollectorTest, JsonAndTextMetricsReadTheBody) {
  EXPECT_EQ(Value(Http("metric=json;path=/status.json;jsonpath=v")), 12);
  EXPECT_EQ(Value(Http("metric=json;path=/status.json;jsonpath=state;map=green:1,red:0")), 1);
  EXPECT_EQ(Value(Http("metric=json;path=/status.json;jsonpath=state;by=name")), -1000);
  EXPECT_EQ(Value(Http("metric=json;path=/status.json;jsonpath=nothing")), -1000);
  EXPECT_EQ(Value(Http("metric=json_reduce;path=/status.json;jsonpath=a[*]")), 4);
  EXPECT_EQ(Value(Http("metric=json_reduce;path=/status.json;jsonpath=a[*];reduce=max")), 3);
  EXPECT_EQ(Value(Http("metric=json_count;path=/status.json;jsonpath=items")), 4);
  EXPECT_EQ(Value(Http("metric=json_count;path=/index.html;jsonpath=items")), 0);
  EXPECT_EQ(Value(Http("metric=text;path=/metrics.txt;find=load")), 0.5);
  EXPECT_EQ(Value(Http("metric=text;path=/metrics.txt;find=node_load1")), 0.52);

  std::vector<nv_reading_t> out;
  ASSERT_EQ(Collect(Http("metric=json;path=/status.json;jsonpath=items[*].v;by=name"), &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].instance, "a");
  EXPECT_EQ(out[0].label, "a");
  ASSERT_EQ(Collect(Http("metric=text;path=/metrics.txt;find=api_requests_total;by=code"), &out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].instance, "500");
  EXPECT_EQ(out[1].value, 2);
}

TEST_F(HttpCollectorTest, ChunkedAnswersAreDecodedBeforeTheBodyIsRead) {
  EXPECT_EQ(Value(Http("metric=json;path=/chunked.shtml;jsonpath=n")), 42);
  EXPECT_EQ(Value(Http("metric=json_count;path=/chunked.shtml;jsonpath=list")), 3);
  EXPECT_EQ(Value(Http("metric=up;path=/chunked.shtml;match=42")), 1);
  EXPECT_EQ(Value(Http("path=/chunked.shtml")), 200);
}

TEST_F(HttpCollectorTest, BadSettingsFailBeforeTheNetwork) {
  std::vector<nv_reading_t> out;
  EXPECT_EQ(Collect("metric=json", &out), -1);
  EXPECT_EQ(Collect("metric=json_reduce", &out), -1);
  EXPECT_EQ(Collect("metric=text", &out), -1);
  CollectJob job;
  job.method = "tcp";
  job.address = "127.0.0.1";
  EXPECT_EQ(CollectHttp(nullptr, job, &out), -1);
  job.method = "http";
  job.address = "";
  EXPECT_EQ(CollectHttp(nullptr, job, &out), -1);
  EXPECT_EQ(CollectHttp(nullptr, job, nullptr), -1);
}

TEST_F(HttpCollectorTest, RefusedPortIsDownForUpAndNoReadingOtherwise) {
  int closed = FreeLocalPort();
  EXPECT_EQ(Value("metric=up;port=" + std::to_string(closed)), 0);
  EXPECT_EQ(Value("metric=latency;port=" + std::to_string(closed)), -1000);
}

TEST_F(HttpCollectorTest, CredentialsAuthenticateTheRequest) {
  EXPECT_EQ(Value(Http("path=/basic/")), 401);
  EXPECT_EQ(Value(Http("path=/basic/"), "u", "pw", R"({"kind":"basic"})"), 200);
  EXPECT_EQ(Value(Http("path=/basic/"), "u", "wrong", R"({"kind":"basic"})"), 401);
  EXPECT_EQ(Value(Http("path=/bearer"), "", "tok1", ""), 200);
  // An Authorization header option wins over the credential.
  EXPECT_EQ(Value(Http("path=/bearer;header=authorization: Bearer nope"), "", "tok1", ""), 401);
  EXPECT_EQ(Value(Http("path=/bearer;header=X-Api-Key: k"), "", "tok1", ""), 200);
}

TEST_F(HttpCollectorTest, HttpsWithoutSecretReachesAnyCertificate) {
  EXPECT_EQ(Value(Https(Nginx().https, "path=/index.html")), 200);
  EXPECT_EQ(Value(Https(Nginx().stranger, "path=/index.html")), 200);
  EXPECT_EQ(Value(Https(Nginx().wrongName, "path=/index.html")), 200);
  double days = Value(Https(Nginx().https, "metric=cert_days"));
  EXPECT_GT(days, 1.9);
  EXPECT_LE(days, 2.0);
}

TEST_F(HttpCollectorTest, ASecretGoesOnlyToAVerifiedServer) {
  const std::string meta = R"({"kind":"basic"})";
  EXPECT_EQ(Value(Https(Nginx().https, "path=/index.html"), "u", "pw", meta), 200);
  EXPECT_EQ(Value(Https(Nginx().wrongName, "path=/index.html"), "u", "pw", meta), -1000);
  EXPECT_EQ(Value(Https(Nginx().stranger, "path=/index.html"), "u", "pw", meta), -1000);
  EXPECT_EQ(Value(Https(Nginx().stranger, "metric=up;path=/index.html"), "u", "pw", meta), 0);
  EXPECT_EQ(Value(Https(Nginx().stranger, "path=/index.html"), "u", "pw", R"({"kind":"basic","tls_verify":"0"})"), 200);
}

TEST_F(HttpCollectorTest, AnEmptyHostSettingChecksTheDialledAddress) {
  const std::string meta = R"({"kind":"basic"})";
  const auto cfg = [](int port) { return "tls=1;host=;path=/index.html;port=" + std::to_string(port); };
  EXPECT_EQ(Value(cfg(Nginx().https), "u", "pw", meta), 200) << "the test certificate names 127.0.0.1";
  EXPECT_EQ(Value(cfg(Nginx().wrongName), "u", "pw", meta), -1000) << "no name check skipped for an empty host";
  EXPECT_EQ(Value(cfg(Nginx().stranger), "u", "pw", meta), -1000);
}

TEST_F(HttpCollectorTest, TokenAndLoginEndpointsGetTheSecretOnlyWhenTheirChainAndNameCheckOut) {
  const auto url = [](int port, const char* path) {
    return "https://localhost:" + std::to_string(port) + path;
  };
  const struct {
    int port;
    const char* extra;
    bool given;
  } cases[] = {
      {Nginx().https, "", true},
      {Nginx().wrongName, "", false},
      {Nginx().stranger, "", false},
      {Nginx().stranger, R"(,"tls_verify":"0")", true},
  };
  for (const auto& c : cases) {
    AuthTokenCacheClear();
    CollectJob job;
    job.cloud_key = "app";
    job.cloud_secret = "s3cret";
    job.cloud_meta = R"({"kind":"oauth2","token_url":")" + url(c.port, "/token") + "\"" + c.extra + "}";
    // Refused, the handshake says why there is no token.
    const auto refused = [&](const char* endpoint) {
      return c.given ? std::string()
                     : std::string("TLS handshake failed with the ") + endpoint + " endpoint at localhost (TCP port " +
                           std::to_string(c.port) +
                           "): the server's certificate chain or name did not check out, or it speaks no TLS";
    };
    std::string why;
    EXPECT_EQ(ApplyHttpAuth(job, &why), c.given ? "Authorization: Bearer tls1" : "") << job.cloud_meta;
    EXPECT_EQ(refused("token"), why);
    job.cloud_meta = R"({"kind":"session","inject_header":"X-Session","token_url":")" + url(c.port, "/login") +
                     "\"" + c.extra + "}";
    EXPECT_EQ(ApplyHttpAuth(job, &why), c.given ? "X-Session: sess9" : "") << job.cloud_meta;
    EXPECT_EQ(refused("login"), why);
  }
}

TEST(HttpCollectorTls, WeakCipherAndLowestVersionThroughTheCollector) {
  const struct {
    std::vector<std::string> server;
    const char* metric;
    double value;
  } cases[] = {
      {{"-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"}, "weak_cipher", 1},
      {{"-tls1_2", "-cipher", "DEFAULT:@SECLEVEL=0"}, "weak_cipher", 0},
      {{"-cipher", "DEFAULT:@SECLEVEL=0"}, "tls_min_version", 10},
      {{"-tls1_2", "-cipher", "DEFAULT:@SECLEVEL=0"}, "tls_min_version", 12},
  };
  for (const auto& c : cases) {
    COpenSslServer server(c.server);
    ASSERT_TRUE(server.ok);
    CollectJob job;
    job.method = "http";
    job.address = "127.0.0.1";
    job.cfg = std::string("metric=") + c.metric + ";port=" + std::to_string(server.port);
    std::vector<nv_reading_t> out;
    int timeout = 3000;
    ASSERT_EQ(CollectHttp(&timeout, job, &out), 0) << job.cfg;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].value, c.value) << job.cfg << " " << c.server[0];
  }
  // Nothing answers: no reading, not a figure.
  CollectJob job;
  job.method = "http";
  job.address = "127.0.0.1";
  job.cfg = "metric=tls_min_version;port=" + std::to_string(FreeLocalPort());
  std::vector<nv_reading_t> out;
  int timeout = 500;
  EXPECT_EQ(CollectHttp(&timeout, job, &out), -1);
}

TEST_F(HttpCollectorTest, ClientCertificateOpensTheDemandingServer) {
  const CTestCerts& c = CTestCerts::Get();
  std::string cert = ReadFileText(c.File("client.pem")), key = ReadFileText(c.File("client.key"));
  std::string other = ReadFileText(c.File("other.key"));
  const std::string meta = R"({"kind":"cert"})";
  EXPECT_EQ(Value(Https(Nginx().clientCert, "path=/index.html")), 400);
  EXPECT_EQ(Value(Https(Nginx().clientCert, "path=/index.html"), cert, key, meta), 200);
  EXPECT_EQ(Value(Https(Nginx().clientCert, "path=/index.html"), cert, other, meta), -1000);
  EXPECT_EQ(Value(Https(Nginx().clientCert, "path=/index.html"), cert, "", meta), -1000);
}

TEST(HttpCollectorScripted, StatusLineSplitAcrossSegmentsIsStillRead) {
  CScriptedServer server([](const std::string&) {
    return std::vector<std::string>{"HTTP/1.1 2", "03 Partial\r\nContent-Length: 0\r\n\r\n"};
  });
  CollectJob job;
  job.method = "http";
  job.address = "127.0.0.1";
  job.cfg = "port=" + std::to_string(server.port);
  std::vector<nv_reading_t> out;
  ASSERT_EQ(CollectHttp(nullptr, job, &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].value, 203);
  ASSERT_EQ(server.Count(), 1);
  std::string req = server.Requests()[0];
  EXPECT_EQ(req.rfind("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0), 0u) << req;
}

TEST(HttpCollectorScripted, HostSettingNamesTheHostLineButTheAddressIsDialled) {
  CScriptedServer server([](const std::string&) { return std::vector<std::string>{"HTTP/1.0 200 OK\r\n\r\n"}; });
  CollectJob job;
  job.method = "http";
  job.address = "127.0.0.1";
  job.cfg = "host=device.example;path=/p?q=1;port=" + std::to_string(server.port);
  std::vector<nv_reading_t> out;
  ASSERT_EQ(CollectHttp(nullptr, job, &out), 0);
  ASSERT_EQ(server.Count(), 1);
  EXPECT_NE(server.Requests()[0].find("GET /p?q=1 HTTP/1.1\r\nHost: device.example\r\n"), std::string::npos);
}

// Answers a status line and then one body byte every 100 ms for 20 s, until
// the client goes away; says how many body bytes went out.
class CTrickleServer {
 public:
  CTrickleServer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 4) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~CTrickleServer() {
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  int port = 0;
  std::atomic<int> sent{0};
  std::atomic<bool> clientLeft{false};

 private:
  void Run() {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return;
    const int c = accept(listen_, nullptr, nullptr);
    if (c < 0) return;
    char buf[2048];
    recv(c, buf, sizeof buf, 0);
    const char head[] = "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n";
    send(c, head, sizeof head - 1, MSG_NOSIGNAL);
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (send(c, "x", 1, MSG_NOSIGNAL) != 1) {
        clientLeft.store(true);
        break;
      }
      ++sent;
    }
    close(c);
  }
  int listen_ = -1;
  std::thread thread_;
};

TEST(HttpCollectorScripted, ATricklingServerIsCutAtTheSensorsBudget) {
  CTrickleServer server;
  ASSERT_GT(server.port, 0);
  CollectJob job;
  job.method = "http";
  job.address = "127.0.0.1";
  job.cfg = "metric=text;find=y;port=" + std::to_string(server.port);
  std::vector<nv_reading_t> out;
  int timeout = 5000;
  BeginCollectContext(nullptr, CollectNowMs() + 1000, 1000);
  CollectHttp(&timeout, job, &out);
  EndCollectContext();
  // Ended by the collector, long before the 200 bytes of the answer.
  for (int i = 0; i < 30000 && !server.clientLeft.load() && server.sent.load() < 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(server.clientLeft.load()) << server.sent.load() << " byte(s) read one by one";
  EXPECT_LT(server.sent.load(), 200);
}

}  // namespace
