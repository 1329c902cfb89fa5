// The request gate, the tier refusals and the sign-in request helpers.
#include "web/access/request_gate.h"

#include <civetweb.h>
#include <strings.h>

#include <cstring>

#include <string>

#include "storage/dbu/dbu_connection_pool.h"
#include "web/access/accounts/api_token.h"
#include "web/access/session.h"
#include "web/access/session_table.h"
#include "web/access/accounts/tiers.h"
#include "web/server/db_read_failure.h"
#include "web/server/route_access.h"
#include "web/server/request_timing.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

const char kInvalidToken[] = "{\"ok\":false,\"error\":\"invalid_token\"}";
const char kReadOnlyToken[] = "{\"ok\":false,\"error\":\"read_only_token\"}";
const char kAuth[] = "{\"ok\":false,\"error\":\"auth\"}";
const char kCrossSite[] = "{\"ok\":false,\"error\":\"cross_site\"}";

// Methods that change nothing; a read-only token may use only these.
bool IsReadOnlyMethod(const CWebRequest* request) {
  const mg_request_info* info = request->Connection() ? mg_get_request_info(request->Connection()) : nullptr;
  if (!info || !info->request_method) return request->Method() == 1;
  const char* m = info->request_method;
  return strcasecmp(m, "GET") == 0 || strcasecmp(m, "HEAD") == 0 || strcasecmp(m, "OPTIONS") == 0;
}

const char* RefusedTierName(int tier) {
  switch (tier) {
    case 1: return "junior";
    case 2: return "mid";
    default: return "senior";
  }
}

// As civetweb matches routes: without regard to case.
bool IsApiUri(const char* uri) { return strncasecmp(uri, "/api/", 5) == 0; }

bool StartsWithNoCase(const char* text, const std::string& prefix) {
  return text && strncasecmp(text, prefix.c_str(), prefix.size()) == 0;
}

// A credential that could not be checked because the product database could
// not be read: said as that, never as a missing or wrong credential (a tool
// would drop a token it was told is invalid, a browser would be sent to sign
// in again).
int RefuseUnchecked(CDBU* db, CWebRequest* request) {
  if (IsApiUri(request->Uri())) return SendDbReadFailure(request, db);
  const std::string page =
      std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                  "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>Sign-in not checked"
                  "</title><style>body{font:15px/1.6 system-ui,-apple-system,Segoe UI,sans-serif;margin:4rem auto;"
                  "max-width:34rem;padding:0 1rem;color:#1a1a1a}</style></head><body><h1>Sign-in not checked</h1>"
                  "<p role=\"alert\">Your sign-in could not be checked: ") +
      DbReadFailureReason(db) +
      ". Reload the page in a moment.</p></body></html>\n";
  return request->SendHtmlStatus(page.data(), static_cast<int>(page.size()), 503);
}

int RefuseCrossSite(CWebRequest* request) {
  if (IsApiUri(request->Uri())) {
    return request->SendJsonStatus(kCrossSite, static_cast<int>(sizeof kCrossSite - 1), 403, nullptr);
  }
  static const char kPage[] = "Refused: the request did not come from this console's own pages.\n";
  return request->SendHtmlStatus(kPage, static_cast<int>(sizeof kPage - 1), 403);
}

}  // namespace

std::string RequestSessionCookie(CWebRequest* request) {
  if (!request) return "";
  return ReadSessionCookie(request->Header("Cookie"), request->IsTls());
}

int RequireSession(CDBU* db, CWebRequest* request, int64_t* uid, std::string* tier) {
  return RequireSessionAt(db, request, UnixTimeNow(), uid, tier);
}

namespace {

int RequireSessionIn(CDBU* db, SessionTable* sessions, CWebRequest* request, int64_t now, int64_t* uid,
                     std::string* tier);

// The request came from the console's own pages: Sec-Fetch-Site
// "same-origin" (or "none", typed or bookmarked, when acceptNone), else an
// Origin, or without one a Referer, of the console's own scheme and Host.
bool FromOwnPages(CWebRequest* request, bool acceptNone) {
  const char* site = request->Header("Sec-Fetch-Site");
  if (site && *site) return strcasecmp(site, "same-origin") == 0 || (acceptNone && strcasecmp(site, "none") == 0);
  const char* host = request->Header("Host");
  if (!host || !*host) return false;
  const std::string own = std::string(request->IsTls() ? "https://" : "http://") + host;
  const char* origin = request->Header("Origin");
  if (origin && *origin) return strcasecmp(origin, own.c_str()) == 0;
  const char* referer = request->Header("Referer");
  return StartsWithNoCase(referer, own + "/") || (referer && strcasecmp(referer, own.c_str()) == 0);
}

}  // namespace

bool IsSameOriginOrSafe(CWebRequest* request) {
  if (!request) return false;
  const mg_request_info* info = request->Connection() ? mg_get_request_info(request->Connection()) : nullptr;
  const char* m = info ? info->request_method : nullptr;
  if (m && (strcasecmp(m, "GET") == 0 || strcasecmp(m, "HEAD") == 0 || strcasecmp(m, "OPTIONS") == 0)) return true;
  return FromOwnPages(request, false);
}

int RequireActingRequest(CWebRequest* request) {
  if (!request) return 0;
  if (request->IdentityFromToken()) {
    if (!request->IdentityFromReadOnlyToken()) return 1;
    request->SendJsonStatus(kReadOnlyToken, static_cast<int>(sizeof kReadOnlyToken - 1), 403, nullptr);
    return 0;
  }
  if (FromOwnPages(request, true)) return 1;
  RefuseCrossSite(request);
  return 0;
}

