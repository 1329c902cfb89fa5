// What CWebServer::Start hands civetweb, inside the web library only: the
// begin-request callback with the request handler behind it, the
// connection and worker-thread callbacks, the log-message callback and the
// TLS set-up of an in-memory HTTPS start. civetweb finds the server through
// the context's user data. Not the server itself (web_server.h).
#pragma once

#include <cstddef>

struct mg_connection;
struct mg_context;

// What opens each civetweb line on the message path, so that the route
// tells them from the server's own texts.
inline constexpr char kWebCivetPrefix[] = "web server: ";
inline constexpr size_t kWebCivetPrefixLen = sizeof(kWebCivetPrefix) - 1;  // 12

// The server's answer to one request: the route for the exact URI, or 404;
// its result is the status written (0 when nothing was).
int WebRequestHandler(mg_connection* conn, void* server);
// civetweb's begin-request callback: every request through WebRequestHandler
// with the context's server.
int WebServerBeginRequest(mg_connection* conn);
// civetweb's connection callbacks: count each connection against its
// address's cap (over the cap it is shut at once) and release it.
int WebServerInitConnection(const mg_connection* conn, void** connData);
void WebServerConnectionClose(const mg_connection* conn);
// civetweb's thread callbacks: a worker's "[req]" lines are gathered for
// the request log's writer while it runs.
void* WebServerInitThread(const mg_context* ctx, int threadType);
void WebServerExitThread(const mg_context* ctx, int threadType, void* threadData);
// civetweb's log-message callback; always 1 (civetweb logs nothing itself).
int WebServerLogMessage(const mg_connection* conn, const char* message);
// civetweb's TLS set-up callback of an in-memory start: installs the
// server's bundle into the context; 1 done, -1 failed (the start fails).
int WebServerInitSsl(void* sslContext, void* server);
