// CWebServer's settings, held until the start: the listening ports, the
// certificate paths and store of an HTTPS start, and the password of its
// key, copied privately and wiped at the start; and the worker count for a
// per-address share. The server's context, its start and its stop are
// civet/server_context.cpp; the routes web_routes.cpp.
#include "web/server/web_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

int WebWorkersForShare(int perAddress) {
  const int most = nv_web_limits_t().workers;
  if (perAddress <= 0 || perAddress > most / 4) return most;
  return std::max(16, 4 * perAddress);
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