int ConsoleGate(void* context, CWebRequest* request, const nv_route_access_t& access) {
  const auto* gate = static_cast<const nv_console_gate_t*>(context);
  CDBU* db = gate && gate->database ? gate->database(gate->context) : nullptr;
  // Sessions are checked in memory when the sign-in code keeps them there;
  // the other checks (and every check without the table) read on a
  // connection of their own, beside the checks of other requests.
  SessionTable* sessions = SessionTable::For(db);
  const char* authorization = request ? request->Header("Authorization") : nullptr;
  const bool reads = !sessions || (authorization && *authorization);
  CDBUConnectionPool::Lease lease =
      db && reads && gate->readers ? gate->readers->Acquire() : CDBUConnectionPool::Lease();
  if (lease.Db()) db = lease.Db();
  const int64_t now = gate && gate->now ? gate->now() : UnixTimeNow();
  int64_t uid = 0;
  std::string tier;
  if (RequireSessionIn(db, sessions, request, now, &uid, &tier) != 1) return 0;
  if (access.minTier > 0 && TierRank(tier) < access.minTier) {
    RequireTier(request, access.minTier);
    return 0;
  }
  request->SetIdentity(uid, tier);
  return 1;
}

int RequireSessionAt(CDBU* db, CWebRequest* request, int64_t now, int64_t* uid, std::string* tier) {
  return RequireSessionIn(db, SessionTable::For(db), request, now, uid, tier);
}

namespace {

int RequireSessionIn(CDBU* db, SessionTable* sessions, CWebRequest* request, int64_t now, int64_t* uid,
                     std::string* tier) {
  if (uid) *uid = 0;
  if (tier) tier->clear();
  if (!request) return 0;
  if (request->Identified()) {
    if (uid) *uid = request->Uid();
    if (tier) *tier = request->Tier();
    return 1;
  }
  const char* uri = request->Uri();
  // Only the assets the console embeds pass without an identity; any other
  // path with an asset-like ending needs one like every page.
  if (WebAssetIsEmbeddedUri(uri)) return 1;
  // Both carry a credential of their own, checked by their controller.
  if (strcmp(uri, "/wall") == 0 || strcmp(uri, "/api/push") == 0) return 1;

  const char* authorization = request->Header("Authorization");
  if (authorization && *authorization && db) {
    int64_t owner = 0;
    std::string ownerTier;
    int canWrite = 0;
    const int checked = CheckApiToken(db, authorization, now, &owner, &ownerTier, &canWrite);
    if (checked < 0) {
      RefuseUnchecked(db, request);
      return 0;
    }
    if (checked != 1) {
      request->SendJsonStatus(kInvalidToken, static_cast<int>(sizeof kInvalidToken - 1), 401, nullptr);
      return 0;
    }
    if (!canWrite && !IsReadOnlyMethod(request)) {
      request->SendJsonStatus(kReadOnlyToken, static_cast<int>(sizeof kReadOnlyToken - 1), 403, nullptr);
      return 0;
    }
    if (uid) *uid = owner;
    if (tier) *tier = ownerTier;
    request->MarkIdentityFromToken(canWrite != 0);
    return 1;
  }

  const std::string cookie = RequestSessionCookie(request);
  if (!cookie.empty() && db) {
    int64_t who = 0;
    std::string sessionTier;
    const int valid = sessions ? sessions->Validate(cookie.c_str(), now, &who, &sessionTier)
                               : ValidateSession(cookie.c_str(), db, now, &who, &sessionTier);
    if (valid == 1) {
      // A browser sends the cookie with requests other sites start too.
      if (!IsSameOriginOrSafe(request)) {
        RefuseCrossSite(request);
        return 0;
      }
      if (uid) *uid = who;
      if (tier) *tier = sessionTier;
      return 1;
    }
    if (valid < 0) {
      RefuseUnchecked(db, request);
      return 0;
    }
  }
  if (IsApiUri(uri)) {
    request->SendJsonStatus(kAuth, static_cast<int>(sizeof kAuth - 1), 401, nullptr);
  } else {
    request->Redirect("/login", nullptr);
  }
  return 0;
}

}  // namespace

std::string TierRequiredJson(int tier) {
  return std::string("{\"ok\":false,\"error\":\"requires_") + RefusedTierName(tier) + "\"}";
}

int RequireTier(CWebRequest* request, int tier) {
  if (!request) return 0;
  const std::string name = RefusedTierName(tier);
  if (IsApiUri(request->Uri())) {
    const std::string body = TierRequiredJson(tier);
    return request->SendJsonStatus(body.data(), static_cast<int>(body.size()), 403, nullptr);
  }
  const std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>Not permitted</title>"
      "<style>body{font:15px/1.6 system-ui,-apple-system,Segoe UI,sans-serif;margin:4rem auto;max-width:34rem;"
      "padding:0 1rem;color:#1a1a1a}code{background:#eee;padding:.1em .35em;border-radius:3px}</style></head>"
      "<body><h1>Not permitted</h1><p>This page requires the <code>" +
      name +
      "</code> administrator tier, and your account does not have it.</p>"
      "<p><a href=\"/\">Back to the dashboard</a></p></body></html>\n";
  return request->SendHtmlStatus(page.data(), static_cast<int>(page.size()), 403);
}

int AnswerJsonOrRedirect(CWebRequest* request, bool noScript, const std::string& body, const char* location) {
  if (!request) return 0;
  if (noScript) return request->Redirect(location, nullptr);
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}
