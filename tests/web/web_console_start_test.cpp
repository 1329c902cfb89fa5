// A console start with an empty data home and the default ports, in a
// network namespace of its own with only loopback: the generated
// certificate is logged and served on 127.0.0.1:8443 (openssl s_client
// shows its subject and validity), the status API answers over HTTPS
// (curl), and a headless browser loads it over HTTPS (the self-signed
// certificate accepted by this test only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "tests/web/cert/cert_fixture.h"
#include "platform/process/shared_memory.h"
#include "service/config/config.h"
#include "service/log/log.h"
#include "tests/service/netns_fixture.h"
#include "web/cert/serve/cert_default.h"
#include "web/server/controller.h"
#include "web/server/web_log_filter.h"
#include "web/server/web_server.h"
#include "web/cert/panel/tls_api.h"
#include "web/web_startup.h"

namespace {

class CStatusController : public CWGUIModelViewController {
 public:
  explicit CStatusController(nv_tls_api_context_t context) : context_(std::move(context)) {}
  int ProcessInput(CWebRequest* request) override { return TlsStatusApi(request, context_); }

 private:
  nv_tls_api_context_t context_;
};

struct nv_console_seen_t {
  int stage = -2;
  std::string presented, status, dom, browserErr;
  int browserRc = -1;
};

TEST(WebConsoleStart, EmptyDataHomeServesTheGeneratedCertificateOn8443) {
  CCertFixture fx;
  const std::string home = fx.Path("home");
  std::filesystem::create_directory(home);
  ASSERT_EQ(0, LogOpen(fx.Path("norvand.log").c_str(), 0, 0));
  const bool haveBrowser = access("/usr/bin/chromium", X_OK) == 0;
  const std::string liveName = "/nv-console-start-" + std::to_string(getpid());
  nv_console_seen_t seen;
  std::string why;
  bool ran = RunInPrivateNetns("", [&] {
    CNVConfig config;  // httpsport 8443, no plain HTTP, no certificate settings
    CWebServer server;
    nv_https_start_t https;
    https.liveStatusName = liveName;
    WebCertificateStage(config, home, server, https);
    seen.stage = WebServerStage(server, https);
    if (seen.stage != 0) return;
    nv_tls_api_context_t context;
    context.dataHome = home;
    context.filter = &CWebLogFilter::Instance();
    CStatusController status(context);
    server.AddHandler("/api/tls/status", &status, {WebRouteClass::kPublic, 0xFFu, 0, kWebUploadBodyMax});
    seen.presented = fx.Run(
        "timeout 60 openssl s_client -connect 127.0.0.1:8443 </dev/null 2>/dev/null | openssl x509 -noout -subject "
        "-startdate -enddate",
        true);
    seen.status = fx.Run("timeout 60 curl -sS -k https://127.0.0.1:8443/api/tls/status", true);
    if (haveBrowser) {
      seen.browserRc = system(("timeout -k 5 90 /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic "
                               "--no-first-run --disable-background-networking --disable-component-update "
                               "--disable-sync --disable-dev-shm-usage --ignore-certificate-errors --user-data-dir=" +
                               Quote(fx.Path("profile")) +
                               " --dump-dom https://127.0.0.1:8443/api/tls/status >" + Quote(fx.Path("dom.html")) +
                               " 2>" + Quote(fx.Path("browser.err")))
                                  .c_str());
      seen.dom = fx.Read("dom.html");
      seen.browserErr = fx.Read("browser.err");
    }
    server.Stop();
    CWebLogFilter::Instance().Stop();
  }, &why);
  LogClose();
  SharedMemoryUnlink(liveName.c_str());
  if (!ran) NV_SKIP_OR_FAIL(why);

  ASSERT_EQ(0, seen.stage) << fx.Read("norvand.log");
  const std::string def = DefaultCertPath(home);
  const std::string log = fx.Read("norvand.log");
  EXPECT_NE(std::string::npos, log.find("[web] TLS certificate GENERATED (self-signed) at " + def + " (")) << log;

  std::string cn, fp;
  int64_t notAfter = 0;
  ASSERT_EQ(0, CertFingerprintHex(def, &cn, &notAfter, &fp));
  EXPECT_NE(std::string::npos, seen.presented.find("subject=CN = " + cn)) << seen.presented;
  time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  EXPECT_NE(std::string::npos, seen.presented.find("notBefore=")) << seen.presented;
  EXPECT_NE(std::string::npos, seen.presented.find(std::to_string(utc.tm_year + 1900 + 10) + " GMT"))
      << seen.presented;
  EXPECT_EQ(0u, seen.status.rfind("{\"ok\":true,\"present\":true,\"cn\":\"" + cn + "\",\"not_after\":" +
                                      std::to_string(notAfter) + ",\"fingerprint\":\"" + fp + "\",\"path\":\"" + def +
                                      "\"",
                                  0))
      << seen.status;

  if (!haveBrowser) NV_SKIP_OR_FAIL("chromium is not installed");
  ASSERT_EQ(0, seen.browserRc) << seen.browserErr;
  EXPECT_NE(std::string::npos, seen.dom.find("\"fingerprint\":\"" + fp + "\"")) << seen.dom;
}

}  // namespace
