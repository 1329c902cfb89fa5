// Opening the password-protected containers the certificate reader meets:
// PKCS#12/PFX, encrypted PKCS#8 keys, traditional PEM keys with encryption
// headers and PVK files. Each is tried with the load's password forms in
// order, and a closed container leaves one of three errors: no password
// given (2), wrong password (3), unreadable protection method (5).
#pragma once

#include <string>
#include <vector>

#include "web/cert/load/cert_collection.h"
#include "web/cert/load/cert_password.h"

void CollectPkcs12(nv_cert_load_ctx_t& ctx, PKCS12* p12);

// 1 read, 0 not readable, -1 no candidate opened a safe, -2 unsupported
// protection method.
int CollectPkcs12AuthSafes(nv_cert_load_ctx_t& ctx, PKCS12* p12, const std::vector<nv_password_candidate_t>& list);

void CollectEncryptedPkcs8Key(nv_cert_load_ctx_t& ctx, const X509_SIG* p8);

// keyType is EVP_PKEY_RSA, EVP_PKEY_EC or EVP_PKEY_DSA; header holds the
// block's header lines, der its decoded body.
void CollectLegacyPemKey(nv_cert_load_ctx_t& ctx, int keyType, const std::string& header, const unsigned char* der,
                         size_t length);

void CollectPvkKey(nv_cert_load_ctx_t& ctx, const unsigned char* bytes, size_t length);
