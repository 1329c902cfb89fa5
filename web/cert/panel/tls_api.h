// The HTTP handlers of the certificate panel: /api/tls/status answers what
// HTTPS serves (with the web log filter's TLS rejection counters) and
// /api/tls/install writes an uploaded PEM (form field "pem") for the next
// start. The console controller that owns these URIs calls them after its
// sign-in check and hands in the caller's right to install.
#pragma once

#include <cstdint>
#include <string>

class CWebRequest;
class CWebLogFilter;

struct nv_tls_api_context_t {
  std::string dataHome;
  // The caller's tier allows a certificate install (the console's senior
  // operators and above); decided by the sign-in layer.
  bool mayInstall = false;
  const CWebLogFilter* filter = nullptr;  // none: no counters in the status
  int64_t (*now)() = nullptr;             // Unix seconds; none: the system clock
  // The audit row of a successful install; none: not written.
  void (*audit)(void* user, const char* action, const char* entityType, const char* entity,
                const char* detail) = nullptr;
  void* auditUser = nullptr;
};

// Both answer the request and return 0 (or the writer's -1).
int TlsStatusApi(CWebRequest* request, const nv_tls_api_context_t& context);
int TlsInstallApi(CWebRequest* request, const nv_tls_api_context_t& context);
