// The web start stages against a real server on a loopback port: the
// generated certificate is served (seen by openssl s_client), the status
// and install API answer over HTTPS (curl), a broken default certificate is
// replaced, an unusable configured certificate stops the service, and an
// in-memory start with a password leaves no copy of it behind.
#include "web/web_startup.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/web/cert/cert_fixture.h"
#include "platform/process/shared_memory.h"
#include "service/config/config.h"
#include "service/control/live_status.h"
#include "service/log/log.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/serve/cert_served_state.h"
#include "web/server/controller.h"
#include "web/server/web_log_filter.h"
#include "web/server/web_request.h"
#include "web/server/web_server.h"
#include "web/cert/panel/tls_api.h"
#include "web/cert/serve/web_cert_loader.h"

namespace fs = std::filesystem;

namespace {

// A loopback port nobody listens on right now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name[0] ? name : "norvane";
}

void Assign(CStringBuffer* b, const std::string& text) { b->Assign(text.data(), static_cast<int32_t>(text.size())); }

// Stands in for the signed-in console controller that owns the two URIs.
class CTlsTestController : public CWGUIModelViewController {
 public:
  explicit CTlsTestController(nv_tls_api_context_t context) : context_(std::move(context)) {}
  int ProcessInput(CWebRequest* request) override {
    if (std::string(request->Uri()) == "/api/tls/install") return TlsInstallApi(request, context_);
    return TlsStatusApi(request, context_);
  }

 private:
  nv_tls_api_context_t context_;
};

class WebStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fx_.Path("home");
    fs::create_directory(home_);
    log_ = fx_.Path("norvand.log");
    ASSERT_EQ(0, LogOpen(log_.c_str(), 0, 0));
    port_ = FreePort();
    config_.httpsport = static_cast<uint32_t>(port_);
    config_.httpport = 0;
    Assign(&config_.httpaddr, "127.0.0.1");
    // A name of its own per test: a process keeps its view of a name.
    static int serial = 0;
    https_.liveStatusName = "/nv-web-startup-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  }
  void TearDown() override {
    server_.Stop();
    CWebLogFilter::Instance().Stop();
    LogClose();
    SharedMemoryUnlink(https_.liveStatusName.c_str());
  }
  std::string Log() const { return fx_.Read("norvand.log"); }
  std::string Run(const std::string& command) const { return fx_.Run(command, true); }
  // Subject and validity of the certificate the server presents.
  std::string PresentedCertificate() const {
    return Run("timeout 60 openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
               " </dev/null 2>/dev/null | openssl x509 -noout -subject -enddate");
  }
  void StartAll() {
    WebCertificateStage(config_, home_, server_, https_);
    ASSERT_EQ(0, WebServerStage(server_, https_)) << Log();
    nv_tls_api_context_t context;
    context.dataHome = home_;
    context.mayInstall = true;
    context.filter = &CWebLogFilter::Instance();
    controller_ = std::make_unique<CTlsTestController>(context);
    server_.AddHandler("/api/tls/status", controller_.get(), {WebRouteClass::kPublic, 0xFFu, 0, kWebUploadBodyMax});
    server_.AddHandler("/api/tls/install", controller_.get(), {WebRouteClass::kPublic, 0xFFu, 0, kWebUploadBodyMax});
  }

  CCertFixture fx_;
  std::string home_, log_;
  int port_ = 0;
  CNVConfig config_;
  CWebServer server_;
  nv_https_start_t https_;
  std::unique_ptr<CTlsTestController> controller_;
};

