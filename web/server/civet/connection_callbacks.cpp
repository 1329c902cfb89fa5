// civetweb's connection and worker-thread callbacks: each connection is
// counted against its client address's share of the workers (one over it
// is shut at once, and the shut ones are logged per address), and each
// worker gathers its "[req]" lines for the request log's writer, flushed
// before a connection's client sees its end. Not the cap's rule itself
// (connection_cap.h).
#include <civetweb.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "web/server/civet/civet_callbacks.h"
#include "web/server/connection_cap.h"
#include "web/server/request_log.h"
#include "web/server/web_server.h"

namespace {

// The connection data of a connection counted as busy.
char gCounted;
// civetweb's thread type of its worker threads (0 master, 2 others).
constexpr int kCivetWorkerThread = 1;

}  // namespace

int WebServerInitConnection(const mg_connection* conn, void** connData) {
  *connData = nullptr;
  const mg_context* ctx = mg_get_context(conn);
  auto* server = ctx ? static_cast<CWebServer*>(mg_get_user_data(ctx)) : nullptr;
  if (!server) return 0;
  *connData = &gCounted;
  const std::vector<std::string> shut = server->ConnectionCap().Enter();
  WebMessageFn fn = server->MessageCallback();
  if (!fn) return 0;
  std::map<std::string, int> byAddress;
  for (const std::string& a : shut) ++byAddress[a];
  for (const auto& [address, count] : byAddress) {
    char line[256];
    snprintf(line, sizeof line, "%s[client %s] connection refused: more than %d connections from this address (%d shut)",
             kWebCivetPrefix, address.c_str(), server->Limits().perAddress, count);
    fn(kWebMsgWarning, line);
  }
  return 0;
}

void* WebServerInitThread(const mg_context*, int threadType) {
  if (threadType == kCivetWorkerThread) RequestLogThreadStart();
  return nullptr;
}

void WebServerExitThread(const mg_context*, int threadType, void*) {
  if (threadType == kCivetWorkerThread) RequestLogThreadEnd();
}

void WebServerConnectionClose(const mg_connection* conn) {
  // The connection's "[req]" lines are out before its client sees the end.
  RequestLogThreadFlush();
  if (mg_get_user_connection_data(conn) != &gCounted) return;
  const mg_context* ctx = mg_get_context(conn);
  auto* server = ctx ? static_cast<CWebServer*>(mg_get_user_data(ctx)) : nullptr;
  if (server) server->ConnectionCap().Leave();
}
