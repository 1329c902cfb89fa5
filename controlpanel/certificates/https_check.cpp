// The HTTPS settings check and its state in the dialog.
#include "controlpanel/certificates/https_check.h"

#include <cstdio>

#include "controlpanel/certificates/store_list.h"
#include "controlpanel/nvgui_state.h"
#include "service/datahome/data_home.h"
#include "service/datahome/data_home_prepare.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/serve/cert_stage.h"

namespace {

nv_cert_settings_t ToCheckSettings(const WebCertSettings& s, const std::string& dataHome) {
  nv_cert_settings_t c;
  c.source = s.store ? kCertSourceStore : kCertSourceFiles;
  c.certPath = s.certPath;
  c.keyPath = s.keyPath;
  c.chainPath = s.chainPath;
  c.storeSpec = s.storeSpec;
  c.certsDir = DefaultCertFolder(dataHome);
  return c;
}

void Usable(WebCertCheckResult* r, int mode, const std::string& status) {
  r->usable = 1;
  r->mode = mode;
  r->status = status;
}

void Unusable(WebCertCheckResult* r, const std::string& detail, const std::string& status) {
  r->usable = 0;
  r->mode = 0;
  r->detail = detail;
  r->status = status;
}

// The default certificate: the service serves it, generates it, sets it
// aside (and generates a new one) or starts without HTTPS.
void PredictDefault(const std::string& def, const std::string& dataHome, WebCertCheckResult* r) {
  if (def.empty()) {
    Usable(r, 3,
           "No certificate file is set: the service serves its default self-signed certificate (" +
               DefaultCertPath(dataHome.empty() ? std::string("<data home>") : dataHome) + ").");
    return;
  }
  const std::string shown = PathForLog(def);
  std::string why;
  bool missing = false, transient = false;
  const int usable = CheckCertFile(def, &why, &missing, &transient);
  if (missing) {
    Usable(r, 3,
           "No certificate file is set: the service generates its default self-signed certificate at " + shown +
               " at its next start.");
    return;
  }
  if (transient) {
    Unusable(r,
             "the default certificate " + shown + " " + why +
                 " -- if it still cannot be read at the next start, the service starts no HTTPS listener (it leaves "
                 "the file where it is)",
             "");
    return;
  }
  std::string owner;
  const CertOwnerCheckFn ownerCheck = InstalledCertOwnerCheck();
  const bool untrusted = ownerCheck != nullptr && ownerCheck(def, &owner) == 1;
  Usable(r, 3, "No certificate file is set: the service serves its default self-signed certificate " + shown + ".");
  if (usable == 1 && !untrusted) {
    ReadCertificateFileInfo(r, def);
    return;
  }
  if (usable == 1) why = "was not written by this server (" + owner + ")";
  r->warnings.push_back("the default certificate " + shown + " " + why +
                        ": the service sets it aside and generates a new one at its next start");
}

}  // namespace

void ReadCertificateFileInfo(WebCertCheckResult* result, const std::string& path) {
  nv_cert_settings_t s;
  s.certPath = path;
  nv_cert_check_t check;
  if (CheckWebCertificate(s, nullptr, 0, &check) == 1) {
    result->details = check;
    result->detail = check.text;
  } else {
    result->details = nv_cert_check_t();
  }
}