TEST_F(WebStartupTest, EmptyDataHomeServesAGeneratedCertificateAndTheApiInstallsANewOne) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  const std::string def = DefaultCertPath(home_);
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("[web] TLS certificate GENERATED (self-signed) at " + def + " (")) << log;
  EXPECT_NE(std::string::npos, log.find("days left")) << log;
  EXPECT_NE(std::string::npos, log.find("[web] browsers will warn until a real certificate is installed")) << log;
  EXPECT_NE(std::string::npos, log.find("[web] the HTTPS certificate is self-signed")) << log;
  EXPECT_TRUE(https_.certificateServed);
  EXPECT_TRUE(https_.selfSigned);
  EXPECT_EQ("127.0.0.1:" + std::to_string(port_) + "s", std::string(server_.PortsText()));
  uint32_t words[3] = {};
  ASSERT_TRUE(ReadLiveStatus(https_.liveStatusName.c_str(), words));
  EXPECT_EQ(static_cast<uint32_t>(port_), words[1]);
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(def).permissions());

  std::string presented = PresentedCertificate();
  EXPECT_NE(std::string::npos, presented.find("subject=CN = " + HostName())) << presented;
  time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  EXPECT_NE(std::string::npos, presented.find(std::to_string(utc.tm_year + 1900 + 10) + " GMT")) << presented;

  std::string fp;
  ASSERT_EQ(0, CertFingerprintHex(def, nullptr, nullptr, &fp));
  std::string status = Run("timeout 60 curl -sS -k https://127.0.0.1:" + std::to_string(port_) + "/api/tls/status");
  EXPECT_EQ(0u, status.rfind("{\"ok\":true,\"present\":true,\"cn\":\"" + HostName() + "\",", 0)) << status;
  EXPECT_NE(std::string::npos, status.find("\"fingerprint\":\"" + fp + "\",\"path\":\"" + def + "\"")) << status;
  EXPECT_NE(std::string::npos, status.find(",\"tls_rejected_hour\":")) << status;

  // Install a PEM: written now, served after a restart, the old file kept.
  fx_.MakeKey("new.key", "ec256");
  CCertFixture::nv_mint_t m;
  m.keyFile = fx_.Path("new.key");
  m.cn = "installed.example";
  fx_.Mint("new.crt", m);
  fx_.Cat("new.pem", {"new.key", "new.crt"});
  std::string answer = Run("timeout 60 curl -sS -k --data-urlencode pem@" + Quote(fx_.Path("new.pem")) +
                           " https://127.0.0.1:" + std::to_string(port_) + "/api/tls/install");
  EXPECT_EQ(0u, answer.rfind("{\"ok\":true,\"note\":\"certificate installed at " + def +
                                 " (the certificate it replaces is kept as " + def + ".prev-",
                             0))
      << answer;
  EXPECT_NE(std::string::npos, answer.find("); restart the Norvane service to serve it\"}")) << answer;
  int kept = 0;
  for (const auto& e : fs::directory_iterator(DefaultCertFolder(home_))) {
    std::string name = e.path().filename().string();
    EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
    if (name.rfind("norvane-web.pem.prev-", 0) == 0) {
      ++kept;
      std::string keptFp;
      ASSERT_EQ(0, CertFingerprintHex(e.path().string(), nullptr, nullptr, &keptFp));
      EXPECT_EQ(fp, keptFp);
    }
  }
  EXPECT_EQ(1, kept);
  status = Run("timeout 60 curl -sS -k https://127.0.0.1:" + std::to_string(port_) + "/api/tls/status");
  EXPECT_NE(std::string::npos, status.find("\"fingerprint\":\"" + fp + "\"")) << status;
  EXPECT_NE(std::string::npos, status.find("\"pending_restart\":true")) << status;
  EXPECT_NE(std::string::npos, status.find("\"pending_cn\":\"installed.example\"")) << status;
  // The listener still serves the generated certificate.
  EXPECT_NE(std::string::npos, PresentedCertificate().find("subject=CN = " + HostName()));

  // A refused upload answers with the reason.
  answer = Run("timeout 60 curl -sS -k --data-urlencode pem@" + Quote(fx_.Path("new.crt")) + " https://127.0.0.1:" +
               std::to_string(port_) + "/api/tls/install");
  EXPECT_EQ("{\"ok\":false,\"error\":\"no private key found in the PEM (key must be unencrypted)\"}", answer);
}

TEST_F(WebStartupTest, GarbageDefaultFileIsSetAsideAndReplaced) {
  fs::create_directory(DefaultCertFolder(home_));
  fx_.Write("home/certs/norvane-web.pem", "garbage");
  ASSERT_NO_FATAL_FAILURE(StartAll());
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("[web] WARNING: the certificate " + DefaultCertPath(home_) +
                                        " is not usable: no private key found in the PEM (key must be "
                                        "unencrypted): moved aside to " +
                                        DefaultCertPath(home_) + ".bad-"))
      << log;
  EXPECT_NE(std::string::npos, log.find("[web] TLS certificate GENERATED (self-signed)")) << log;
  int asideWithGarbage = 0;
  for (const auto& e : fs::directory_iterator(DefaultCertFolder(home_)))
    if (e.path().filename().string().rfind("norvane-web.pem.bad-", 0) == 0)
      asideWithGarbage += fx_.Read("home/certs/" + e.path().filename().string()) == "garbage";
  EXPECT_EQ(1, asideWithGarbage);
  EXPECT_NE(std::string::npos, PresentedCertificate().find("subject=CN = " + HostName()));
}

