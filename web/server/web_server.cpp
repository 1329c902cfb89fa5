// CWebServer: civetweb context, option array, routes, the request handler
// and the message path of the web server.
#include "web/server/web_server.h"

#include <civetweb.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <vector>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "service/log/log_text.h"
#include "web/cert/load/cert_bundle.h"
#include "web/cert/serve/cert_install.h"
#include "web/cert/serve/cert_web.h"
#include "web/server/connection_cap.h"
#include "web/server/controller.h"
#include "web/server/request_log.h"
#include "web/server/request_timing.h"
#include "web/server/tls_policy.h"
#include "web/server/web_request.h"
#include "web/server/web_start_capture.h"

namespace {

std::atomic<WebMessageFn> gFilterHook{nullptr};
std::atomic<WebMessageFn> gWebLogSink{nullptr};

constexpr char kCivetPrefix[] = "web server: ";
constexpr size_t kCivetPrefixLen = sizeof(kCivetPrefix) - 1;  // 12
constexpr size_t kLogLineMax = 1099;

char* CopyText(const char* s) {
  size_t n = strlen(s);
  char* p = static_cast<char*>(malloc(n + 1));
  if (p) memcpy(p, s, n + 1);
  return p;
}

// The certificate loader's messages become the server's reports.
class CServerCertSink : public ICertMessageSink {
 public:
  explicit CServerCertSink(CWebServer* server) : server_(server) {}
  void CertMessage(int code, const std::string& text) override { server_->Report(code, text.c_str()); }

 private:
  CWebServer* server_;
};

}  // namespace

WebMessageFn SetWebFilterHook(WebMessageFn hook) { return gFilterHook.exchange(hook); }
WebMessageFn SetWebLogSink(WebMessageFn sink) { return gWebLogSink.exchange(sink); }

int WebWorkersForShare(int perAddress) {
  const int most = nv_web_limits_t().workers;
  if (perAddress <= 0 || perAddress > most / 4) return most;
  return std::max(16, 4 * perAddress);
}

namespace {

// Who may see what is decided by the console's own gate and sign-in routes:
// civetweb's password files are never consulted, so no request makes it
// look for a .htpasswd on disk.
int AdmitToRoutes(mg_connection*, void*) { return 1; }

}  // namespace

void DispatchToController(CWebRequest* request, CWGUIModelViewController* controller) {
  if (controller) (void)controller->ProcessInput(request);
}

CWebServer::CWebServer() : cap_(std::make_unique<CConnectionCap>(nv_web_limits_t().perAddress)) {
  library_ = 1;
  mg_init_library(MG_FEATURES_TLS);
}

CWebServer::~CWebServer() {
  Stop();
  WipeHttpsPassword();
  bundle_.reset();
  if (library_ == 1) mg_exit_library();
  WebServerOptionsFree(this);
  routes_.Clear();
}

int CWebServer::ListeningPortsText(const char* address, int port, bool https) {
  char entry[kTextMax + 2];
  int n = (address && *address)
              ? snprintf(entry, sizeof(entry), "%s:%d%s", address, port, https ? "s" : "")
              : snprintf(entry, sizeof(entry), "%d%s", port, https ? "s" : "");
  size_t have = strlen(ports_);
  size_t need = have + (have ? 1 : 0) + static_cast<size_t>(n);
  if (n < 0 || need > static_cast<size_t>(kTextMax)) return 1;
  if (have) ports_[have++] = ',';
  memcpy(ports_ + have, entry, static_cast<size_t>(n) + 1);
  return 0;
}

int CWebServer::SetCertificatePath(const char* path) {
  if (!path || !*path) return 0;
  if (strlen(path) > static_cast<size_t>(kTextMax)) return 1;
  memcpy(certPath_, path, strlen(path) + 1);
  return 0;
}

int CWebServer::CopyPathText(char* field, const char* text) {
  field[0] = 0;
  if (!text || !*text) return 0;
  size_t n = strlen(text);
  if (n > static_cast<size_t>(kTextMax)) return 1;
  memcpy(field, text, n + 1);
  return 0;
}

int CWebServer::SetHttpsPassword(const char* bytes, int length) {
  if (!bytes) return 0;
  size_t n = length < 0 ? strlen(bytes) : static_cast<size_t>(length);
  if (n == 0) return 0;
  if (n > static_cast<size_t>(kPasswordMax)) return 1;
  char* copy = static_cast<char*>(malloc(n + 1));
  if (!copy) return 1;
  WipeHttpsPassword();
  memcpy(copy, bytes, n);
  copy[n] = 0;
  password_ = copy;
  passwordLength_ = static_cast<int>(n);
  return 0;
}

