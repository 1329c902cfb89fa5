// The discovery controller's certificate routes on a real HTTPS console
// server on 127.0.0.1 with the sign-in controller and a SQLite product
// database: the request gate answers callers without a session, a signed-in
// caller reads the status, the install needs a senior tier (a read-only
// token is refused it), and a senior install writes the file for the next
// start, keeps the one it replaces and records one audit row. The embedded
// assets the sign-in page links need no session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "pages/console_controllers.h"
#include "platform/process/shared_memory.h"
#include "service/config/config.h"
#include "service/log/log.h"
#include "tests/service/loopback_ports.h"
#include "tests/web/cert/cert_fixture.h"
#include "tests/web/access/signin_fixture.h"
#include "web/access/accounts/api_token.h"
#include "web/access/login_controller.h"
#include "web/access/request_gate.h"
#include "web/cert/serve/cert_default.h"
#include "web/server/web_log_filter.h"
#include "web/server/web_server.h"
#include "web/web_startup.h"

namespace fs = std::filesystem;

namespace {

int FreePort() { return nvtest::ReserveLoopbackPort(); }

CDBU* ProductDb(void* context) { return static_cast<signintest::SchemaDb*>(context)->get(); }

// The replaced certificates kept beside the default one.
int KeptCount(const std::string& home) {
  int kept = 0;
  for (const auto& e : fs::directory_iterator(DefaultCertFolder(home))) {
    if (e.path().filename().string().rfind("norvane-web.pem.prev-", 0) == 0) ++kept;
  }
  return kept;
}

class DiscoveryTlsRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fx_.Path("home");
    fs::create_directory(home_);
    ASSERT_EQ(0, LogOpen(fx_.Path("norvand.log").c_str(), 0, 0));
    port_ = FreePort();
    config_.httpsport = static_cast<uint32_t>(port_);
    config_.httpport = 0;
    config_.httpaddr.Assign("127.0.0.1", 9);
    https_.liveStatusName = "/nv-discovery-tls-" + std::to_string(getpid());
    senior_ = db_.AddUser("ada", signintest::kPwHash, 1, "senior", 0);
    junior_ = db_.AddUser("bob", signintest::kPwHash, 1, "junior", 0);

    WebCertificateStage(config_, home_, server_, https_);
    ASSERT_EQ(0, WebServerStage(server_, https_)) << fx_.Read("norvand.log");
    nv_discovery_routes_t routes;
    routes.database = ProductDb;
    routes.context = &db_;
    routes.dataHome = home_;
    routes.filter = &CWebLogFilter::Instance();
    discovery_.SetRouteContext(routes);
    gate_.database = ProductDb;
    gate_.context = &db_;
    server_.SetGate(ConsoleGate, &gate_);
    for (const char* uri : kLoginRoutes) {
      server_.AddHandler(uri, &login_, {WebRouteClass::kPublic, kWebReadWrite, 0, kWebSmallBodyMax});
    }
    server_.AddHandler("/api/tls/status", &discovery_, {WebRouteClass::kSession, kWebRead, 0, kWebSmallBodyMax});
    server_.AddHandler("/api/tls/install", &discovery_, {WebRouteClass::kSession, kWebPost, 0, kWebUploadBodyMax});
    server_.AddHandler("/devices", &discovery_, {WebRouteClass::kSession, kWebReadWrite, 0, kWebSmallBodyMax});
    server_.AddHandler("/nv-monitor.css", &discovery_, {WebRouteClass::kAsset, kWebRead, 0, kWebSmallBodyMax});
  }
  void TearDown() override {
    server_.Stop();
    CWebLogFilter::Instance().Stop();
    LogClose();
    SharedMemoryUnlink(https_.liveStatusName.c_str());
  }

  // curl's answer: the body, then a line with the status.
  std::string Curl(const std::string& args) const {
    return fx_.Run("timeout 60 curl -sS -k -w '\\n%{http_code}' " + args, true);
  }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // Signs in with the password "pw", keeping the session cookie in jar.
  void SignIn(const std::string& user, const std::string& jar) const {
    const std::string answer = Curl("-c " + Quote(fx_.Path(jar)) + " --data 'username=" + user + "&password=pw' " +
                                    Url("/api/login"));
    ASSERT_EQ("200", answer.substr(answer.rfind('\n') + 1)) << answer;
  }
  // Posted from the console's own page unless another origin is given.
  std::string Install(const std::string& credential, const std::string& origin = "") const {
    const std::string from = origin.empty() ? "https://127.0.0.1:" + std::to_string(port_) : origin;
    return Curl(credential + " -H " + Quote("Origin: " + from) + " --data-urlencode pem@" + Quote(fx_.Path("new.pem")) +
                " " + Url("/api/tls/install"));
  }

  CCertFixture fx_;
  std::string home_;
  int port_ = 0;
  CNVConfig config_;
  nv_https_start_t https_;
  signintest::SchemaDb db_{"discovery-tls"};
  int64_t senior_ = 0, junior_ = 0;
  CWGUIModelViewControllerNV_Login login_{ProductDb, &db_};
  CWGUIModelViewControllerNV_Discovery discovery_{nullptr};
  nv_console_gate_t gate_;
  CWebServer server_;
};