TEST_F(WebStartupTest, UnusableConfiguredCertificateStopsTheService) {
  fx_.Write("junk.pfx", std::string("\x30\x82\x01\x00 not a container", 20));
  Assign(&config_.sslcertpath, fx_.Path("junk.pfx"));
  WebCertificateStage(config_, home_, server_, https_);
  EXPECT_TRUE(https_.certificateFatal);
  EXPECT_EQ(0x20000443u, https_.serviceSpecificCode);
  EXPECT_FALSE(https_.certificateServed);
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("[web] ERROR: HTTPS certificate setting sslcertpath (the certificate file " +
                                        fx_.Path("junk.pfx") + ") cannot be used: "))
      << log;
  EXPECT_NE(std::string::npos, log.find(" -- the service is stopping because the configured HTTPS certificate cannot "
                                        "be used; fix the certificate settings"))
      << log;
  EXPECT_EQ(std::string::npos, log.find("HTTPS NOT started")) << log;
  EXPECT_FALSE(fs::exists(DefaultCertPath(home_))) << "never falls back to the default certificate";
  EXPECT_EQ(-1, WebServerStage(server_, https_));
  EXPECT_EQ(nullptr, server_.Context());
  uint32_t exitCode = 0, code = 0;
  WebCertOutcomeExitCode(https_.outcome.get(), &exitCode, &code);
  EXPECT_EQ(1066u, exitCode);
  EXPECT_EQ(0x20000443u, code);
}

TEST_F(WebStartupTest, InMemoryStartWithAPasswordLeavesNoCopyBehind) {
  fx_.MakeKey("mem.key", "ec256");
  CCertFixture::nv_mint_t m;
  m.keyFile = fx_.Path("mem.key");
  m.cn = "memory.example";
  fx_.Mint("mem.crt", m);
  fx_.Run("openssl pkcs8 -topk8 -in mem.key -passout pass:s3cret -out mem-enc.key");
  Assign(&config_.sslcertpath, fx_.Path("mem.crt"));
  Assign(&config_.sslkeypath, fx_.Path("mem-enc.key"));
  Assign(&config_.sslpassword, "s3cret");
  WebCertificateStage(config_, home_, server_, https_);
  EXPECT_EQ(0, config_.sslpassword.Length());
  EXPECT_TRUE(server_.InMemoryTls());
  EXPECT_TRUE(server_.HoldsHttpsPassword());
  ASSERT_EQ(0, WebServerStage(server_, https_)) << Log();
  EXPECT_FALSE(server_.HoldsHttpsPassword());
  EXPECT_FALSE(server_.HoldsCertificateBundle());
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("[web] TLS certificate loaded by the certificate loader from the certificate "
                                        "file " +
                                        fx_.Path("mem.crt") + ", key file " + fx_.Path("mem-enc.key") + " ("))
      << log;
  EXPECT_NE(std::string::npos, log.find("HTTPS ready: TLS 1.2 or later")) << log;
  EXPECT_EQ(std::string::npos, log.find("s3cret"));
  EXPECT_NE(std::string::npos, PresentedCertificate().find("subject=CN = memory.example"));
  nv_served_cert_t served;
  EXPECT_EQ(kServedServing, ServedCertSnapshot(&served));
  EXPECT_EQ(1, served.byLoader);
}

TEST_F(WebStartupTest, PortRuleDecidesTheListeningEntries) {
  struct Case {
    uint32_t httpsport, httpport;
    std::string ports;
    int state;
  } cases[] = {
      {0, 8080, "127.0.0.1:8080", kServedHttpsOff},
      {8443, 8080, "127.0.0.1:8443s,127.0.0.1:8080", kServedServing},
      {0, 0, "127.0.0.1:8443s", kServedServing},
  };
  for (const Case& c : cases) {
    CWebServer server;
    nv_https_start_t https;
    https.liveStatusName = https_.liveStatusName;
    config_.httpsport = c.httpsport;
    config_.httpport = c.httpport;
    WebCertificateStage(config_, home_, server, https);
    EXPECT_EQ(c.ports, std::string(server.PortsText()));
    EXPECT_EQ(c.state, ServedCertSnapshot(nullptr));
    uint32_t words[3] = {};
    ASSERT_TRUE(ReadLiveStatus(https.liveStatusName.c_str(), words));
    EXPECT_EQ(c.state == kServedHttpsOff ? 0u : (c.httpsport ? c.httpsport : 8443u), words[1]);
  }
}

