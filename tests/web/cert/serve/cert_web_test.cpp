// Web certificate loading and the served certificate: the web server's
// messages, the install into a TLS context, and a real TLS handshake from
// the openssl client against the installed certificate on loopback.
#include "web/cert/serve/cert_web.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "tests/web/cert/cert_fixture.h"
#include "web/cert/serve/cert_install.h"
#include "web/cert/serve/cert_served.h"

namespace {

struct nv_recorded_sink_t : ICertMessageSink {
  std::vector<std::pair<int, std::string>> messages;
  void CertMessage(int code, const std::string& text) override { messages.emplace_back(code, text); }
};

class CertWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.MakeKey("root.key", "ec256");
    fx.MakeKey("leaf.key", "rsa2048");
    CCertFixture::nv_mint_t m;
    m.ca = true;
    m.cn = "Web Root";
    m.keyFile = fx.Path("root.key");
    fx.Mint("root.pem", m);
    CCertFixture::nv_mint_t leaf;
    leaf.keyFile = fx.Path("leaf.key");
    leaf.issuerCert = fx.Path("root.pem");
    leaf.issuerKey = fx.Path("root.key");
    leaf.san = "DNS:localhost,IP:127.0.0.1";
    fx.Mint("leaf.pem", leaf);
  }
  CCertFixture fx;
};

TEST_F(CertWebTest, LoaderReportsSummaryWarningsAndFailureWithTheirCodes) {
  fx.Run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -passout pass:secret -out web.pfx");
  nv_web_cert_settings_t s;
  s.certPath = fx.Path("web.pfx");
  s.password = "secret";
  nv_recorded_sink_t sink;
  auto bundle = LoadWebCertificate(s, sink);
  ASSERT_TRUE(bundle);
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(sink.messages[0].first, kCertMessageInfo);
  EXPECT_EQ(sink.messages[0].second.rfind("HTTPS certificate loaded: CN=test.example; issuer CN=Web Root;", 0), 0u)
      << sink.messages[0].second;
  EXPECT_EQ(sink.messages[1].first, kCertMessageWarning);
  EXPECT_EQ(sink.messages[1].second.rfind("HTTPS certificate warning: the issuer of \"CN=Web Root\" was not found", 0),
            0u)
      << sink.messages[1].second;

  s.password = "wrong";
  sink.messages.clear();
  EXPECT_FALSE(LoadWebCertificate(s, sink));
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0].first, kCertMessageFailure);
  EXPECT_EQ(sink.messages[0].second,
            "HTTPS certificate could not be loaded: " + fx.Path("web.pfx") + ": the password or passphrase is wrong");
}

TEST_F(CertWebTest, InstallRefusesMissingOrMismatchedMaterial) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  std::string error;
  EXPECT_EQ(InstallCertIntoSslCtx(ctx.get(), nullptr, error), 1);
  EXPECT_EQ(error, "no certificate is loaded");

  nv_web_cert_settings_t s;
  s.certPath = fx.Path("leaf.pem");
  s.keyPath = fx.Path("leaf.key");
  nv_recorded_sink_t sink;
  auto bundle = LoadWebCertificate(s, sink);
  ASSERT_TRUE(bundle);
  auto other = LoadWebCertificate(nv_web_cert_settings_t{fx.Path("root.pem"), fx.Path("root.key")}, sink);
  ASSERT_TRUE(other);
  std::swap(bundle->key, other->key);
  EXPECT_EQ(InstallCertIntoSslCtx(ctx.get(), bundle.get(), error), 1);
  EXPECT_EQ(error, "the certificate and the private key do not match");
}

// A loopback TLS server over one context, answering handshakes until
// stopped.
class CTlsLoopbackServer {
 public:
  explicit CTlsLoopbackServer(SSL_CTX* ctx) : m_ctx(ctx) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(m_fd, 8), 0);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~CTlsLoopbackServer() {
    m_stop = true;
    m_thread.join();
    close(m_fd);
  }
  int Port() const { return m_port; }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      SSL* ssl = SSL_new(m_ctx);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
      SSL_free(ssl);
      close(c);
    }
  }
  SSL_CTX* m_ctx;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST_F(CertWebTest, InstalledCertificateServesTls12AndRefusesTls11) {
  // A chain file with the root: the handshake must present the leaf and
  // verify against the root the client trusts.
  fx.Run("openssl pkcs12 -export -legacy -in leaf.pem -inkey leaf.key -passout pass:secret -out web.pfx");
  nv_web_cert_settings_t s;
  s.certPath = fx.Path("web.pfx");
  s.password = "secret";
  s.chainPath = fx.Path("root.pem");
  nv_recorded_sink_t sink;
  auto bundle = LoadWebCertificate(s, sink);
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->chain.empty());  // the root is never sent

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  // Start from a context that would speak anything (the system's defaults
  // may already forbid old protocols), so the floor proven is the install's.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  SSL_CTX_set_security_level(ctx.get(), 0);
  std::string error;
  ASSERT_EQ(InstallCertIntoSslCtx(ctx.get(), bundle.get(), error), 0) << error;
  CTlsLoopbackServer server(ctx.get());
  std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(server.Port()) +
                        " -servername localhost -CAfile root.pem -verify_return_error </dev/null";

  int status = -1;
  std::string out = fx.Run(connect + " -tls1_2", true, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Protocol  : TLSv1.2"), std::string::npos) << out;
  EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
  EXPECT_NE(out.find("ECDHE-RSA-AES256-GCM-SHA384"), std::string::npos) << out;

  // The client is allowed every old protocol and cipher, so only the
  // server's floor can refuse.
  out = fx.Run(connect + " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0'", true, &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("no peer certificate available"), std::string::npos) << out;
  EXPECT_NE(out.find("Cipher is (NONE)"), std::string::npos) << out;
}

TEST(CertServedTest, RecordStartsEmptyAndIsCopiedWhole) {
  nv_served_cert_t rec;
  rec.servedPath = "x";
  rec.lines.push_back("line");
  rec.notAfter = 5;
  ServedCertInit(rec);
  EXPECT_TRUE(rec.servedPath.empty());
  EXPECT_TRUE(rec.lines.empty());
  EXPECT_EQ(rec.notAfter, 0);
  rec.commonName = "web";
  rec.byLoader = 1;
  ServedCertSet(rec);
  nv_served_cert_t copy = ServedCertGet();
  EXPECT_EQ(copy.commonName, "web");
  EXPECT_EQ(copy.byLoader, 1);
  ServedCertDestroy(rec);
  EXPECT_TRUE(rec.commonName.empty());
}

}  // namespace
