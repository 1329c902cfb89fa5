// The request handler: every request civetweb reads, from the route found
// by its exact URI to its answer. A route's declared access holds first:
// an unknown path is 404, a session route checks the caller before the
// method (a caller without a session learns nothing of the route), a method
// the route does not serve is 405, a body over the route's limit is 413,
// and only then does the controller run. Every request gets its "[req]"
// line. Not the routes' registry (web_routes.cpp).
#include <civetweb.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "web/server/civet/civet_callbacks.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"
#include "web/server/web_server.h"

namespace {

bool IsApiPath(const char* uri) { return strncasecmp(uri, "/api/", 5) == 0; }

void SendMethodNotAllowed(CWebRequest* request, uint32_t methods) {
  char allow[96];
  WebAllowText(methods, allow, sizeof allow);
  char line[112];
  snprintf(line, sizeof line, "Allow: %s", allow);
  static const char kBody[] =
      "{\"ok\":false,\"error\":\"method_not_allowed\",\"message\":\"This address does not take that request method.\"}";
  request->SendJsonStatus(kBody, static_cast<int>(sizeof kBody - 1), 405, line);
}

void SendNoSession(CWebRequest* request, const char* uri) {
  if (IsApiPath(uri)) {
    static const char kAuth[] = "{\"ok\":false,\"error\":\"auth\"}";
    request->SendJsonStatus(kAuth, static_cast<int>(sizeof kAuth - 1), 401, nullptr);
    return;
  }
  request->Redirect("/login", nullptr);
}

// The route's access class, before its controller: true lets it run.
bool RouteAdmits(const WebRouteNode& node, CWebRequest* request, const char* uri) {
  switch (node.access.routeClass) {
    case WebRouteClass::kPublic:
    case WebRouteClass::kAsset:
    case WebRouteClass::kOwnCredential:
      return true;
    case WebRouteClass::kSession: {
      const CWebServer* server = node.server;
      if (!server || !server->Gate()) {
        SendNoSession(request, uri);
        return false;
      }
      return server->Gate()(server->GateContext(), request, node.access) == 1;
    }
    case WebRouteClass::kUnclassified:
      break;
  }
  static const char kBody[] = "{\"ok\":false,\"error\":\"forbidden\"}";
  request->SendJsonStatus(kBody, static_cast<int>(sizeof kBody - 1), 403, nullptr);
  return false;
}

// One request from its route lookup to its answer; the caller logs it.
void AnswerRequest(const CWebServer* self, const mg_request_info* ri, CWebRequest* request) {
  const char* uri = ri->local_uri ? ri->local_uri : "";
  // Only the exact URI is a route's; every other path is unknown.
  const WebRouteNode* node = self->FindRoute(uri);
  if (!node) {
    request->SendNotFound(uri);
    return;
  }
  request->SetBodyLimit(node->access.bodyMax);
  // A session route checks the caller before the method, so that a caller
  // without a session learns nothing of the route.
  const bool methodServed = (WebMethodBit(ri->request_method) & node->access.methods) != 0;
  const bool sessionFirst = node->access.routeClass == WebRouteClass::kSession;
  if (!sessionFirst && !methodServed) {
    SendMethodNotAllowed(request, node->access.methods);
  } else if (RouteAdmits(*node, request, uri)) {
    // A body over the limit is refused here, once, whatever the controller
    // would do with it (one that reads no form would still act).
    if (!methodServed) SendMethodNotAllowed(request, node->access.methods);
    else if (request->BodyOverLimit()) request->SendPayloadTooLarge();
    else node->dispatch(request, node->controller);
  }
}

}  // namespace

int WebRequestHandler(mg_connection* conn, void* server) {
  const auto* self = static_cast<const CWebServer*>(server);
  const mg_request_info* ri = mg_get_request_info(conn);
  if (!self || !ri) return 0;
  // The query's private copy, split in place; most fit the stack.
  char shortQuery[2048];
  std::string longQuery;
  char* queryCopy = nullptr;
  if (ri->query_string && *ri->query_string) {
    const size_t n = strlen(ri->query_string);
    if (n < sizeof shortQuery) {
      memcpy(shortQuery, ri->query_string, n + 1);
      queryCopy = shortQuery;
    } else {
      longQuery.assign(ri->query_string, n);
      queryCopy = longQuery.data();
    }
  }
  // The request and its query copy live until the answer has gone: freed on
  // leaving, with the posted fields and uploads.
  CWebRequest request;
  request.SetLine(ri->local_uri, ri->request_method, ri->content_length, ri->num_headers, conn);
  if (queryCopy) request.SplitQuery(queryCopy);
  {
    // Every request gets its "[req]" line, refusals of the gate included,
    // gathered per worker for the request log's writer.
    nv_request_timing_t mark(&request);
    mark.gathered = true;
    AnswerRequest(self, ri, &request);
  }
  return request.Status();
}

int WebServerBeginRequest(mg_connection* conn) {
  const mg_context* ctx = conn ? mg_get_context(conn) : nullptr;
  return ctx ? WebRequestHandler(conn, mg_get_user_data(ctx)) : 0;
}
