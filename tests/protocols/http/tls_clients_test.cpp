// The TLS clients against real servers on 127.0.0.1: the probe connection
// (SNI, versions, reads), the exchange and the socket request (certificate
// checks, caps), and the TLS probes against openssl s_server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "protocols/http/http_exchange.h"
#include "protocols/http/http_request_text.h"
#include "protocols/http/conn/probe_conn.h"
#include "protocols/http/socket_http_request.h"
#include "protocols/http/conn/tls_client_context.h"
#include "protocols/http/tls_probes.h"
#include "tests/protocols/http/test_peers.h"

namespace {

// One TLS connection served on a thread: records the SNI name, sends
// "hello", then echoes what it reads until the client closes.
class COneTlsServer {
 public:
  COneTlsServer() {
    const CTestCerts& c = CTestCerts::Get();
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, c.File("server.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, c.File("server.key").c_str(), SSL_FILETYPE_PEM);
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    listen(listen_, 1);
    thread_ = std::thread([this] {
      int s = accept(listen_, nullptr, nullptr);
      if (s < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, s);
      if (SSL_accept(ssl) == 1) {
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        sni = name ? name : "";
        SSL_write(ssl, "hello", 5);
        char buf[512];
        int n;
        while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) SSL_write(ssl, buf, n);
      }
      SSL_free(ssl);
      close(s);
    });
  }
  ~COneTlsServer() {
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  int port = 0;
  std::string sni = "<none>";

 private:
  SSL_CTX* ctx_;
  int listen_;
  std::thread thread_;
};

TEST(ProbeConnTls, SniFollowsTheHostAndReadsAreExact) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    std::string sni;
    {
      COneTlsServer server;
      ProbeConn c;
      ASSERT_TRUE(c.Connect(host, server.port, true, 2000)) << host;
      uint8_t hello[5];
      ASSERT_TRUE(c.ReadExact(hello, 5));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(hello), 5), "hello");
      ASSERT_TRUE(c.Send({'p', 'i', 'n', 'g'}));
      char buf[512];
      EXPECT_EQ(c.Recv(buf), 4);
      c.Close();
      EXPECT_EQ(c.socket, -1);
      EXPECT_EQ(c.ssl, nullptr);
      EXPECT_EQ(c.ctx, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sni = server.sni;
    }
    EXPECT_EQ(sni, std::string(host) == "localhost" ? "localhost" : "") << host;
  }
}

TEST(ProbeConnTls, OldOnlyServerFailsAndSelfSignedIsAccepted) {
  COpenSslServer old({"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"});
  ASSERT_TRUE(old.ok);
  ProbeConn c;
  EXPECT_FALSE(c.Connect("127.0.0.1", old.port, true, 2000));
  EXPECT_GE(c.socket, 0);  // kept until Close
  EXPECT_NE(c.ssl, nullptr);
  const CTestCerts& certs = CTestCerts::Get();
  COpenSslServer self({"-cert", certs.File("stranger.pem"), "-key", certs.File("stranger.key")});
  ASSERT_TRUE(self.ok);
  ProbeConn d;
  EXPECT_TRUE(d.Connect("127.0.0.1", self.port, true, 2000));
}

TEST(ProbeConnTls, ASecretGoesOnlyToAServerWhoseChainAndNameCheckOut) {
  setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1);
  const CTestCerts& certs = CTestCerts::Get();
  COpenSslServer good({"-cert", certs.File("server.pem"), "-key", certs.File("server.key")});
  COpenSslServer wrongName({"-cert", certs.File("other.pem"), "-key", certs.File("other.key")});
  COpenSslServer stranger({"-cert", certs.File("stranger.pem"), "-key", certs.File("stranger.key")});
  ASSERT_TRUE(good.ok && wrongName.ok && stranger.ok);
  ProbeConnTrust secret;
  secret.secret = true;
  ProbeConnTrust unchecked = secret;
  unchecked.allow_unverified = true;
  const struct {
    const char* host;
    int port;
    ProbeConnTrust trust;
    bool connects;
  } cases[] = {
      {"127.0.0.1", good.port, secret, true},
      {"localhost", good.port, secret, true},
      {"127.0.0.1", wrongName.port, secret, false},
      {"127.0.0.1", stranger.port, secret, false},
      {"127.0.0.1", stranger.port, unchecked, true},
      {"127.0.0.1", stranger.port, ProbeConnTrust(), true},  // nothing secret: not judged
  };
  for (const auto& c : cases) {
    ProbeConn conn;
    EXPECT_EQ(conn.Connect(c.host, c.port, true, 3000, c.trust), c.connects)
        << c.host << ":" << c.port << " secret " << c.trust.secret;
  }
}

