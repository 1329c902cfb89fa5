// CWebServer's context: the civetweb library started with the server and
// ended with it, the start of the civetweb context with its options and
// callbacks (an in-memory HTTPS start loads its bundle just before and drops
// it just after), and the stop, which forgets the routes served. Not the
// settings the start reads (web_server.cpp).
#include <civetweb.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "web/cert/load/cert_bundle.h"
#include "web/server/civet/civet_callbacks.h"
#include "web/server/connection_cap.h"
#include "web/server/web_server.h"

namespace {

// Who may see what is decided by the console's own gate and sign-in routes:
// civetweb's password files are never consulted, so no request makes it
// look for a .htpasswd on disk.
int AdmitToRoutes(mg_connection*, void*) { return 1; }

}  // namespace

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
