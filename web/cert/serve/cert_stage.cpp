// The start-up certificate decision and the repair of the default
// certificate.
#include "web/cert/serve/cert_stage.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/files/nofollow_files.h"
#include "service/datahome/safe_files.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/cert_ossl.h"

namespace {

using SslCtxPtr = std::unique_ptr<SSL_CTX, nv_ossl_deleter_t<SSL_CTX, SSL_CTX_free>>;

constexpr size_t kCertFileMax = 1048576;
constexpr size_t kReadChunk = 4096;
constexpr size_t kSniffBytes = 65536;
constexpr int kCheckAttempts = 4;
constexpr int kCheckPauseMs = 500;

std::atomic<CertOwnerCheckFn> gOwnerCheck{nullptr};

std::string Limit() { return std::to_string(kWebCertFieldMax); }

void Set(std::string* target, const std::string& text) {
  if (target) *target = text;
}

int RefusePassword(char*, int, int, void*) { return 0; }

std::string FirstOpenSslError() {
  char buf[256] = {};
  unsigned long e = ERR_peek_error();
  if (e != 0) ERR_error_string_n(e, buf, sizeof(buf));
  return buf[0] ? std::string(buf) : std::string("no error text");
}

// What the web server's own PEM reader does with the file: certificate,
// key, key test, chain.
int TrialLoad(const std::string& path, std::string* reason) {
  ERR_clear_error();
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    ERR_clear_error();
    return 1;
  }
  SSL_CTX_set_default_passwd_cb(ctx.get(), RefusePassword);
  const char* failure = nullptr;
  if (SSL_CTX_use_certificate_file(ctx.get(), path.c_str(), SSL_FILETYPE_PEM) != 1)
    failure = "its certificate cannot be loaded";
  else if (SSL_CTX_use_PrivateKey_file(ctx.get(), path.c_str(), SSL_FILETYPE_PEM) != 1)
    failure = "its private key cannot be loaded";
  else if (SSL_CTX_check_private_key(ctx.get()) != 1)
    failure = "its private key does not match its certificate";
  else if (SSL_CTX_use_certificate_chain_file(ctx.get(), path.c_str()) != 1)
    failure = "a certificate after the first one cannot be read (a truncated or garbled chain certificate?)";
  if (failure) Set(reason, std::string("was refused by OpenSSL: ") + failure + " (" + FirstOpenSslError() + ")");
  ERR_clear_error();
  return failure ? 0 : 1;
}

// 1 PEM candidate, 0 a readable file without the PEM marker.
int LooksLikePem(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return 1;
  CSecretBytes buf;
  buf.Resize(kSniffBytes);
  size_t n = fread(buf.Data(), 1, kSniffBytes, f);
  fclose(f);
  const unsigned char* p = buf.Data();
  size_t end = 0;
  while (end < n && p[end] != 0) ++end;
  static const char kMarker[] = "-----BEGIN ";
  const size_t m = sizeof(kMarker) - 1;
  for (size_t i = 0; i + m <= end; ++i)
    if (memcmp(p + i, kMarker, m) == 0) return 1;
  return 0;
}

// The first free set-aside name: base + time, then "-1" ... "-99".
std::string MoveAside(const std::string& path, const char* tag, int* err) {
  std::string stamp = path + tag + std::to_string(SafeFilesNow());
  *err = EEXIST;
  for (int i = 0; i <= 99; ++i) {
    std::string name = i == 0 ? stamp : stamp + "-" + std::to_string(i);
    nv_node_info_t info;
    if (FsLstat(name.c_str(), &info) == 0) continue;
    *err = FsRenameNoReplace(path.c_str(), name.c_str());
    if (*err == 0) {
      FsSyncParentOf(name.c_str());
      return name;
    }
    if (*err != EEXIST) return "";
  }
  return "";
}

int Generate(const std::string& path, nv_served_cert_t* served, std::string* checkReason) {
  bool generated = false;
  checkReason->clear();
  if (GenerateSelfSignedCert("", path, &generated) != 0) return -1;
  if (CheckCertFile(path, checkReason, nullptr, nullptr) != 1) return -1;
  served->servedPath = path;
  served->generated = generated ? 1 : 0;
  return 0;
}

}  // namespace

