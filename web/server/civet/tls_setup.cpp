// The in-memory HTTPS start's certificate: the bundle loaded from the
// settings the start-up handed over just before civetweb starts (the
// loader's messages become the server's reports), and installed from
// civetweb's TLS set-up callback into the context it builds. Not the
// loader (web/cert/) nor the wipe of the password and bundle (the start's).
#include <openssl/ssl.h>

#include <cstdio>
#include <string>

#include "web/cert/load/cert_bundle.h"
#include "web/cert/serve/cert_install.h"
#include "web/cert/serve/cert_web.h"
#include "web/server/civet/civet_callbacks.h"
#include "web/server/web_server.h"

namespace {

// The certificate loader's messages become the server's reports.
class CServerCertSink : public ICertMessageSink {
 public:
  explicit CServerCertSink(CWebServer* server) : server_(server) {}
  void CertMessage(int code, const std::string& text) override { server_->Report(code, text.c_str()); }

 private:
  CWebServer* server_;
};

}  // namespace

void CWebServer::LoadInMemoryBundle() {
  nv_web_cert_settings_t settings;
  settings.certPath = certPath_;
  settings.keyPath = keyPath_;
  settings.chainPath = chainPath_;
  settings.storeSetting = storeSpec_;
  settings.certsDir = certsFolder_;
  settings.password = password_;
  settings.passwordLength = password_ ? passwordLength_ : -1;
  CServerCertSink sink(this);
  bundle_ = LoadWebCertificate(settings, sink);
}

void CWebServer::DropInMemoryBundle() {
  if (!bundle_) return;
  FreeCertificateBundle(*bundle_);
  bundle_.reset();
}

int WebServerInitSsl(void* sslContext, void* server) {
  auto* self = static_cast<CWebServer*>(server);
  if (!self || !self->CertificateBundle()) return -1;
  std::string why;
  if (InstallCertIntoSslCtx(static_cast<SSL_CTX*>(sslContext), self->CertificateBundle(), why) == 0) {
    self->Report(kWebMsgInfo, "HTTPS ready: TLS 1.2 or later, forward secrecy (ECDHE) preferred");
    return 1;
  }
  char line[1200];
  snprintf(line, sizeof(line), "HTTPS could not be set up: %s", why.c_str());
  self->Report(kWebMsgError, line);
  return -1;
}
