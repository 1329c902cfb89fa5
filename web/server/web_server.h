// CWebServer: the console's embedded civetweb server. Holds the listening
// ports and the HTTPS certificate path, builds civetweb's options, starts and
// stops the context, and routes every registered exact URI to its console
// controller through one request handler, which first holds each request to
// its route's declared access: exact URI or 404, a served method or 405,
// then the session gate. Keeps each client address to a share of the
// workers, with short timeouts; connections are kept alive briefly and
// answers leave without Nagle's delay. Also the message path of the web
// server: civetweb's log lines and the server's own messages go through one
// message callback to the web log filter or the process log.
// For an in-memory HTTPS start the server keeps the certificate settings the
// certificate loader hands over, loads the bundle just before civetweb
// starts, installs it from civetweb's TLS set-up callback and wipes the
// password and the bundle as soon as civetweb has built its TLS context.
// Each part has its file: the settings (web_server.cpp), the routes
// (web_routes.cpp), and the civetweb side (civet/): the context with its
// start and stop, the option array, the request handler, the connection and
// thread callbacks, the message path and the TLS set-up.
// Not here: the start-up stage that fills the settings, the request gate.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "service/buffer/node_list.h"
#include "service/process/published.h"
#include "web/server/route_access.h"

struct mg_context;
struct mg_connection;
class CWGUIModelViewController;
class CWebRequest;
struct nv_cert_bundle_t;

// Message levels of the web server's messages.
enum : int { kWebMsgInfo = 101, kWebMsgWarning = 102, kWebMsgError = 103 };

using WebMessageFn = void (*)(int level, const char* text);
using WebDispatchFn = void (*)(CWebRequest* request, CWGUIModelViewController* controller);

class CConnectionCap;

// One registered route, found by its exact URI by the request handler.
struct WebRouteNode : NvListNode<WebRouteNode> {
  WebDispatchFn dispatch = nullptr;
  CWGUIModelViewController* controller = nullptr;
  std::string uri;  // the exact URI served (civetweb matches prefixes)
  nv_route_access_t access;
  class CWebServer* server = nullptr;
};

// Worker and connection limits of the console (civetweb options and the
// per-address cap).
// Connections are kept alive between requests for a few seconds.
struct nv_web_limits_t {
  int workers = 256;
  int perAddress = 32;
  int requestTimeoutMs = 5000;
  int keepAliveMs = 3000;
};

// The console's worker count for a per-address share when none is set:
// four shares (the cap cuts an address back to its share once half the
// workers are busy, so one address at its share leaves three for others),
// at least 16 and at most nv_web_limits_t's 256 workers.
int WebWorkersForShare(int perAddress);

// Calls the controller's ProcessInput and ignores its result.
void DispatchToController(CWebRequest* request, CWGUIModelViewController* controller);

class CWebServer {
 public:
  static constexpr int kTextMax = 390;     // ports text and paths
  static constexpr int kOptionSlots = 32;  // 16 name/value pairs
  static constexpr int kPasswordMax = 1023;

  CWebServer();
  ~CWebServer();
  CWebServer(const CWebServer&) = delete;
  CWebServer& operator=(const CWebServer&) = delete;

  // Appends one listening entry ("addr:port", "port", "s" for HTTPS). An
  // entry that would not fit the 390-character text is refused with 1.
  int ListeningPortsText(const char* address, int port, bool https);
  // 0 copied (an empty path changes nothing); 1 refused: longer than 390.
  int SetCertificatePath(const char* path);
  // Settings of an in-memory HTTPS start, each 0 or 1 as CopyPathText.
  int SetKeyPath(const char* path) { return CopyPathText(keyPath_, path); }
  int SetChainPath(const char* path) { return CopyPathText(chainPath_, path); }
  int SetStoreSpec(const char* spec) { return CopyPathText(storeSpec_, spec); }
  void SetCertsFolder(const std::string& folder) { certsFolder_ = folder; }
  void SetInMemoryTls(bool on) { inMemoryTls_ = on; }
  // A negative length means a terminated text; 0 stores nothing; more than
  // 1023 bytes is refused with 1. The copy lives until the next start.
  int SetHttpsPassword(const char* bytes, int length);
  void WipeHttpsPassword();
  bool HoldsHttpsPassword() const { return password_ != nullptr; }
  bool HoldsCertificateBundle() const { return bundle_ != nullptr; }
  bool InMemoryTls() const { return inMemoryTls_; }
  const char* KeyPath() const { return keyPath_; }
  const char* ChainPath() const { return chainPath_; }
  const char* StoreSpec() const { return storeSpec_; }
  const nv_cert_bundle_t* CertificateBundle() const { return bundle_.get(); }

