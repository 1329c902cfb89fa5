// The web start stages: the HTTPS certificate decision and the server start.
#include "web/web_startup.h"

#include "service/config/config.h"
#include "service/control/live_status.h"
#include "service/log/log.h"
#include "service/datahome/trust.h"
#include "web/cert/check/cert_check.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/serve/cert_served_state.h"
#include "web/server/web_log_filter.h"
#include "web/server/web_server.h"
#include "web/cert/serve/web_cert_loader.h"

namespace {

void WebLogToProcessLog(int, const char* text) {
  if (text) LogPrintf("[web] %s\n", text);
}

bool Publish(const nv_https_start_t& https, uint32_t port) {
  return https.liveStatusName.empty() ? PublishLiveStatus(port)
                                      : PublishLiveStatusAt(https.liveStatusName.c_str(), port);
}

std::string Text(const CStringBuffer& b) { return b.CStr() ? std::string(b.CStr()) : std::string(); }

// The configured weblogtls text as it may be logged: 32 characters at most,
// everything outside space to tilde shown as '?'.
std::string PrintableCut(const std::string& value) {
  std::string out = value.substr(0, 32);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return out;
}

WebStartReporter ServiceReporter() {
  WebStartReporter r;
  r.webLog = WebLogToProcessLog;
  return r;
}

// The own PEM reader serves the stage's file: the certificate line, the
// restriction of the default file and the HTTPS listening port. False when
// there is no usable certificate.
bool ServeOwnPem(CNVConfig& config, CWebServer& server, const WebCertOutcome& outcome, uint32_t port,
                 bool* selfSigned) {
  const nv_served_cert_t& served = outcome.served;
  if (outcome.stageResult != 0 || served.servedPath.empty() ||
      server.SetCertificatePath(served.servedPath.c_str()) != 0)
    return false;
  std::string fingerprint;
  CertFingerprintHex(served.servedPath, nullptr, nullptr, &fingerprint);
  nv_cert_settings_t only;
  only.certPath = served.servedPath;
  nv_cert_check_t check;
  std::string tail;
  if (CheckWebCertificate(only, nullptr, 0, &check) == 1)
    tail = "; formats: " + check.sourceText + "; chain depth " + std::to_string(check.chainCount) + "; " +
           std::to_string(check.daysLeft) + " days left";
  LogPrintf("[web] TLS certificate %s at %s (%s)%s\n", served.generated ? "GENERATED (self-signed)" : "loaded",
            served.servedPath.c_str(), fingerprint.c_str(), tail.c_str());
  std::string expiry = check.ok ? CertExpiryWarning(check.daysLeft, check.notAfterText) : std::string();
  if (!expiry.empty()) LogPrintf("%s\n", expiry.c_str());
  if (served.generated)
    LogPrintf("[web] browsers will warn until a real certificate is installed (Settings -> SSL certificate)\n");
  if (SamePath(served.servedPath, served.defaultPath)) {
    std::string note;
    if (RestrictPath(served.servedPath, kAccessPrivate, false, &note))
      LogPrintf("[web] WARNING: the certificate %s could not be restricted (%s)\n", served.servedPath.c_str(),
                note.c_str());
  }
  server.ListeningPortsText(config.httpaddr.CStr(), static_cast<int>(port), true);
  RememberServedCert(kServedServing, &served);
  *selfSigned = check.selfSigned != 0 || served.generated != 0;
  return true;
}

}  // namespace

void WebCertificateStage(CNVConfig& config, const std::string& dataHome, CWebServer& server,
                         nv_https_start_t& https) {
  // HTTPS listens on 8443 when neither port is set, and is off when only the
  // plain HTTP port is.
  https.httpsPort = config.httpsport != 0 ? config.httpsport : (config.httpport == 0 ? 8443u : 0u);
  if (!Publish(https, https.httpsPort))
    LogPrintf("[web] live-status section unavailable (no SeCreateGlobalPrivilege?) -- cluster IsAlive will use its "
              "HealthCheckPort override or default port\n");

  CWebLogFilter& filter = CWebLogFilter::Instance();
  filter.SetMode(config.weblogtlsMode);
  if (config.weblogtlsUnknown)
    LogPrintf("[web] weblogtls '%s' is not summary, full or off; summary applies\n",
              PrintableCut(Text(config.weblogtls)).c_str());
  server.SetLogCallback();
  filter.Start();

  if (https.httpsPort != 0) {
    nv_cert_settings_t settings;
    settings.source = config.sslcertsource == 1 ? kCertSourceStore : kCertSourceFiles;
    settings.certPath = Text(config.sslcertpath);
    settings.keyPath = Text(config.sslkeypath);
    settings.chainPath = Text(config.sslchainpath);
    settings.storeSpec = Text(config.sslstorespec);
    settings.certsDir = DefaultCertFolder(dataHome);
    std::string password;
    if (config.sslpassword.CStr()) password.assign(config.sslpassword.CStr(), config.sslpassword.Length());
    https.outcome = std::make_shared<WebCertOutcome>();
    const WebStartReporter reporter = ServiceReporter();
    int answer = CertificateLoader(server, settings, &password, dataHome, config.httpaddr.CStr(),
                                   static_cast<int>(https.httpsPort), &reporter, https.outcome.get());
    const WebCertOutcome& outcome = *https.outcome;
    bool selfSigned = false;
    if (outcome.stop) {
      https.certificateFatal = true;
      https.serviceSpecificCode = outcome.serviceSpecificCode;
    } else if (answer == 1) {
      https.certificateServed = true;
      selfSigned = outcome.stage.check.selfSigned != 0;
    } else if (ServeOwnPem(config, server, outcome, https.httpsPort, &selfSigned)) {
      https.certificateServed = true;
    } else {
      LogPrintf("[web] HTTPS NOT started: no usable certificate (the lines above say why)%s\n",
                config.httpport == 0 ? " -- and plain HTTP is off (httpport=0), so the web console is UNREACHABLE"
                                     : "");
      RememberServedCert(kServedHttpsFailed, &outcome.served);
      Publish(https, 0);
    }
    if (!https.certificateServed) {
      selfSigned = false;
      if (!https.certificateFatal) https.httpsPort = 0;
    }
    https.selfSigned = selfSigned;
    filter.SetSelfSigned(selfSigned ? 1 : 0);
    if (selfSigned && !outcome.stop) LogPrintf("%s\n", filter.SelfSignedAdvice().c_str());
  } else {
    RememberServedCert(kServedHttpsOff, nullptr);
  }
  WipeBuffer(&config.sslpassword);
  if (config.httpport != 0) server.ListeningPortsText(config.httpaddr.CStr(), static_cast<int>(config.httpport), false);
}

int WebServerStage(CWebServer& server, const nv_https_start_t& https) {
  if (https.certificateFatal) return -1;
  const WebStartReporter reporter = ServiceReporter();
  int started = StartWebServer(server, &reporter, https.outcome.get());
  if (https.outcome && https.outcome->stop) {
    https.certificateFatal = true;
    https.serviceSpecificCode = https.outcome->serviceSpecificCode;
  }
  return started == 0 ? 0 : -1;
}
