// The certificate loader, the stop report and the watched server start.
#include "web/cert/serve/web_cert_loader.h"

#include <openssl/crypto.h>

#include <atomic>

#include "platform/host/event_log.h"
#include "service/log/log.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/serve/cert_served_state.h"
#include "web/server/web_server.h"
#include "web/server/web_start_capture.h"

namespace {

constexpr char kEventSource[] = "NorvaneMonitor";
constexpr unsigned kCertificateEventId = 1001;

std::atomic<bool> gEventLog{false};

void WipePassword(std::string* password) {
  if (!password) return;
  if (!password->empty()) OPENSSL_cleanse(password->data(), password->size());
  password->clear();
}

bool IsCustom(const nv_cert_settings_t& s, int passwordLength, const std::string& dataHome) {
  return s.source == kCertSourceStore || !s.keyPath.empty() || !s.chainPath.empty() || passwordLength > 0 ||
         (!s.certPath.empty() && !SamePath(s.certPath, DefaultCertPath(dataHome)));
}

}  // namespace

bool SetEventLogReporting(bool on) { return gEventLog.exchange(on); }

void ReportStartText(const WebStartReporter* reporter, const std::string& text) {
  if (reporter && reporter->text)
    reporter->text(reporter->user, text.c_str());
  else
    LogPrintf("%s\n", text.c_str());
}

void ReportCertificateFailure(const std::string& reason, const WebStartReporter* reporter, WebCertOutcome* outcome) {
  if (!outcome) return;
  outcome->stop = 1;
  outcome->serviceSpecificCode = kCertificateStopCode;
  outcome->stopMessage = CertSettingsStopMessage(outcome->settings, outcome->passwordLength, reason);
  ReportStartText(reporter, outcome->stopMessage);
  if (reporter && reporter->failure)
    reporter->failure(reporter->user, outcome->stopMessage.c_str());
  else if (gEventLog.load())
    ReportServiceErrorEvent(kEventSource, kCertificateEventId, outcome->stopMessage.c_str());
}

int CertificateLoader(CWebServer& server, const nv_cert_settings_t& settings, std::string* password,
                      const std::string& dataHome, const char* listenAddress, int httpsPort,
                      const WebStartReporter* reporter, WebCertOutcome* outcome) {
  WebCertOutcome local;
  WebCertOutcome& out = outcome ? *outcome : local;
  out = WebCertOutcome();
  out.inUse = 1;
  out.settings = settings;
  const std::string none;
  const std::string& pw = password ? *password : none;
  out.passwordLength = static_cast<int>(pw.size());
  out.custom = IsCustom(settings, out.passwordLength, dataHome) ? 1 : 0;

  out.stageResult = WebCertStage(settings, pw.c_str(), out.passwordLength, dataHome, &out.stage);
  out.served = out.stage.served;
  for (const std::string& line : out.stage.lines) ReportStartText(reporter, line);

  int result = 2;
  if (out.stage.stop) {
    ReportCertificateFailure(out.stage.reason, reporter, &out);
    result = 0;
  } else if (out.stageResult != 0 || !out.stage.loader) {
    if (out.custom) {
      SetWebLogSink(nullptr);
      server.SetMessageCallback(WebServerMessageRoute);
    }
    result = 2;
  } else {
    std::string reason;
    server.SetInMemoryTls(true);
    server.SetCertsFolder(DefaultCertFolder(dataHome));
    if (settings.source == kCertSourceStore) {
      if (server.SetStoreSpec(settings.storeSpec.c_str()) != 0)
        reason = "the web server refused the certificate store choice";
    } else if (server.SetCertificatePath(settings.certPath.c_str()) != 0 ||
               server.SetKeyPath(settings.keyPath.c_str()) != 0 ||
               server.SetChainPath(settings.chainPath.c_str()) != 0) {
      reason = "the web server refused a certificate file path";
    }
    if (reason.empty() && !pw.empty()) {
      server.WipeHttpsPassword();
      if (server.SetHttpsPassword(pw.data(), static_cast<int>(pw.size())) != 0)
        reason = "the HTTPS password is longer than " + std::to_string(CWebServer::kPasswordMax) +
                 " bytes (or out of memory)";
    }
    if (!reason.empty()) {
      server.WipeHttpsPassword();
      ReportCertificateFailure(reason, reporter, &out);
      result = 0;
    } else {
      SetWebLogSink(reporter ? reporter->webLog : nullptr);
      server.SetMessageCallback(WebServerMessageRoute);
      out.servedByLoader = 1;
      const nv_cert_check_t& c = out.stage.check;
      ReportStartText(reporter, "[web] TLS certificate loaded by the certificate loader from " +
                                    CertSourceDescription(settings) + " (" + c.sha256 + "); formats: " + c.sourceText +
                                    "; chain depth " + std::to_string(c.chainCount) + "; " +
                                    std::to_string(c.daysLeft) + " days left");
      std::string expiry = CertExpiryWarning(c.daysLeft, c.notAfterText);
      if (!expiry.empty()) ReportStartText(reporter, expiry);
      server.ListeningPortsText(listenAddress, httpsPort, true);
      RememberServedCert(kServedServing, &out.served);
      result = 1;
    }
  }
  WipePassword(password);
  return result;
}

void WebCertOutcomeExitCode(const WebCertOutcome* outcome, uint32_t* exitCode, uint32_t* serviceSpecificCode) {
  const bool stop = outcome && outcome->stop;
  if (exitCode) *exitCode = stop ? kCertificateStopExitCode : 0;
  if (serviceSpecificCode) *serviceSpecificCode = stop ? outcome->serviceSpecificCode : 0;
}

int StartWebServer(CWebServer& server, const WebStartReporter* reporter, WebCertOutcome* outcome) {
  const bool watched = outcome && outcome->inUse && outcome->custom && !outcome->stop;
  if (watched) WebStartCaptureBegin();
  int result = (reporter && reporter->start) ? reporter->start(reporter->user, &server) : server.Start();
  if (!watched) return result;
  bool tls = false;
  std::string captured = TakeCapturedStartFailure(&tls);
  if (result != 0) {
    outcome->startFailure = captured;
    if (tls) {
      ReportCertificateFailure("the web server did not start with it: " + captured, reporter, outcome);
    } else {
      outcome->otherStartFailure = 1;
      ReportStartText(reporter, "[web] ERROR: the web server did not start: " +
                                    (captured.empty() ? std::string("it gave no reason") : captured) +
                                    " (not the HTTPS certificate: no certificate failure was reported)");
    }
  }
  return result;
}
