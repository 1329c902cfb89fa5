// The certificate panel's two handlers.
#include "web/cert/panel/tls_api.h"

#include <ctime>

#include "service/text/json_text.h"
#include "service/config/config.h"
#include "service/datahome/data_home_prepare.h"
#include "service/buffer/string_buffer.h"
#include "service/datahome/trust.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/cert_ossl.h"
#include "web/cert/serve/cert_served_state.h"
#include "web/server/web_log_filter.h"
#include "web/server/web_request.h"
#include "web/cert/panel/tls_status.h"

namespace {

int SendError(CWebRequest* request, const std::string& error, int status = 200) {
  std::string body = "{\"ok\":false,\"error\":" + JsonQuote(error) + "}";
  if (status == 200) return request->SendJson(body.c_str(), static_cast<int>(body.size()));
  return request->SendJsonStatus(body.c_str(), static_cast<int>(body.size()), status, nullptr);
}

// The folder part of a path, empty when it has none.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

int TlsStatusApi(CWebRequest* request, const nv_tls_api_context_t& context) {
  const nv_served_state_t& served = ServedCertCurrent();
  std::string target = CertInstallTarget(served.state, served.record, context.dataHome);
  int64_t now = context.now ? context.now() : static_cast<int64_t>(time(nullptr));
  std::string json =
      TlsRejectionCountersJson(TlsStatusJson(served.state, served.record, target), context.filter, now);
  return request->SendJson(json.c_str(), static_cast<int>(json.size()));
}

int TlsInstallApi(CWebRequest* request, const nv_tls_api_context_t& context) {
  if (!context.mayInstall)
    return SendError(request, "installing the web server certificate needs a senior operator", 403);
  if (request->ReadFormRefused()) return 0;
  std::string pem;
  {
    CStringBuffer field;
    if (request->FormVarToBuffer("pem", &field) == 0) pem.assign(field.CStr(), static_cast<size_t>(field.Length()));
    WipeBuffer(&field);
  }
  struct Wiper {
    std::string& s;
    ~Wiper() { WipeText(s); }
  } wiper{pem};
  std::string why;
  if (CheckUploadedPem(pem.data(), static_cast<long>(pem.size()), &why) != 0) return SendError(request, why);

  nv_served_cert_t snapshot;
  int state = ServedCertSnapshot(&snapshot);
  std::string target = CertInstallTarget(state, snapshot, context.dataHome);
  if (target.empty())
    return SendError(request, "the data folder is not resolved, so there is no place for the certificate");

  bool secured = false;
  if (!(state == kServedServing && !SamePath(target, snapshot.defaultPath))) {
    std::string folder = FolderOf(target);
    std::string note, error;
    bool failed = folder.empty();
    if (failed) error = "the certificate path has no folder part";
    else if (EnsureRestrictedFolder(folder, &note, &error) != 0) failed = true;
    if (failed && error.empty()) error = "no reason was given";
    if (failed)
      return SendError(
          request, "the certificate folder could not be restricted, so no private key was written into it: " + error);
    secured = true;
  }
  std::string kept;
  if (InstallUploadedCert(target, pem, &kept, &why) != 0) return SendError(request, why);
  std::string warning;
  if (secured) {
    std::string note;
    if (RestrictPath(target, kAccessPrivate, false, &note))
      warning = " WARNING: the installed file could not be restricted (" + note + ").";
  }
  if (context.audit)
    context.audit(context.auditUser, "settings.save", "setting", "tlscert", "installed a new web server certificate");
  std::string body = "{\"ok\":true,\"note\":" + JsonQuote(InstallNote(state, snapshot, target, kept) + warning) + "}";
  return request->SendJson(body.c_str(), static_cast<int>(body.size()));
}
