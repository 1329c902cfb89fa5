// The option array civetweb is started with: the listening ports, the
// worker count, the request and keep-alive time-outs, Nagle off, no CORS
// answers, and the TLS protocol floor and ciphers of an HTTPS start. Each
// text a copy the server owns until its stop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "web/server/tls_policy.h"
#include "web/server/web_server.h"

namespace {

char* CopyOptionText(const char* s) {
  size_t n = strlen(s);
  char* p = static_cast<char*>(malloc(n + 1));
  if (p) memcpy(p, s, n + 1);
  return p;
}

}  // namespace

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
    options_[i] = CopyOptionText(opts[i]);
    if (!options_[i]) {
      WebServerOptionsFree(this);
      return 1;
    }
  }
  return 0;
}

void WebServerOptionsFree(CWebServer* server) {
  if (!server || !server->options_) return;
  for (int i = 0; i < CWebServer::kOptionSlots && server->options_[i]; ++i) free(server->options_[i]);
  free(server->options_);
  server->options_ = nullptr;
}