TEST_F(WebStartupTest, HttpsOffStillInstallsIntoAPrivateDefaultFolder) {
  config_.httpsport = 0;
  config_.httpport = static_cast<uint32_t>(port_);
  ASSERT_NO_FATAL_FAILURE(StartAll());
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  std::string status = Run("timeout 60 curl -sS " + base + "/api/tls/status");
  EXPECT_EQ(0u, status.rfind("{\"ok\":true,\"present\":false,\"note\":\"HTTPS is off in norvand.cnf (httpsport=0 with "
                             "httpport set): the web UI is served over plain HTTP.\",\"tls_rejected_hour\":",
                             0))
      << status;
  EXPECT_FALSE(fs::exists(DefaultCertFolder(home_)));
  fx_.MakeKey("up.key", "ec256");
  CCertFixture::nv_mint_t m;
  m.keyFile = fx_.Path("up.key");
  fx_.Mint("up.crt", m);
  fx_.Cat("up.pem", {"up.key", "up.crt"});
  std::string answer =
      Run("timeout 60 curl -sS --data-urlencode pem@" + Quote(fx_.Path("up.pem")) + " " + base + "/api/tls/install");
  EXPECT_EQ("{\"ok\":true,\"note\":\"certificate installed at " + DefaultCertPath(home_) +
                "; HTTPS is off in norvand.cnf (httpsport=0) -- set httpsport and restart the Norvane service to serve "
                "it\"}",
            answer);
  EXPECT_EQ(fx_.Read("up.pem"), fx_.Read("home/certs/norvane-web.pem"));
  EXPECT_EQ(fs::perms::owner_all, fs::status(DefaultCertFolder(home_)).permissions());
}

TEST_F(WebStartupTest, NoDataHomeLeavesHttpsOffWithoutAStop) {
  WebCertificateStage(config_, "", server_, https_);
  std::string log = Log();
  EXPECT_NE(std::string::npos,
            log.find("[web] the data home is not resolved, so there is no certificate folder -- HTTPS NOT started"))
      << log;
  EXPECT_NE(std::string::npos, log.find("[web] HTTPS NOT started: no usable certificate (the lines above say why) -- "
                                        "and plain HTTP is off (httpport=0), so the web console is UNREACHABLE"))
      << log;
  EXPECT_FALSE(https_.certificateFatal);
  EXPECT_FALSE(https_.certificateServed);
  EXPECT_EQ(kServedHttpsFailed, ServedCertSnapshot(nullptr));
  EXPECT_STREQ("", server_.PortsText());
  uint32_t words[3] = {};
  ASSERT_TRUE(ReadLiveStatus(https_.liveStatusName.c_str(), words));
  EXPECT_EQ(0u, words[1]);
}

// The watched start: what the server said tells a certificate failure from
// any other.
const char* gStartLine = nullptr;
int FailingStart(void*, CWebServer*) {
  WebServerMessageRoute(kWebMsgWarning, gStartLine);
  return 1;
}
std::vector<std::string> gTexts;
void KeepText(void*, const char* text) { gTexts.push_back(text); }

TEST(WebStartWatch, TlsFailureOfAConfiguredCertificateIsACertificateStop) {
  struct Case {
    const char* line;
    int custom;
    int stop, other;
    std::string text;
  } cases[] = {
      {"web server: SSL callback returned error: -1", 1, 1, 0,
       "cannot be used: the web server did not start with it: web server: SSL callback returned error: -1 -- "},
      {"web server: cannot bind to 127.0.0.1:8443s: 98 (Address in use)", 1, 0, 1,
       "[web] ERROR: the web server did not start: web server: cannot bind to 127.0.0.1:8443s: 98 (Address in use) "
       "(not the HTTPS certificate: no certificate failure was reported)"},
      {"web server: SSL callback returned error: -1", 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    gStartLine = c.line;
    gTexts.clear();
    WebStartReporter reporter;
    reporter.text = KeepText;
    reporter.start = FailingStart;
    reporter.failure = KeepText;
    WebCertOutcome outcome;
    outcome.inUse = 1;
    outcome.custom = c.custom;
    outcome.settings.certPath = "/etc/c.pem";
    CWebServer server;
    EXPECT_NE(0, StartWebServer(server, &reporter, &outcome));
    EXPECT_EQ(c.stop, outcome.stop) << c.line;
    EXPECT_EQ(c.other, outcome.otherStartFailure) << c.line;
    if (c.text.empty()) {
      EXPECT_TRUE(gTexts.empty());
    } else {
      ASSERT_FALSE(gTexts.empty());
      EXPECT_NE(std::string::npos, gTexts[0].find(c.text)) << gTexts[0];
    }
    if (c.stop) {
      EXPECT_EQ(2u, gTexts.size()) << "the log line and the failure report";
      EXPECT_EQ(0x20000443u, outcome.serviceSpecificCode);
    }
  }
}

}  // namespace
