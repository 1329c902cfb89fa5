// TLS and database client library initialisation, once per process.
#include "web/server/tls_init.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> gLockingInstalled{false};
std::once_flag gOpenSslOnce;
std::atomic<int> gOpenSslInitRuns{0};
std::once_flag gDbOnce;
std::atomic<DbClientInitFn> gDbInit{nullptr};

}  // namespace

int OpenSslInstallLocking() {
  bool expected = false;
  return gLockingInstalled.compare_exchange_strong(expected, true) ? 1 : 0;
}

void OpenSslInitOnce() {
  std::call_once(gOpenSslOnce, [] {
    ERR_set_mark();
    SSL_CTX* trial = SSL_CTX_new(TLS_server_method());
    if (trial) {
      SSL_CTX_free(trial);
    } else {
      OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
      OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
      ++gOpenSslInitRuns;
    }
    ERR_pop_to_mark();
  });
}

int OpenSslInitRuns() { return gOpenSslInitRuns.load(); }

void SetDbClientLibrariesInit(DbClientInitFn fn) { gDbInit.store(fn); }

void DbClientLibrariesInitOnce() {
  DbClientInitFn fn = gDbInit.load();
  if (!fn) return;  // nothing registered yet: a later call still runs it
  std::call_once(gDbOnce, fn);
}
