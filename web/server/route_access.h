// How a console route may be reached, declared where the route is
// registered: the access class (public, embedded asset, own credential,
// session), the methods it serves, the least tier a session needs and the
// largest body it reads. The web server checks these before any controller
// runs. Not here: the identity checks themselves (web/access/request_gate.h).
#pragma once

#include <cstdint>

class CWebRequest;

enum class WebRouteClass : uint8_t {
  kUnclassified = 0,  // registered without a class: every request is refused
  kPublic,            // the sign-in routes: no identity
  kAsset,             // an embedded asset: no identity
  kOwnCredential,     // checks a credential of its own (wall view, push API)
  kSession,           // a session or API token, checked before the controller
};

// Method bits of a route's method set.
enum : uint32_t {
  kWebGet = 1u << 0,
  kWebHead = 1u << 1,
  kWebPost = 1u << 2,
  kWebPut = 1u << 3,
  kWebDelete = 1u << 4,
  kWebPatch = 1u << 5,
  kWebOptions = 1u << 6,
  kWebOtherMethod = 1u << 7,  // any method not named above (PROPFIND ...)
  kWebRead = kWebGet | kWebHead,
  kWebReadWrite = kWebGet | kWebHead | kWebPost,
};

// Body limits: uploads (certificates, MIB files) and everything else.
constexpr long long kWebUploadBodyMax = 33554432;
constexpr long long kWebSmallBodyMax = 65536;

struct nv_route_access_t {
  WebRouteClass routeClass = WebRouteClass::kUnclassified;
  uint32_t methods = kWebReadWrite;
  int minTier = 0;  // 1 junior, 2 mid, 3 senior; 0 any signed-in caller
  long long bodyMax = kWebSmallBodyMax;
};

// The method bit of a method name (any case).
uint32_t WebMethodBit(const char* method);
// The "Allow" header value of a method set ("GET, HEAD, POST").
void WebAllowText(uint32_t methods, char* out, int size);

// The server-wide session check of kSession routes: 1 go on (the request
// carries the caller's uid and tier), 0 refused with the answer written.
using WebGateFn = int (*)(void* context, CWebRequest* request, const nv_route_access_t& access);
