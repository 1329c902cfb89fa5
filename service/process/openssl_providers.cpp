// One loader of OpenSSL's default and legacy providers for the process.
#include "service/process/openssl_providers.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>

namespace {
std::once_flag g_cryptoOnce;
std::mutex g_cryptoLock;
// Kept for the process's life; holding them keeps both loaded.
OSSL_PROVIDER* g_defaultProvider = nullptr;
OSSL_PROVIDER* g_legacyProvider = nullptr;

void RegisterAlgorithms() {
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                      nullptr);
  // Loading "legacy" explicitly replaces the implicit default provider, so
  // both are loaded. A missing legacy module only loses the old ciphers.
  if (!g_defaultProvider) g_defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
  if (!g_legacyProvider) g_legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
  ERR_clear_error();
}
}  // namespace

void EnsureCryptoAlgorithms() {
  std::call_once(g_cryptoOnce, RegisterAlgorithms);
  if (!EVP_get_cipherbyname("AES-256-CBC") || !EVP_get_digestbyname("SHA256")) {
    std::lock_guard<std::mutex> lock(g_cryptoLock);
    if (!EVP_get_cipherbyname("AES-256-CBC") || !EVP_get_digestbyname("SHA256")) RegisterAlgorithms();
  }
}