void CWebServer::WipeHttpsPassword() {
  if (password_) {
    OPENSSL_cleanse(password_, static_cast<size_t>(passwordLength_) + 1);
    free(password_);
  }
  password_ = nullptr;
  passwordLength_ = 0;
}

bool CWebServer::PortsHaveHttps() const {
  const char* p = ports_;
  while (*p) {
    const char* end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    const char* last = end;
    while (last > p && (last[-1] == ' ' || last[-1] == '\t')) --last;
    if (last > p && last[-1] == 's') return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

void CWebServer::Report(int level, const char* text) {
  if (!text) return;
  printf("[web] %s\n", text);
  fflush(stdout);
  if (message_) message_(level, text);
}

int CWebServer::BuildOptions(bool inMemoryHttps) {
  options_ = static_cast<char**>(calloc(kOptionSlots + 1, sizeof(char*)));
  if (!options_) return 1;
  const char* opts[kOptionSlots + 1] = {};
  char workers[16], timeout[16], keepAlive[16];
  snprintf(workers, sizeof workers, "%d", limits_.workers > 0 ? limits_.workers : 1);
  snprintf(timeout, sizeof timeout, "%d", limits_.requestTimeoutMs > 0 ? limits_.requestTimeoutMs : 1000);
  snprintf(keepAlive, sizeof keepAlive, "%d", limits_.keepAliveMs > 0 ? limits_.keepAliveMs : 1000);
  int k = 0;
  opts[k++] = "listening_ports";
  opts[k++] = ports_;
  opts[k++] = "num_threads";
  opts[k++] = workers;
  opts[k++] = "request_timeout_ms";
  opts[k++] = timeout;
  opts[k++] = "enable_keep_alive";
  opts[k++] = "yes";
  opts[k++] = "keep_alive_timeout_ms";
  opts[k++] = keepAlive;
  opts[k++] = "tcp_nodelay";
  opts[k++] = "1";
  opts[k++] = "access_control_allow_origin";
  opts[k++] = "";
  opts[k++] = "access_control_allow_methods";
  opts[k++] = "";
  opts[k++] = "access_control_allow_headers";
  opts[k++] = "";
  if (inMemoryHttps) {
    opts[k++] = "ssl_protocol_version";
    opts[k++] = kConsoleTlsProtocolOption;
  } else if (certPath_[0]) {
    opts[k++] = "ssl_certificate";
    opts[k++] = certPath_;
    opts[k++] = "ssl_protocol_version";
    opts[k++] = kConsoleTlsProtocolOption;
    opts[k++] = "ssl_cipher_list";
    opts[k++] = kConsoleTls12Ciphers;
  }
  for (int i = 0; i < k; ++i) {
    options_[i] = CopyText(opts[i]);
    if (!options_[i]) {
      WebServerOptionsFree(this);
      return 1;
    }
  }
  return 0;
}

int CWebServer::Start() {
  const bool inMemory = inMemoryTls_ && PortsHaveHttps();
  if (inMemory) {
    nv_web_cert_settings_t settings;
    settings.certPath = certPath_;
    settings.keyPath = keyPath_;
    settings.chainPath = chainPath_;
    settings.storeSetting = storeSpec_;
    settings.certsDir = certsFolder_;
    settings.password = password_;
    settings.passwordLength = password_ ? passwordLength_ : -1;
    CServerCertSink sink(this);
    bundle_ = LoadWebCertificate(settings, sink);
  }
  WipeHttpsPassword();
  if (inMemory && !bundle_) {
    printf("[web] mg_start not called: the HTTPS certificate could not be loaded (see the line above)\n");
    fflush(stdout);
    return 1;
  }
  if (!options_ && BuildOptions(inMemory) != 0) {
    bundle_.reset();
    return 1;
  }
  mg_callbacks callbacks = {};
  callbacks.log_message = WebServerLogMessage;
  // Every request is answered from here, before civetweb looks for a
  // handler of its own (which takes a lock of the whole server each time).
  callbacks.begin_request = WebServerBeginRequest;
  callbacks.init_connection = WebServerInitConnection;
  callbacks.connection_close = WebServerConnectionClose;
  callbacks.init_thread = WebServerInitThread;
  callbacks.exit_thread = WebServerExitThread;
  if (inMemory) callbacks.init_ssl = WebServerInitSsl;
  // The request and connection callbacks find the server through it.
  void* userData = this;
  context_ = mg_start(&callbacks, userData, const_cast<const char**>(options_));
  if (bundle_) {
    FreeCertificateBundle(*bundle_);
    bundle_.reset();
  }
  if (context_) {
    // A request its controller left unanswered goes on to civetweb's own
    // handling, which finds no handler and no files: 404.
    mg_set_auth_handler(context_, "/", AdmitToRoutes, nullptr);
    mg_server_port ports[8];
    const int n = mg_get_server_ports(context_, 8, ports);
    std::vector<int> listening;
    for (int i = 0; i < n; ++i) listening.push_back(ports[i].port);
    cap_->SetLimits(limits_.perAddress, limits_.workers, listening);
    return 0;
  }
  printf("[web] mg_start FAILED. listening_ports=\"%s\"%s%s%s\n", ports_,
         certPath_[0] ? " ssl_certificate=\"" : "", certPath_[0] ? certPath_ : "",
         certPath_[0] ? "\"" : "");
  fflush(stdout);
  return 1;
}

int CWebServer::Stop() {
  if (library_ != 1) return 0;
  if (context_) {
    mg_stop(context_);
    context_ = nullptr;
    WebServerOptionsFree(this);
    std::lock_guard<std::mutex> lock(byUriWriters_);
    byUri_.Publish(std::make_shared<const RouteMap>());  // a later start serves the routes added after this stop
  }
  return 0;
}

int CWebServer::AddHandler(const char* uri, CWGUIModelViewController* controller,
                           const nv_route_access_t& access) {
  if (library_ != 1 || !uri) return 0;
  auto* node = new WebRouteNode;
  node->dispatch = DispatchToController;
  node->controller = controller;
  node->uri = uri;
  node->access = access;
  node->server = this;
  routes_.PushBack(node);
  // A later registration of the same URI takes its place.
  std::lock_guard<std::mutex> lock(byUriWriters_);
  auto next = std::make_shared<RouteMap>(*byUri_.Get());
  (*next)[node->uri] = node;
  byUri_.Publish(std::move(next));
  return 0;
}

const WebRouteNode* CWebServer::FindRoute(const char* uri) const {
  if (!uri) return nullptr;
  const RouteMap& routes = byUri_.Read();
  auto it = routes.find(std::string_view(uri));
  return it == routes.end() ? nullptr : it->second;
}

int WebServerInitSsl(void* sslContext, void* server) {
  auto* self = static_cast<CWebServer*>(server);
  if (!self || !self->CertificateBundle()) return -1;
  std::string why;
  if (InstallCertIntoSslCtx(static_cast<SSL_CTX*>(sslContext), self->CertificateBundle(), why) == 0) {
    self->Report(kWebMsgInfo, "HTTPS ready: TLS 1.2 or later, forward secrecy (ECDHE) preferred");
    return 1;
  }
  char line[1200];
  snprintf(line, sizeof(line), "HTTPS could not be set up: %s", why.c_str());
  self->Report(kWebMsgError, line);
  return -1;
}

void WebServerOptionsFree(CWebServer* server) {
  if (!server || !server->options_) return;
  for (int i = 0; i < CWebServer::kOptionSlots && server->options_[i]; ++i) free(server->options_[i]);
  free(server->options_);
  server->options_ = nullptr;
}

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

}  // namespace

namespace {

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
             kCivetPrefix, address.c_str(), server->Limits().perAddress, count);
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

int WebServerLogMessage(const mg_connection* conn, const char* message) {
  const mg_context* ctx = conn ? mg_get_context(conn) : nullptr;
  auto* server = ctx ? static_cast<CWebServer*>(mg_get_user_data(ctx)) : nullptr;
  if (!server || !server->MessageCallback()) {
    printf("[web] civetweb: %s\n", message ? LogSafeText(message).c_str() : "(null)");
    fflush(stdout);
    return 1;
  }
  if (!message) return 1;
  char line[kLogLineMax + 1];
  size_t n = 0;
  // civetweb's messages quote request lines and headers: outside text.
  auto put = [&](const char* s) {
    for (char c : LogSafeText(s)) {
      if (n >= kLogLineMax) break;
      line[n++] = c;
    }
  };
  put(kCivetPrefix);
  const mg_request_info* ri = mg_get_request_info(conn);
  if (ri && ri->remote_addr[0]) {
    put("[client ");
    put(ri->remote_addr);
    put("] ");
  }
  put(message);
  while (n > kCivetPrefixLen && line[n - 1] == ' ') --n;
  line[n] = 0;
  server->MessageCallback()(kWebMsgWarning, line);
  return 1;
}

void WebServerMessageRoute(int level, const char* text) {
  if (!text) return;
  WebStartCaptureMessage(level, text);
  bool civet = strncmp(text, kCivetPrefix, kCivetPrefixLen) == 0;
  if (civet) {
    if (WebMessageFn hook = gFilterHook.load()) {
      hook(level, text);
      return;
    }
  }
  if (WebMessageFn sink = gWebLogSink.load()) {
    sink(level, text);
    return;
  }
  if (civet) {
    printf("[web] civetweb: %s\n", LogSafeText(text + kCivetPrefixLen).c_str());
    fflush(stdout);
  }
}
