// CWebServer's context: the civetweb library started and ended with the
// server, the listening ports, the HTTPS settings and password it holds
// until the start, and the start and stop of the civetweb context with the
// callbacks it is given. The option array (civet/server_options.cpp), the
// routes (web_routes.cpp), the request handler and the other callbacks
// (civet/) have files of their own.
#include "web/server/web_server.h"

#include <civetweb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "web/cert/load/cert_bundle.h"
#include "web/server/civet/civet_callbacks.h"
#include "web/server/connection_cap.h"

int WebWorkersForShare(int perAddress) {
  const int most = nv_web_limits_t().workers;
  if (perAddress <= 0 || perAddress > most / 4) return most;
  return std::max(16, 4 * perAddress);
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

int CWebServer::Start() {
  const bool inMemory = inMemoryTls_ && PortsHaveHttps();
  if (inMemory) LoadInMemoryBundle();
  WipeHttpsPassword();
  if (inMemory && !bundle_) {
    printf("[web] mg_start not called: the HTTPS certificate could not be loaded (see the line above)\n");
    fflush(stdout);
    return 1;
  }
  if (!options_ && BuildOptions(inMemory) != 0) {
    DropInMemoryBundle();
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
  DropInMemoryBundle();
  if (context_) {
    // A request its controller left unanswered goes on to civetweb's own
    // handling, which finds no handler and no files: 404.
    mg_set_auth_handler(context_, "/", WebServerAdmitToRoutes, nullptr);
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
