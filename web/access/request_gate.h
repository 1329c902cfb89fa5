// The request gate every console controller (the sign-in controller
// excepted) calls first: it lets the embedded assets and the two URIs with
// credentials of their own through, takes the identity from a bearer API
// token or the session cookie, and otherwise answers 401 JSON for API paths
// or redirects pages to the sign-in page. Also the tier refusal answers and
// the small request helpers of the sign-in controller. A cookie-borne write
// must come from the console's own origin. ConsoleGate is the web server's
// check of session routes, run before any controller.
// Not here: the tier order (tiers.h), sessions (session.h), tokens (api_token.h).
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CDBUConnectionPool;
class CWebRequest;
struct nv_route_access_t;

// What the server's session check needs: the product database as it is now
// (null while not connected) through the caller's context, and the Unix
// clock (none: the system's).
struct nv_console_gate_t {
  CDBU* (*database)(void* context) = nullptr;
  void* context = nullptr;
  int64_t (*now)() = nullptr;
  // Connections of their own for the checks (else they run on database).
  CDBUConnectionPool* readers = nullptr;
};

// The web server's gate of session routes (context: nv_console_gate_t):
// RequireSession, then the route's least tier; 1 go on with the identity
// stored in the request, 0 refused and answered.
int ConsoleGate(void* context, CWebRequest* request, const nv_route_access_t& access);
// true for GET, HEAD and OPTIONS, and for a request whose Sec-Fetch-Site is
// "same-origin" or whose Origin (or, without one, Referer) is the console's
// own scheme and Host.
bool IsSameOriginOrSafe(CWebRequest* request);
// The rule of a GET route that acts (runs a test, a walk or a collection
// against a device), which a cross-site link could otherwise start with the
// session cookie: a session request goes on only when its Sec-Fetch-Site is
// "same-origin" or "none", or its Origin or Referer is the console's own; an
// API token only when it may write. 1 go on; 0 refused and answered (403).
int RequireActingRequest(CWebRequest* request);

// 1 go on (uid and tier set when an identity was found); 0 refused, the
// answer is written and its status stored in the request. A request the
// server's gate has let through keeps the identity found there.
int RequireSession(CDBU* db, CWebRequest* request, int64_t* uid, std::string* tier);
// The same with the current Unix time given.
int RequireSessionAt(CDBU* db, CWebRequest* request, int64_t now, int64_t* uid, std::string* tier);
// Writes the refusal for a caller below the needed tier (1-3).
int RequireTier(CWebRequest* request, int tier);
std::string TierRequiredJson(int tier);
std::string RequestSessionCookie(CWebRequest* request);
// With noScript a 302 to location (returns 0); else the body as JSON, 200.
int AnswerJsonOrRedirect(CWebRequest* request, bool noScript, const std::string& body, const char* location);
