// The certificate loader over files and the certificate store.
#include "web/cert/load/cert_loader.h"

#include <cstring>
#include <ctime>

#include "web/cert/load/cert_collection.h"
#include "web/cert/load/cert_pairing.h"
#include "web/cert/load/cert_password.h"
#include "web/cert/load/cert_reader.h"
#include "web/cert/load/cert_store.h"
#include "web/cert/cert_text.h"

namespace {
struct nv_password_wiper_t {
  nv_cert_password_t& pw;
  ~nv_password_wiper_t() { WipePassword(pw); }
};

int LoadFromFiles(const nv_cert_request_t& req, nv_cert_collection_t& coll, const nv_cert_password_t& pw,
                  nv_cert_pairing_t& pairing, nv_cert_report_t& report, nv_cert_bundle_t& bundle, std::string& error) {
  const std::string* paths[3] = {&req.certPath, &req.keyPath, &req.chainPath};
  static const char* kLabels[3] = {"certificate file", "key file", "chain file"};
  std::string sourceText;
  for (int i = 0; i < 3; i++) {
    if (paths[i]->empty()) continue;
    bool repeat = false;
    for (int j = 0; j < i; j++) repeat = repeat || *paths[j] == *paths[i];
    if (repeat) continue;
    if (!sourceText.empty()) sourceText += ", ";
    sourceText += CopySanitized(*paths[i], 1024);
  }
  if (sourceText.empty()) {
    error = "no certificate file is set";
    return 0;
  }
  pairing.sourceText = sourceText;
  for (int i = 0; i < 3; i++) pairing.paths[i] = paths[i];

  std::string keySentence;
  bool keyMissing = false;
  std::string keyOwner;
  for (int i = 0; i < 3; i++) {
    if (paths[i]->empty()) continue;
    bool repeat = false;
    for (int j = 0; j < i; j++) {
      if (*paths[j] != *paths[i]) continue;
      repeat = !(i == 2 && j == 1 && keyMissing);
      if (repeat) break;
    }
    if (repeat) continue;
    size_t keysBefore = coll.keys.size();
    std::string format, sentence;
    int missing = 0;
    if (ReadCertificateFile(*paths[i], i, coll, &pw, format, sentence, missing) == 1) {
      if (!report.sourceText.empty()) report.sourceText += "; ";
      report.sourceText += std::string(kLabels[i]) + ": " + format;
      if (keyOwner.empty() && coll.keys.size() > keysBefore) keyOwner = CopySanitized(*paths[i], 1024);
      continue;
    }
    if (i == 1 && missing) {
      keySentence = sentence;
      keyMissing = true;
      continue;
    }
    if (i == 0 && !req.keyPath.empty() && req.keyPath != req.certPath) {
      // Name a missing key file too, so both settings get fixed at once.
      nv_cert_collection_t scratch;
      std::string keyFormat, keyError;
      int keyGone = 0;
      if (ReadCertificateFile(req.keyPath, 1, scratch, &pw, keyFormat, keyError, keyGone) == 0 && keyGone) {
        keySentence = keyError;
        keyMissing = true;
      }
    }
    error = keyMissing && i != 1 ? keySentence + "; also " + sentence : sentence;
    error.resize(std::min<size_t>(error.size(), 1023));
    return 0;
  }
  if (report.sourceText.size() > 511) report.sourceText.resize(511);
  pairing.keySourceName = keyOwner;
  if (PairKeyAndBuildChain(coll, pairing, report, bundle, error) != 1) {
    if (keyMissing) error = keySentence;
    return 0;
  }
  if (keyMissing) {
    std::string holder = keyOwner.empty() ? "the other files" : keyOwner;
    AddCertWarning(report,
                   "%s - the key file was ignored and the private key in %s was used; clear the key file setting or "
                   "point it at this certificate's key",
                   keySentence.c_str(), holder.c_str());
    std::string moved = report.warnings.back();
    report.warnings.pop_back();
    report.warnings.insert(report.warnings.begin(), moved);
  }
  return 1;
}
}  // namespace

int LoadCertificateBundle(const nv_cert_request_t& req, nv_cert_bundle_t& bundle, nv_cert_report_t& report,
                          std::string& error) {
  FreeCertificateBundle(bundle);
  report = nv_cert_report_t();
  error.clear();
  EnsureCryptoAlgorithms();

  size_t pwLength = 0;
  if (req.password) pwLength = req.passwordLength < 0 ? strlen(req.password) : static_cast<size_t>(req.passwordLength);
  if (pwLength > static_cast<size_t>(kMaxPasswordBytes)) {
    error = "the password or passphrase is longer than " + std::to_string(kMaxPasswordBytes) + " characters";
    return 1;
  }
  nv_cert_password_t pw;
  nv_password_wiper_t wiper{pw};
  PreparePasswordForms(pw, req.password, static_cast<int>(pwLength));

  nv_cert_collection_t coll;
  nv_cert_pairing_t pairing;
  pairing.now = req.now != 0 ? req.now : static_cast<int64_t>(time(nullptr));
  pairing.trustFile = req.trustFile;
  int ok = 0;
  try {
    if (req.source == kCertRequestFiles) {
      ok = LoadFromFiles(req, coll, pw, pairing, report, bundle, error);
    } else if (req.source == kCertRequestStore) {
      if (LoadFromWindowsStore(req.storeSetting, req.certsDir, &pw, coll, report, error) == 1) {
        pairing.sourceText = pairing.keySourceName =
            "the certificate store (" + CopySanitized(req.storeSetting, 256) + ")";
        pairing.fromStore = true;
        ok = PairKeyAndBuildChain(coll, pairing, report, bundle, error);
      }
    } else {
      error = "the certificate could not be loaded (unknown certificate source " + std::to_string(req.source) + ")";
    }
  } catch (const std::bad_alloc&) {
    error = "the certificate could not be loaded (out of memory)";
    ok = 0;
  }
  if (!ok) {
    FreeCertificateBundle(bundle);
    return 1;
  }
  return 0;
}
