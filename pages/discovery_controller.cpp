// The discovery controller's built routes behind the request gate: the
// embedded assets (discovery_asset_route.cpp), the live status message and
// the certificate status and install, with their method and tier checks and
// the audit row of an install; the certificate handlers themselves are the
// web layer's (web/cert/panel/tls_api.h), the status message the inventory's. Every
// other request gets the stand-in answer.
#include <strings.h>

#include <ctime>
#include <string>

#include "inventory/status/observe_status.h"
#include "pages/console_controllers.h"
#include "web/access/audit_trail.h"
#include "web/access/request_gate.h"
#include "web/access/accounts/tiers.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"
#include "web/cert/panel/tls_api.h"

namespace {

// The permission of the console's write actions that covers the certificate.
constexpr int kPermissionCredentialsTls = 12;

// Whom the audit row of an install names, and when.
struct nv_install_audit_t {
  CDBU* db = nullptr;
  int64_t uid = 0;
  int64_t now = 0;
};

void WriteInstallAudit(void* user, const char* action, const char* entityType, const char* entity,
                       const char* detail) {
  const auto* who = static_cast<const nv_install_audit_t*>(user);
  AuditLogWrite(who->db, action, who->uid, entityType, entity, detail, who->now);
}

}  // namespace

int64_t CWGUIModelViewControllerNV_Discovery::Now() const {
  return routes_.now ? routes_.now() : static_cast<int64_t>(time(nullptr));
}

int CWGUIModelViewControllerNV_Discovery::ProcessInput(CWebRequest* request) {
  if (!request) return 0;
  const char* uri = request->Uri();
  if (IsDiscoveryAssetUri(uri)) {
    nv_request_timing_t mark(request);
    if (RequireSessionAt(Database(), request, Now(), nullptr, nullptr) != 1) return 0;
    return DiscoveryAssetRoute(request);
  }
  if (strcasecmp(uri, "/api/status") == 0 && request->Method() == 1) return StatusRoute(request);
  if (strcasecmp(uri, "/api/tls/status") == 0 && request->Method() == 1) return TlsRoute(request, false);
  if (strcasecmp(uri, "/api/tls/install") == 0 && request->Method() == 2) return TlsRoute(request, true);
  return CControllerNotBuilt::ProcessInput(request);
}

int CWGUIModelViewControllerNV_Discovery::StatusRoute(CWebRequest* request) {
  nv_request_timing_t mark(request);
  const int64_t now = Now();
  CDBU* db = Database();
  if (RequireSessionAt(db, request, now, nullptr, nullptr) != 1) return 0;
  const std::string body = ObserveStatusJson(db, now);
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

int CWGUIModelViewControllerNV_Discovery::TlsRoute(CWebRequest* request, bool install) {
  nv_request_timing_t mark(request);
  const int64_t now = Now();
  CDBU* db = Database();
  int64_t uid = 0;
  std::string tier;
  if (RequireSessionAt(db, request, now, &uid, &tier) != 1) return 0;

  nv_tls_api_context_t context;
  context.dataHome = routes_.dataHome;
  context.filter = routes_.filter;
  context.now = routes_.now;
  if (!install) return TlsStatusApi(request, context);

  if (!IsPermitted(tier, kPermissionCredentialsTls))
    return RequireTier(request, PermissionMinTier(kPermissionCredentialsTls));
  context.mayInstall = true;
  nv_install_audit_t who{db, uid, now};
  context.audit = WriteInstallAudit;
  context.auditUser = &who;
  return TlsInstallApi(request, context);
}