void InstallCertOwnerCheck(CertOwnerCheckFn fn) { gOwnerCheck.store(fn); }

CertOwnerCheckFn InstalledCertOwnerCheck() { return gOwnerCheck.load(); }

int CheckCertFile(const std::string& path, std::string* reason, bool* missing, bool* transient) {
  if (missing) *missing = false;
  if (transient) *transient = false;
  Set(reason, "");
  if (path.empty()) {
    Set(reason, "is empty (no path given)");
    return 0;
  }
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) {
    int code = ec ? ec.value() : ENOENT;
    if (FsIsMissingError(code)) {
      Set(reason, "does not exist");
      if (missing) *missing = true;
    } else {
      Set(reason, "cannot be examined (" + ErrnoText(code) + ")");
      if (transient) *transient = true;
    }
    return 0;
  }
  if (std::filesystem::is_directory(st)) {
    Set(reason, "is a folder, not a PEM file");
    return 0;
  }
  if (!std::filesystem::is_regular_file(st)) {
    Set(reason, "is not a plain file, not a PEM file");
    return 0;
  }
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) {
    int e = errno;
    Set(reason, "exists but cannot be read (" + ErrnoText(e) + ")");
    if (transient) *transient = true;
    return 0;
  }
  CSecretBytes bytes;
  bytes.Resize(kCertFileMax + kReadChunk);
  size_t have = 0;
  bool tooLarge = false;
  bool readError = false;
  for (;;) {
    size_t n = fread(bytes.Data() + have, 1, kReadChunk, f);
    have += n;
    if (have > kCertFileMax) {
      tooLarge = true;
      break;
    }
    if (n < kReadChunk) {
      readError = ferror(f) != 0;
      break;
    }
  }
  fclose(f);
  if (tooLarge) {
    Set(reason, "is larger than 1 MB, which no PEM certificate is");
    return 0;
  }
  if (readError) {
    Set(reason, "could not be read to the end");
    if (transient) *transient = true;
    return 0;
  }
  if (have == 0) {
    Set(reason, "is empty");
    return 0;
  }
  std::string pemWhy;
  if (CheckUploadedPem(reinterpret_cast<const char*>(bytes.Data()), static_cast<long>(have), &pemWhy) != 0) {
    Set(reason, "is not usable: " + pemWhy);
    return 0;
  }
  return TrialLoad(path, reason);
}

int CheckCertFileRetrying(const std::string& path, std::string* reason, bool* missing, bool* transient) {
  bool lastTransient = false;
  int result = 0;
  for (int attempt = 0; attempt < kCheckAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kCheckPauseMs));
    result = CheckCertFile(path, reason, missing, &lastTransient);
    if (result == 1 || !lastTransient) break;
  }
  if (transient) *transient = lastTransient;
  return result;
}

int RouteCertSettings(const nv_cert_settings_t& settings, const char* password, int passwordLength,
                      const std::string& dataHome, nv_cert_check_t* check, std::string* reason) {
  nv_cert_check_t local;
  nv_cert_check_t* result = check ? check : &local;
  *result = nv_cert_check_t();
  Set(reason, "");
  if (passwordLength < 0) passwordLength = password ? static_cast<int>(strlen(password)) : 0;
  const bool ownReaderMayServe = settings.source == kCertSourceFiles && settings.keyPath.empty() &&
                                 settings.chainPath.empty() && passwordLength == 0;
  if (ownReaderMayServe) {
    // The default file named explicitly is the default certificate, checked
    // and repaired as such whatever it holds.
    if (settings.certPath.empty() || SamePath(settings.certPath, DefaultCertPath(dataHome))) return 0;
    if (LooksLikePem(settings.certPath)) {
      const size_t len = settings.certPath.size();
      if (len >= 1 && len <= static_cast<size_t>(kWebCertFieldMax)) {
        std::string why;
        bool missing = false, transient = false;
        if (CheckCertFile(settings.certPath, &why, &missing, &transient) == 0 && !missing && !transient) {
          if (CheckWebCertificate(settings, password, passwordLength, result) == 1) {
            Set(reason, why);
            return 1;
          }
          *result = nv_cert_check_t();
        }
      }
      return 0;
    }
  }
  std::string problem = CertSettingsLengthProblem(settings, passwordLength);
  if (!problem.empty()) {
    Set(reason, problem);
    return 2;
  }
  if (CheckWebCertificate(settings, password, passwordLength, result) == 1) return 1;
  Set(reason, result->text);
  return 2;
}

