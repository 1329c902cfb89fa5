// The "http" collector against nginx on 127.0.0.1 (HTTP, HTTPS with the
// test CA, a wrong-name and an unknown-CA server, client certificates) and
// against a scripted server for answers nginx does not give.
#include "collectors/net/http/http_collector.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "collectors/net/http/http_auth.h"
#include "poll/collect/collect_job.h"
#include "poll/collect/nv_reading.h"
#include "tests/collectors/net/http/test_peers.h"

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

}  // namespace
