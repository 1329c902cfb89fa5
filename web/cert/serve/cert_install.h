// Installs a loaded certificate bundle into a TLS context with the HTTPS
// listener's fixed settings: TLS 1.2 or newer, forward-secret AEAD ciphers
// first, the server's cipher order, no compression. Not the loading.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "web/cert/load/cert_bundle.h"

// 0 installed, 1 refused with the sentence.
int InstallCertIntoSslCtx(SSL_CTX* ctx, const nv_cert_bundle_t* bundle, std::string& error);