int ResolveOwnPemCertificate(const std::string& configuredPath, const std::string& dataHome,
                             nv_served_cert_t* served) {
  *served = nv_served_cert_t();
  served->configuredPath = configuredPath;
  served->defaultPath = DefaultCertPath(dataHome);
  const std::string& def = served->defaultPath;
  auto& lines = served->lines;

  if (!configuredPath.empty() && !SamePath(configuredPath, def)) {
    std::string refusal;
    if (configuredPath.size() > static_cast<size_t>(kWebCertFieldMax)) {
      refusal = "is " + std::to_string(configuredPath.size()) + " characters long; the web server accepts at most " +
                Limit();
    } else {
      std::string why;
      bool missing = false, transient = false;
      if (CheckCertFileRetrying(configuredPath, &why, &missing, &transient) == 1) {
        served->servedPath = configuredPath;
        return 0;
      }
      if (missing) {
        std::string checkWhy;
        if (Generate(configuredPath, served, &checkWhy) == 0) return 0;
        refusal = "does not exist, and a certificate could not be generated there" +
                  (checkWhy.empty() ? std::string(" (is its folder missing or not writable?)")
                                    : " (the file written there " + checkWhy + ")");
      } else {
        refusal = why;
      }
    }
    served->refused = 1;
    served->refusalReason = refusal;
    return -1;
  }

  if (def.empty()) {
    lines.push_back("[web] the data home is not resolved, so there is no certificate folder -- HTTPS NOT started");
    return -1;
  }
  if (def.size() > static_cast<size_t>(kWebCertFieldMax)) {
    lines.push_back("[web] the default certificate path " + PathForLog(def) + " is " + std::to_string(def.size()) +
                    " characters long; the web server accepts at most " + Limit() + " -- HTTPS NOT started");
    return -1;
  }
  FsMakeFolder(DefaultCertFolder(dataHome).c_str(), 0700);
  std::string why;
  bool missing = false, transient = false;
  int usable = CheckCertFileRetrying(def, &why, &missing, &transient);
  bool untrusted = false;
  std::string owner;
  if (!missing && !transient) {
    if (CertOwnerCheckFn hook = gOwnerCheck.load()) untrusted = hook(def, &owner) == 1;
  }
  if (usable == 1 && !untrusted) {
    served->servedPath = def;
    return 0;
  }
  if (transient) {
    lines.push_back("[web] the certificate " + PathForLog(def) + " " + why + " (asked " +
                    std::to_string(kCheckAttempts) + " times over " +
                    std::to_string((kCheckAttempts - 1) * kCheckPauseMs) +
                    " ms) -- it is LEFT WHERE IT IS (a file that cannot be read may be held open by a backup or "
                    "antivirus scan, and it may be an installed certificate, so it is not moved aside) -- HTTPS NOT "
                    "started; restart the service once it can be read");
    return -1;
  }
  if (!missing) {
    const bool byOwner = usable == 1 && untrusted;
    std::string explanation =
        byOwner ? "was not written by this server (" + owner +
                      ", not root or this server's account; the certs folder could be written by other local "
                      "accounts before this version)"
                : why;
    int err = 0;
    std::string aside = MoveAside(def, byOwner ? ".untrusted-" : ".bad-", &err);
    if (aside.empty()) {
      lines.push_back("[web] the certificate " + PathForLog(def) + " " + explanation +
                      ", and it could not be moved aside (" + ErrnoText(err) + ") -- HTTPS NOT started");
      return -1;
    }
    served->movedAsidePath = aside;
    if (byOwner)
      lines.push_back("[web] WARNING: the certificate " + PathForLog(def) + " " + explanation + ": moved aside to " +
                      PathForLog(aside) +
                      " (kept, never served) and a new self-signed certificate is generated in its place. If it is "
                      "your certificate, install it again in Settings > SSL certificate");
    else
      lines.push_back("[web] WARNING: the certificate " + PathForLog(def) + " " + explanation + ": moved aside to " +
                      PathForLog(aside) + " (kept) and a new self-signed certificate is generated in its place");
  }
  std::string checkWhy;
  if (Generate(def, served, &checkWhy) == 0) return 0;
  lines.push_back("[web] TLS certificate generation FAILED at " + PathForLog(def) +
                  (checkWhy.empty() ? std::string() : " (the file written there " + checkWhy + ")") +
                  " -- HTTPS NOT started");
  return -1;
}