TEST(ProbeConnPlain, RecvTimesOutOrReturnsTheCount) {
  CScriptedServer quiet([](const std::string&) { return std::vector<std::string>{}; });
  ProbeConn c;
  ASSERT_TRUE(c.Connect("127.0.0.1", quiet.port, false, 300));
  char buf[512];
  EXPECT_EQ(c.Recv(buf), -1);
  c.Close();
  CScriptedServer talker([](const std::string&) { return std::vector<std::string>{"abc"}; });
  ProbeConn d;
  ASSERT_TRUE(d.Connect("127.0.0.1", talker.port, false, 3000));
  ASSERT_TRUE(d.Send({'G', 'O', '\r', '\n', '\r', '\n'}));
  EXPECT_EQ(d.Recv(buf), 3);
  ProbeConn e;
  EXPECT_FALSE(e.Connect("127.0.0.1", FreeLocalPort(), false, 300));
}

class TlsClientsNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1); }
  void SetUp() override {
    if (!CNginxFixture::Get().ok) {
      if (NginxRequired()) FAIL() << "nginx did not start";
      GTEST_SKIP() << "nginx did not start (install nginx-light)";
    }
  }
};

TEST_F(TlsClientsNginx, ExchangeChecksCertificatesOnlyWhenAsked) {
  const CNginxFixture& n = CNginxFixture::Get();
  std::string req, resp;
  BuildHttpGetRequest("localhost", "/index.html", &req, "");
  EXPECT_EQ(HttpExchange("127.0.0.1", n.https, true, "localhost", req, 2000, 65536, &resp, true), 200);
  EXPECT_NE(resp.find("hello OK"), std::string::npos);
  EXPECT_EQ(HttpExchange("127.0.0.1", n.stranger, true, "localhost", req, 2000, 65536, &resp, false), 200);
  EXPECT_EQ(HttpExchange("127.0.0.1", n.stranger, true, "localhost", req, 2000, 65536, &resp, true), -1);
  EXPECT_EQ(HttpExchange("127.0.0.1", n.wrongName, true, "localhost", req, 2000, 65536, &resp, true), -1);
  EXPECT_TRUE(resp.empty());
  EXPECT_EQ(HttpExchange("127.0.0.1", n.http, false, "localhost", req, 2000, 0, &resp), -1);
  EXPECT_EQ(HttpExchange("127.0.0.1", n.http, false, "localhost", req, 2000, 65536, &resp), 200);
  EXPECT_EQ(HttpExchange("127.0.0.1", n.http, false, "localhost", req, 2000, 65536, nullptr), -1);
}

TEST_F(TlsClientsNginx, SocketRequestVerifiesAndDecodesTheBody) {
  const CNginxFixture& n = CNginxFixture::Get();
  int status = 0;
  std::string body;
  ASSERT_TRUE(SocketHttpRequest("localhost", n.https, true, 2000, "GET", "/status.json", {{"Accept", "*/*"}}, "",
                                &status, &body));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body.rfind("{\"state\":\"green\"", 0), 0u);
  ASSERT_TRUE(SocketHttpRequest("localhost", n.https, false, 2000, "GET", "/missing.json", {}, "", &status, &body));
  EXPECT_EQ(status, 404);
  EXPECT_FALSE(SocketHttpRequest("localhost", n.stranger, true, 2000, "GET", "/", {}, "", &status, &body));
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(SocketHttpRequest("localhost", n.stranger, false, 2000, "GET", "/", {}, "", &status, &body));
  EXPECT_FALSE(SocketHttpRequest("localhost", n.wrongName, true, 2000, "GET", "/", {}, "", &status, &body));
}

