// The certificates and private keys gathered by one certificate load, and
// the per-file reading context with its first error. Every reader (files,
// containers, the certificate store) puts material in through
// CollectCertificate and CollectPrivateKey. Not the pairing of keys with
// certificates: that is the loader's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/cert/cert_ossl.h"

struct nv_cert_password_t;

// Where a key came from.
enum : int32_t { kCertSourceCertFile = 0, kCertSourceKeyFile = 1, kCertSourceChainFile = 2, kCertSourceStore = 3 };

constexpr size_t kMaxCollectedCerts = 1024;
constexpr size_t kMaxCollectedKeys = 16;

struct nv_cert_collection_t {
  std::vector<X509Ptr> certs;
  std::vector<PKeyPtr> keys;        // at most kMaxCollectedKeys
  std::vector<int32_t> keySources;  // one per key
  int32_t tooManyKeys = 0;
};

// Error codes of a read (see LoadErrorText).
enum : int32_t {
  kCertErrNone = 0,
  kCertErrNothing = 1,
  kCertErrNeedPassword = 2,
  kCertErrWrongPassword = 3,
  kCertErrKeyType = 4,
  kCertErrMethod = 5,
  kCertErrRequest = 6,
  kCertErrPublicKey = 7,
  kCertErrMemory = 8,
};

// Format flags of what a read met.
enum : uint32_t {
  kFmtPem = 1,
  kFmtDerCert = 2,
  kFmtPkcs7 = 4,
  kFmtPkcs12 = 8,
  kFmtPkcs8 = 16,
  kFmtEncPkcs8 = 32,
  kFmtRsaKey = 64,
  kFmtEcKey = 128,
  kFmtDsaKey = 256,
  kFmtPvk = 512,
  kFmtKeyBlob = 1024,
};

struct nv_cert_load_ctx_t {
  nv_cert_collection_t* collection = nullptr;
  const nv_cert_password_t* password = nullptr;
  int32_t source = 0;
  int32_t error = 0;        // the first error met; never replaced
  std::string keyTypeName;  // for error 4, at most 63 bytes
  int32_t found = 0;        // certificates and keys met, duplicates included
  int32_t requestSeen = 0;
  int32_t publicKeySeen = 0;
  uint32_t formats = 0;
  int32_t derCertCount = 0;
  int32_t base64 = 0;
  std::string encoding;  // "UTF-16LE, BOM" ..., empty for 8-bit text
};

// Sets the error unless one is already set.
void SetLoadError(nv_cert_load_ctx_t& ctx, int32_t code);
void SetKeyTypeError(nv_cert_load_ctx_t& ctx, const std::string& keyType);

// Takes ownership; a copy of a held certificate is dropped but counted.
void CollectCertificate(nv_cert_load_ctx_t& ctx, X509Ptr cert);
// Takes ownership; RSA, DSA and EC keys only (others set error 4).
void CollectPrivateKey(nv_cert_load_ctx_t& ctx, PKeyPtr key);
// Converts a PKCS#8 PrivateKeyInfo and collects it, or explains why not.
void CollectPkcs8Key(nv_cert_load_ctx_t& ctx, const PKCS8_PRIV_KEY_INFO* p8);

// The sentence for the context's error code (follows "<file>: ").
std::string LoadErrorText(const nv_cert_load_ctx_t& ctx);