  // Prints "[web] <text>" on standard output and hands the text on.
  void Report(int level, const char* text);
  // Installs the web log filter as the process-wide filter hook and the
  // message route as this server's message callback; returns the previous
  // hook. Defined with the web log filter.
  WebMessageFn SetLogCallback();
  void SetMessageCallback(WebMessageFn fn) { message_ = fn; }

  // 0 when the civetweb context runs, 1 otherwise.
  int Start();
  int Stop();
  // Registers an exact URI for the controller with its access, served at
  // once while the context runs, or from the next start (so that a console
  // never listens without its routes). A stop forgets the routes served; a
  // route without an access class refuses every request.
  int AddHandler(const char* uri, CWGUIModelViewController* controller, const nv_route_access_t& access = {});
  // The session check of session routes; without one they refuse everyone.
  void SetGate(WebGateFn gate, void* context) {
    gate_ = gate;
    gateContext_ = context;
  }
  // Set before the start.
  void SetLimits(const nv_web_limits_t& limits) { limits_ = limits; }
  const nv_web_limits_t& Limits() const { return limits_; }
  CConnectionCap& ConnectionCap() { return *cap_; }
  WebGateFn Gate() const { return gate_; }
  void* GateContext() const { return gateContext_; }

  const char* PortsText() const { return ports_; }
  const char* CertificatePath() const { return certPath_; }
  char** Options() const { return options_; }
  mg_context* Context() const { return context_; }
  WebMessageFn MessageCallback() const { return message_; }
  int RouteCount() const { return routes_.Count(); }
  // The route registered for exactly this URI (since the last stop), or null.
  const WebRouteNode* FindRoute(const char* uri) const;

 private:
  friend void WebServerOptionsFree(CWebServer* server);
  int BuildOptions(bool inMemoryHttps);
  // The bundle of an in-memory HTTPS start, loaded from the settings (null
  // when it did not load), and dropped once civetweb has built its TLS
  // context.
  void LoadInMemoryBundle();
  void DropInMemoryBundle();
  bool PortsHaveHttps() const;
  // An absent or empty text empties the field (0); a text longer than 390
  // characters empties it too and is refused (1).
  static int CopyPathText(char* field, const char* text);

  mg_context* context_ = nullptr;
  char ports_[kTextMax + 1] = {};
  char certPath_[kTextMax + 1] = {};
  char** options_ = nullptr;
  WebMessageFn message_ = nullptr;
  NvNodeList<WebRouteNode> routes_;
  // civetweb's own look-up scans every handler under a lock of the whole
  // server for each request. The routes are found here by exact URI
  // instead, in a map published whole and read without a lock (routes are
  // added while requests already arrive; each addition publishes a copy).
  struct UriHash {
    using is_transparent = void;
    size_t operator()(std::string_view uri) const { return std::hash<std::string_view>()(uri); }
  };
  using RouteMap = std::unordered_map<std::string, WebRouteNode*, UriHash, std::equal_to<>>;
  CPublished<RouteMap> byUri_;
  std::mutex byUriWriters_;
  int library_ = 0;
  char keyPath_[kTextMax + 1] = {};
  char chainPath_[kTextMax + 1] = {};
  char storeSpec_[kTextMax + 1] = {};
  std::string certsFolder_;
  char* password_ = nullptr;
  int passwordLength_ = 0;
  bool inMemoryTls_ = false;
  std::unique_ptr<nv_cert_bundle_t> bundle_;
  WebGateFn gate_ = nullptr;
  void* gateContext_ = nullptr;
  nv_web_limits_t limits_;
  std::unique_ptr<CConnectionCap> cap_;
};

// Releases the server's option texts up to the first null entry (at most
// 20), then the array, and clears the server's pointer.
void WebServerOptionsFree(CWebServer* server);

// The server's message callback: civetweb lines to the filter hook, other
// texts to the web log sink.
void WebServerMessageRoute(int level, const char* text);

// Process-wide hooks, exchanged atomically; each setter returns the old one.
WebMessageFn SetWebFilterHook(WebMessageFn hook);
WebMessageFn SetWebLogSink(WebMessageFn sink);
