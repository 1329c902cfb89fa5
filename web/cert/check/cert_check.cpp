// The configured certificate checked as the listener will use it.
#include "web/cert/check/cert_check.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

#include "web/cert/serve/cert_install.h"
#include "web/cert/load/cert_loader.h"
#include "web/server/tls_init.h"

namespace {

using SslCtxPtr = std::unique_ptr<SSL_CTX, nv_ossl_deleter_t<SSL_CTX, SSL_CTX_free>>;

std::string PasswordTooLong() {
  return "the HTTPS password is longer than " + std::to_string(kWebCertPasswordMax) + " bytes";
}

std::string Sha256OfLeaf(X509* leaf) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!leaf || X509_digest(leaf, EVP_sha256(), md, &n) != 1) return "";
  std::string hex;
  char pair[4];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(pair, sizeof(pair), i ? ":%02x" : "%02x", md[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace

int CheckWebCertificate(const nv_cert_settings_t& settings, const char* password, int passwordLength,
                        nv_cert_check_t* result) {
  if (!result) return 0;
  *result = nv_cert_check_t();
  if (passwordLength < 0) passwordLength = password ? static_cast<int>(strlen(password)) : 0;
  if (passwordLength > kWebCertPasswordMax) {
    result->text = PasswordTooLong();
    return 0;
  }
  nv_cert_request_t req;
  if (settings.source == kCertSourceStore) {
    req.source = kCertRequestStore;
    req.storeSetting = settings.storeSpec;
    req.certsDir = settings.certsDir;
  } else {
    req.certPath = settings.certPath;
    req.keyPath = settings.keyPath;
    req.chainPath = settings.chainPath;
  }
  if (password && passwordLength >= 1) {
    req.password = password;
    req.passwordLength = passwordLength;
  }
  nv_cert_bundle_t bundle;
  nv_cert_report_t report;
  std::string error;
  if (LoadCertificateBundle(req, bundle, report, error) != 0) {
    result->text = error.empty() ? "the certificate could not be loaded" : error;
    FreeCertificateBundle(bundle);
    return 0;
  }
  if (CanCreateSslCtx()) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (ctx) {
      std::string why;
      if (InstallCertIntoSslCtx(ctx.get(), &bundle, why) != 0) {
        result->text =
            "the web server could not set it up: " + (why.empty() ? std::string("the TLS library refused it") : why);
        FreeCertificateBundle(bundle);
        ERR_clear_error();
        return 0;
      }
    }
    ERR_clear_error();
  }
  result->ok = 1;
  result->state = 2;
  result->text = CertSummaryText(report, 4096);
  result->warnings = report.warnings;
  result->sourceText = report.sourceText;
  result->subject = report.subject;
  result->issuer = report.issuer;
  result->notAfterText = report.notAfterText;
  result->notAfter = report.notAfter;
  result->sha1 = report.fingerprint;
  result->daysLeft = report.daysLeft;
  result->chainCount = report.chainCount;
  result->keyBits = static_cast<uint32_t>(report.keyBits);
  result->keyType = report.keyType;
  result->selfSigned = static_cast<uint32_t>(report.selfSigned);
  result->names = report.names;
  result->nameCount = static_cast<uint32_t>(report.names.size());
  result->commonName = CommonNameOf(report.subject);
  result->sha256 = Sha256OfLeaf(bundle.leaf.get());
  FreeCertificateBundle(bundle);
  return 1;
}

std::string CertSettingsLengthProblem(const nv_cert_settings_t& settings, int passwordLength) {
  if (passwordLength > kWebCertPasswordMax) return PasswordTooLong();
  struct Field {
    const char* label;
    const std::string* value;
  };
  const Field files[] = {{"the certificate file path", &settings.certPath},
                         {"the key file path", &settings.keyPath},
                         {"the chain file path", &settings.chainPath}};
  const Field store[] = {{"the certificate store choice", &settings.storeSpec}};
  const bool isStore = settings.source == kCertSourceStore;
  const Field* begin = isStore ? store : files;
  const Field* end = isStore ? store + 1 : files + 3;
  for (const Field* f = begin; f != end; ++f) {
    if (f->value->size() > static_cast<size_t>(kWebCertFieldMax))
      return std::string(f->label) + " is " + std::to_string(f->value->size()) +
             " characters long; the web server accepts at most " + std::to_string(kWebCertFieldMax);
  }
  if (isStore && settings.storeSpec.empty()) return "no certificate is chosen from the certificate store";
  return "";
}

std::string CertSourceDescription(const nv_cert_settings_t& settings) {
  if (settings.source == kCertSourceStore)
    return "the Windows certificate store certificate " +
           (settings.storeSpec.empty() ? std::string("(none chosen)") : ControlCharsToQuestion(settings.storeSpec));
  std::string text = "the certificate file " +
                     (settings.certPath.empty() ? std::string("(none)") : ControlCharsToQuestion(settings.certPath));
  if (!settings.keyPath.empty()) text += ", key file " + ControlCharsToQuestion(settings.keyPath);
  if (!settings.chainPath.empty()) text += ", chain file " + ControlCharsToQuestion(settings.chainPath);
  return text;
}

std::string CertExpiryWarning(int daysLeft, const std::string& notAfterText) {
  if (daysLeft >= 15) return "";
  std::string suffix = notAfterText.empty() ? "" : " (" + notAfterText + ")";
  if (daysLeft < 0)
    return "[web] WARNING: certificate expired " + std::to_string(-static_cast<long long>(daysLeft)) + " days ago" +
           suffix + " -- browsers refuse it; renew it";
  return "[web] WARNING: certificate expires in " + std::to_string(daysLeft) + " days" + suffix + " -- renew it";
}

std::string CommonNameOf(const std::string& name) {
  for (size_t i = 0; i + 3 <= name.size(); ++i) {
    if (i > 0 && name[i - 1] != ',' && name[i - 1] != ' ') continue;
    if ((name[i] != 'C' && name[i] != 'c') || (name[i + 1] != 'N' && name[i + 1] != 'n') || name[i + 2] != '=')
      continue;
    std::string value;
    for (size_t j = i + 3; j < name.size(); ++j) {
      if (name[j] == '\\' && j + 1 < name.size()) {
        value += name[++j];
      } else if (name[j] == ',') {
        break;
      } else {
        value += name[j];
      }
    }
    return value;
  }
  return name;
}

std::string ControlCharsToQuestion(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32) c = '?';
  return out;
}

bool CanCreateSslCtx() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (ctx) {
      SSL_CTX_free(ctx);
      return true;
    }
    ERR_clear_error();
    if (attempt == 0) OpenSslInitOnce();
  }
  return false;
}