bool HttpsSettingsCheck(const WebCertSettings& settings, const char* password, int passwordLength,
                        const std::string& dataHome, WebCertCheckResult* result) {
  *result = WebCertCheckResult();
  CanCreateSslCtx();
  const nv_cert_settings_t s = ToCheckSettings(settings, dataHome);
  std::string reason;
  const int route = RouteCertSettings(s, password, passwordLength, dataHome, &result->details, &reason);
  if (route == 1) {
    // With a password, or a key or chain file, the web server's own reader
    // is never tried: its objection to the file is named all the same.
    if (reason.empty() && !settings.store && !settings.certPath.empty()) {
      std::string why;
      bool missing = false, transient = false;
      if (CheckCertFile(settings.certPath, &why, &missing, &transient) == 0) reason = why;
    }
    Usable(result, 2,
           reason.empty() ? std::string("The service's certificate loader serves these settings.")
                          : "The web server's own PEM reader cannot take this file (it " + reason +
                                "), so the service's certificate loader serves it.");
    result->detail = result->details.text;
    result->warnings = result->details.warnings;
    return true;
  }
  if (route == 2) {
    Unusable(result, reason, kCertStopSentence);
    return false;
  }
  const std::string def = DefaultCertPath(dataHome);
  if (settings.certPath.empty() || SamePath(settings.certPath, def)) {
    PredictDefault(def, dataHome, result);
    return result->usable == 1;
  }
  const std::string& path = settings.certPath;
  if (path.size() > size_t(kWebCertFieldMax)) {
    Unusable(result,
             "the certificate file path is " + std::to_string(path.size()) +
                 " characters long; the web server accepts at most " + std::to_string(kWebCertFieldMax),
             kCertStopSentence);
    return false;
  }
  const std::string shown = PathForLog(path);
  std::string why;
  bool missing = false, transient = false;
  if (CheckCertFile(path, &why, &missing, &transient) == 1) {
    Usable(result, 1, "The web server reads this PEM file itself.");
    ReadCertificateFileInfo(result, path);
    result->warnings = result->details.warnings;
    return true;
  }
  if (missing) {
    Usable(result, 4,
           "The file does not exist yet: the service generates a self-signed certificate there at its next start.");
    result->warnings.push_back("the certificate file " + shown +
                               " does not exist: the service generates a self-signed certificate there at its next "
                               "start, and browsers warn about it until a real one replaces it");
    return true;
  }
  Unusable(result,
           "the certificate file " + shown + " " + why +
               (transient ? " (the service asks again for a few seconds at its start)" : ""),
           kCertStopSentence);
  return false;
}

std::string CertificateReportText(const WebCertCheckResult& r) {
  std::vector<std::string> lines;
  if (r.usable == 1) {
    if (!r.detail.empty()) lines.push_back("HTTPS certificate loaded: " + r.detail);
    if (!r.status.empty()) lines.push_back(r.status);
    for (const std::string& w : r.warnings) lines.push_back("HTTPS certificate warning: " + w);
  } else {
    lines.push_back("HTTPS certificate could not be loaded: " + r.detail);
    if (!r.status.empty()) lines.push_back(r.status);
  }
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "\n";
    text += line;
  }
  return text;
}

std::string CertificateSummaryText(const WebCertCheckResult& r) {
  const int count = int(r.warnings.size());
  if (r.usable != 1) return r.detail;
  if (!r.details.notAfterText.empty()) {
    std::string name = CommonNameOf(r.details.subject);
    if (name.empty()) name = r.details.subject;
    std::string text = name + ", expires " + r.details.notAfterText + " (" + std::to_string(r.details.daysLeft) +
                       " days left)";
    if (count > 0) text += "; " + std::to_string(count) + " warning(s)";
    return text;
  }
  std::string text = r.status;
  if (count > 0) text += " " + std::to_string(count) + " warning(s).";
  return text;
}

WebCertSettings PendingCertSettings(const CNVGUI& gui) {
  const nv_general_settings_t& gs = gui.generalSettings;
  WebCertSettings s;
  s.store = gs.certSource == 1;
  s.certPath = gs.certPath;
  s.keyPath = gs.keyPath;
  s.chainPath = gs.chainPath;
  s.storeSpec = gs.storeSpec;
  return s;
}

void StartCertificateCheck(CNVGUI& gui) {
  nv_cert_check_state_t& c = gui.generalSettings.check;
  c.request = 1;
  c.status = 1;
  c.warnings = 0;
  c.stop = false;
  c.summary = "Checking ...";
  c.report.clear();
}

void ResetCertificateCheck(CNVGUI& gui) {
  nv_cert_check_state_t& c = gui.generalSettings.check;
  c.request = 0;
  c.status = 0;
  c.warnings = 0;
  c.stop = false;
  c.summary.clear();
  c.report.clear();
}

void RunPendingCertificateTasks(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  RunPendingStoreRead(gui);
  nv_cert_check_state_t& c = gs.check;
  if (c.request == 1) {
    c.request = 2;
    return;
  }
  if (c.request != 2) return;
  c.request = 0;
  if (InstalledCertOwnerCheck() == nullptr) InstallCertOwnerCheck(FileOwnerCheck);
  char home[kDataHomeMax + 1];
  DataHomeGet(home, sizeof home);
  WebCertCheckResult result;
  const bool usable = HttpsSettingsCheck(PendingCertSettings(gui), gs.certPassword, -1, home, &result);
  c.status = usable ? 2 : 3;
  c.warnings = int(result.warnings.size());
  c.stop = !usable && result.status == kCertStopSentence;
  c.report = CertificateReportText(result);
  c.summary = CertificateSummaryText(result);
}