TEST_F(DiscoveryTlsRoutesTest, GateTierAndAuditOfTheCertificateRoutes) {
  fx_.MakeKey("new.key", "ec256");
  CCertFixture::nv_mint_t m;
  m.keyFile = fx_.Path("new.key");
  m.cn = "installed.example";
  fx_.Mint("new.crt", m);
  fx_.Cat("new.pem", {"new.key", "new.crt"});
  const std::string def = DefaultCertPath(home_);
  const std::string auditCount = "SELECT COUNT(*) FROM nrvn_s_audit_log";

  // No session: the gate answers, nothing is installed.
  EXPECT_EQ("{\"ok\":false,\"error\":\"auth\"}\n401", Curl(Url("/api/tls/status")));
  EXPECT_EQ("{\"ok\":false,\"error\":\"auth\"}\n401", Install(""));

  // Any signed-in tier reads the status; a junior is refused the install.
  ASSERT_NO_FATAL_FAILURE(SignIn("bob", "bob.jar"));
  const std::string bob = "-b " + Quote(fx_.Path("bob.jar"));
  std::string status = Curl(bob + " " + Url("/api/tls/status"));
  EXPECT_EQ(0u, status.rfind("{\"ok\":true,\"present\":true,", 0)) << status;
  EXPECT_NE(std::string::npos, status.find("\"path\":\"" + def + "\"")) << status;
  EXPECT_NE(std::string::npos, status.find(",\"tls_rejected_hour\":")) << status;
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_senior\"}\n403", Install(bob));

  // A token without write access is refused the install by the gate.
  std::string token;
  int64_t atid = 0;
  ASSERT_EQ(0, CreateApiToken(db_.get(), "ro", senior_, false, 0, 1, &token, &atid));
  EXPECT_EQ("{\"ok\":false,\"error\":\"read_only_token\"}\n403", Install("-H 'Authorization: Bearer " + token + "'"));
  EXPECT_EQ(0, KeptCount(home_));
  EXPECT_EQ(0, db_.Count(auditCount));

  // A senior installs: written for the next start, the old file kept, one
  // audit row naming the installer. Posted from another site, the same
  // cookie installs nothing.
  ASSERT_NO_FATAL_FAILURE(SignIn("ada", "ada.jar"));
  const std::string ada = "-b " + Quote(fx_.Path("ada.jar"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"cross_site\"}\n403", Install(ada, "https://attacker.example"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"cross_site\"}\n403", Install(ada + " -H 'Sec-Fetch-Site: cross-site'"));
  EXPECT_EQ(0, KeptCount(home_));
  const std::string answer = Install(ada);
  EXPECT_EQ(0u, answer.rfind("{\"ok\":true,\"note\":\"certificate installed at " + def, 0)) << answer;
  EXPECT_NE(std::string::npos, answer.find("); restart the Norvane service to serve it\"}\n200")) << answer;
  EXPECT_EQ(1, KeptCount(home_));
  EXPECT_EQ(1, db_.Count(auditCount));
  EXPECT_EQ(1, db_.Count("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE uid = " + std::to_string(senior_) +
                         " AND action = 'settings.save' AND entity_type = 'setting' AND entity_id = 'tlscert'"));
  status = Curl(ada + " " + Url("/api/tls/status"));
  EXPECT_NE(std::string::npos, status.find("\"pending_restart\":true")) << status;
  EXPECT_NE(std::string::npos, status.find("\"pending_cn\":\"installed.example\"")) << status;

  // Another method of a route is refused by the server; the controller's
  // pages answer behind the gate.
  EXPECT_EQ("405", Curl(ada + " -o /dev/null " + Url("/api/tls/install")).substr(1));
  EXPECT_EQ("403", Curl(ada + " -o /dev/null -X PUT " + Url("/api/tls/status")).substr(1));  // no origin
  EXPECT_EQ("405", Curl(ada + " -H 'Sec-Fetch-Site: same-origin' -o /dev/null -X PUT " + Url("/api/tls/status")).substr(1));
  EXPECT_EQ("401", Curl("-o /dev/null -X PUT " + Url("/api/tls/status")).substr(1));
  EXPECT_EQ("302", Curl("-o /dev/null " + Url("/devices")).substr(1));
  EXPECT_EQ("200", Curl(ada + " -o /dev/null '" + Url("/devices?view=map") + "'").substr(1));
  EXPECT_EQ("200", Curl(ada + " -o /dev/null " + Url("/devices")).substr(1));
}

TEST_F(DiscoveryTlsRoutesTest, EmbeddedAssetsAreServedWithoutASession) {
  // The later -w replaces the status line of Curl's.
  const std::string answer = Curl("-o /dev/null -w '%{http_code} %{content_type}' " + Url("/nv-monitor.css"));
  EXPECT_EQ("200 text/css", answer) << answer;
}

}  // namespace