int WebCertStage(const nv_cert_settings_t& settings, const char* password, int passwordLength,
                 const std::string& dataHome, nv_web_cert_stage_t* stage) {
  if (!stage) return -1;
  *stage = nv_web_cert_stage_t();
  if (passwordLength < 0) passwordLength = password ? static_cast<int>(strlen(password)) : 0;
  std::string reason;
  int route = RouteCertSettings(settings, password, passwordLength, dataHome, &stage->check, &reason);
  if (route == 1) {
    if (!reason.empty())
      stage->lines.push_back("[web] sslcertpath " + PathForLog(settings.certPath) + " " + reason +
                             " for the web server's own PEM reader; the certificate loader reads it instead");
    stage->loader = 1;
    stage->served.byLoader = 1;
    stage->served.source = CertSourceDescription(settings);
    stage->served.configuredPath = settings.certPath;
    stage->served.servedPath = settings.source == kCertSourceStore ? "" : settings.certPath;
    stage->served.defaultPath = DefaultCertPath(dataHome);
    stage->served.fingerprint = stage->check.sha256;
    stage->served.commonName = stage->check.commonName;
    stage->served.notAfter = stage->check.notAfter;
    return 0;
  }
  if (route == 2) {
    stage->stop = 1;
    stage->reason = reason;
    stage->stopMessage = CertSettingsStopMessage(settings, passwordLength, reason);
    stage->served.refused = 1;
    stage->served.refusalReason = reason;
    stage->served.configuredPath = settings.certPath;
    stage->served.defaultPath = DefaultCertPath(dataHome);
    return -1;
  }
  int result = ResolveOwnPemCertificate(settings.certPath, dataHome, &stage->served);
  stage->lines = stage->served.lines;
  if (stage->served.refused) {
    stage->stop = 1;
    stage->reason = "it " + stage->served.refusalReason;
    stage->stopMessage = CertSettingsStopMessage(settings, passwordLength, stage->reason);
  }
  return result;
}

std::string CertSettingNames(const nv_cert_settings_t& settings, int passwordLength) {
  if (settings.source == kCertSourceStore) return "sslcertsource = store, sslstorespec";
  std::string names;
  auto add = [&](bool present, const char* name) {
    if (!present) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  add(!settings.certPath.empty(), "sslcertpath");
  add(!settings.keyPath.empty(), "sslkeypath");
  add(!settings.chainPath.empty(), "sslchainpath");
  add(passwordLength > 0, "sslpassword");
  return names.empty() ? "sslcertpath" : names;
}

std::string CertSettingsStopMessage(const nv_cert_settings_t& settings, int passwordLength,
                                    const std::string& reason) {
  std::string names = CertSettingNames(settings, passwordLength);
  return "[web] ERROR: HTTPS certificate setting" + std::string(names.find(',') != std::string::npos ? "s " : " ") +
         names + " (" + CertSourceDescription(settings) + ") cannot be used: " +
         (reason.empty() ? std::string("no reason was reported") : reason) +
         " -- the service is stopping because the configured HTTPS certificate cannot be used; fix the certificate "
         "settings in the control panel (HTTPS Certificate -> Check certificate) or clear them to use the generated "
         "certificate";
}