// The checks of both settings share one context each: run at once from
// many threads, each keeps its own verdict; and a verifying check reads the
// roots as they are now: another SSL_CERT_FILE, or the same file rewritten.
TEST_F(TlsClientsNginx, ChecksKeepTheirVerificationSettingAndTrustStore) {
  const CNginxFixture& n = CNginxFixture::Get();
  std::string req;
  BuildHttpGetRequest("localhost", "/index.html", &req, "");
  const auto status = [&](int port, bool verify) {
    std::string resp;
    // A generous limit: 64 handshakes from 8 threads on a busy machine; a
    // refused verification answers at once whatever it is.
    return HttpExchange("127.0.0.1", port, true, "localhost", req, 30000, 65536, &resp, verify);
  };
  const struct {
    int port;
    bool verify;
    int status;
  } mixed[] = {{n.https, true, 200}, {n.stranger, true, -1}, {n.stranger, false, 200}, {n.wrongName, true, -1}};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        const auto& c = mixed[(t + i) % 4];
        if (status(c.port, c.verify) != c.status) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());

  const CTestCerts& certs = CTestCerts::Get();
  const std::string roots = testing::TempDir() + "/tls-clients-roots.pem";
  const auto writeRoots = [&](const char* from) {
    std::ofstream(roots, std::ios::trunc) << ReadFileText(certs.File(from));
  };
  writeRoots("ca.pem");
  setenv("SSL_CERT_FILE", roots.c_str(), 1);
  EXPECT_EQ(200, status(n.https, true));
  writeRoots("stranger.pem");  // the same file, now without our CA
  EXPECT_EQ(-1, status(n.https, true));
  EXPECT_EQ(200, status(n.https, false));
  writeRoots("ca.pem");
  EXPECT_EQ(200, status(n.https, true));
  setenv("SSL_CERT_FILE", certs.File("stranger.pem").c_str(), 1);
  EXPECT_EQ(-1, status(n.https, true));
  setenv("SSL_CERT_FILE", certs.File("ca.pem").c_str(), 1);
  EXPECT_EQ(200, status(n.https, true));
  unlink(roots.c_str());
}

struct VersionCase {
  std::vector<std::string> options;
  int expected;
};

TEST(TlsProbes, LowestVersionNamesTheOldestAcceptedStep) {
  const VersionCase cases[] = {
      {{"-cipher", "DEFAULT:@SECLEVEL=0"}, 10},
      {{"-no_tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, 11},
      {{"-tls1_2", "-cipher", "DEFAULT:@SECLEVEL=0"}, 12},
  };
  for (const auto& c : cases) {
    COpenSslServer server(c.options);
    ASSERT_TRUE(server.ok);
    EXPECT_EQ(TlsLowestVersion("127.0.0.1", server.port, "", 2000), c.expected) << c.options[0];
  }
  int closed = FreeLocalPort();
  EXPECT_EQ(TlsLowestVersion("127.0.0.1", closed, "", 500), 0);
  EXPECT_EQ(WeakCipherProbe("127.0.0.1", closed, "", 500), -1);
}

TEST(TlsProbes, WeakCipherProbeTellsAcceptanceRefusalAndNoTls) {
  COpenSslServer weak({"-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"});
  ASSERT_TRUE(weak.ok);
  EXPECT_EQ(WeakCipherProbe("127.0.0.1", weak.port, "", 2000), 1);
  COpenSslServer strong({"-tls1_2", "-cipher", "DEFAULT:@SECLEVEL=0"});
  ASSERT_TRUE(strong.ok);
  EXPECT_EQ(WeakCipherProbe("127.0.0.1", strong.port, "", 2000), 0);
  CScriptedServer plain([](const std::string&) {
    return std::vector<std::string>{"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"};
  });
  EXPECT_EQ(WeakCipherProbe("127.0.0.1", plain.port, "", 2000), -1);
  EXPECT_EQ(TlsLowestVersion("127.0.0.1", plain.port, "", 2000), 0);
}

TEST(TlsProbes, CertificateDaysAndClientKeys) {
  ASN1_TIME* t = ASN1_TIME_adj(nullptr, time(nullptr), 1, 12 * 3600);
  double days = 0;
  ASSERT_TRUE(CertDaysLeft(t, &days));
  EXPECT_NEAR(days, 1.5, 0.001);
  ASN1_TIME_adj(t, time(nullptr), 0, -12 * 3600);
  ASSERT_TRUE(CertDaysLeft(t, &days));
  EXPECT_NEAR(days, -0.5, 0.001);
  ASN1_TIME_free(t);
  EXPECT_FALSE(CertDaysLeft(nullptr, &days));

  const CTestCerts& c = CTestCerts::Get();
  SslCtxPtr ctx = NewTlsClientContext(false);
  std::string cert = ReadFileText(c.File("client.pem"));
  EXPECT_TRUE(SslCtxUseClientCert(ctx.get(), cert, ReadFileText(c.File("client.key"))));
  SslCtxPtr ctx2 = NewTlsClientContext(false);
  EXPECT_FALSE(SslCtxUseClientCert(ctx2.get(), cert, ReadFileText(c.File("other.key"))));
  EXPECT_FALSE(SslCtxUseClientCert(ctx2.get(), "garbage", "garbage"));
}

TEST(TlsClientContext, IpLiteralsAreIPv4Only) {
  EXPECT_TRUE(IsIpLiteral("10.0.0.5"));
  EXPECT_FALSE(IsIpLiteral("::1"));
  EXPECT_FALSE(IsIpLiteral("host.example"));
  EXPECT_EQ(SniNameFor("10.0.0.5"), "");
  EXPECT_EQ(SniNameFor("::1"), "::1");
}

}  // namespace
