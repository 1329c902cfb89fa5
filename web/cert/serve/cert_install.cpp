// Putting a certificate bundle into a TLS context.
#include "web/cert/serve/cert_install.h"

#include <openssl/err.h>

#include "web/cert/cert_text.h"
#include "web/server/tls_policy.h"

namespace {
constexpr char kSessionContext[] = "nv-nvcert";

std::string LatestReason() {
  const char* r = ERR_reason_error_string(ERR_peek_last_error());
  std::string text = CopySanitized(r ? r : "unknown reason", 256);
  ERR_clear_error();
  return text;
}
}  // namespace

int InstallCertIntoSslCtx(SSL_CTX* ctx, const nv_cert_bundle_t* bundle, std::string& error) {
  error.clear();
  if (!ctx || !bundle || !bundle->leaf || !bundle->key) {
    error = "no certificate is loaded";
    return 1;
  }
  ERR_clear_error();
  if (SSL_CTX_use_certificate(ctx, bundle->leaf.get()) != 1) {
    error = "the certificate was refused by the TLS library (" + LatestReason() + ")";
    return 1;
  }
  if (SSL_CTX_use_PrivateKey(ctx, bundle->key.get()) != 1) {
    error = "the private key was refused by the TLS library (" + LatestReason() + ")";
    return 1;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    error = "the certificate and the private key do not match";
    return 1;
  }
  SSL_CTX_clear_extra_chain_certs(ctx);
  for (const auto& c : bundle->chain) {
    X509* copy = X509_dup(c.get());
    if (!copy || SSL_CTX_add_extra_chain_cert(ctx, copy) != 1) {
      X509_free(copy);
      ERR_clear_error();
      error = "the intermediate certificates could not be added (out of memory)";
      return 1;
    }
  }
  // Curve selection for ECDHE is automatic in the library; only the list
  // of ciphers and the protocol floor need setting.
  if (SSL_CTX_set_cipher_list(ctx, kConsoleTls12Ciphers) != 1) {
    ERR_clear_error();
    error = "the TLS library refused the cipher list";
    return 1;
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 |
                               SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>(kSessionContext),
                                 sizeof kSessionContext - 1);
  return 0;
}
