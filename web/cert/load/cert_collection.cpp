// Collecting certificates and keys into one load's collection.
#include "web/cert/load/cert_collection.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>

#include "web/cert/cert_text.h"

void SetLoadError(nv_cert_load_ctx_t& ctx, int32_t code) {
  if (ctx.error == 0) ctx.error = code;
}

void SetKeyTypeError(nv_cert_load_ctx_t& ctx, const std::string& keyType) {
  if (ctx.error != 0) return;
  ctx.error = kCertErrKeyType;
  ctx.keyTypeName = CopySanitized(keyType, 64);
}

namespace {
// The name of a key algorithm this server cannot use, as administrators
// know it.
std::string KeyTypeName(const ASN1_OBJECT* oid) {
  int nid = oid ? OBJ_obj2nid(oid) : NID_undef;
  char dotted[128] = "";
  if (oid) OBJ_obj2txt(dotted, sizeof dotted, oid, 1);
  static const struct {
    const char* oid;
    const char* name;
  } kKnown[] = {{"1.3.101.112", "Ed25519"},
                {"1.3.101.113", "Ed448"},
                {"1.3.101.110", "X25519"},
                {"1.3.101.111", "X448"},
                {"1.2.840.113549.1.1.10", "RSA-PSS"},
                {"1.2.156.10197.1.301", "SM2"}};
  for (const auto& k : kKnown)
    if (strcmp(dotted, k.oid) == 0) return k.name;
  if (strncmp(dotted, "1.2.643.", 8) == 0) return "GOST";
  const char* sn = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
  return sn ? sn : dotted[0] ? dotted : "unknown";
}
}  // namespace

void CollectCertificate(nv_cert_load_ctx_t& ctx, X509Ptr cert) {
  if (!cert) return;
  auto& certs = ctx.collection->certs;
  for (const auto& held : certs) {
    if (X509_cmp(held.get(), cert.get()) == 0) {
      ctx.found++;
      return;
    }
  }
  if (certs.size() >= kMaxCollectedCerts) return;
  try {
    certs.push_back(std::move(cert));
  } catch (const std::bad_alloc&) {
    SetLoadError(ctx, kCertErrMemory);
    return;
  }
  ctx.found++;
}

void CollectPrivateKey(nv_cert_load_ctx_t& ctx, PKeyPtr key) {
  if (!key) return;
  int base = EVP_PKEY_get_base_id(key.get());
  if (base == EVP_PKEY_DH || base == EVP_PKEY_DHX) {
    SetKeyTypeError(ctx, "DH");
    return;
  }
  if (base != EVP_PKEY_RSA && base != EVP_PKEY_DSA && base != EVP_PKEY_EC) {
    SetKeyTypeError(ctx, base != NID_undef ? KeyTypeName(OBJ_nid2obj(base)) : "unknown");
    return;
  }
  nv_cert_collection_t& coll = *ctx.collection;
  for (const auto& held : coll.keys) {
    if (EVP_PKEY_eq(held.get(), key.get()) == 1) {
      ERR_clear_error();
      ctx.found++;
      return;
    }
  }
  ERR_clear_error();
  if (coll.keys.size() >= kMaxCollectedKeys) {
    coll.tooManyKeys = 1;
    ctx.found++;
    return;
  }
  try {
    coll.keys.push_back(std::move(key));
    coll.keySources.push_back(ctx.source);
  } catch (const std::bad_alloc&) {
    SetLoadError(ctx, kCertErrMemory);
    return;
  }
  ctx.found++;
}

namespace {
// Why a PKCS#8 key could not become a key object, from its algorithm.
void ExplainUnusableKey(nv_cert_load_ctx_t& ctx, const PKCS8_PRIV_KEY_INFO* p8) {
  const ASN1_OBJECT* oid = nullptr;
  PKCS8_pkey_get0(&oid, nullptr, nullptr, nullptr, p8);
  int nid = oid ? OBJ_obj2nid(oid) : NID_undef;
  if (nid == NID_rsaEncryption || nid == NID_dsa) {
    SetLoadError(ctx, kCertErrNothing);
    return;
  }
  if (nid == NID_X9_62_id_ecPublicKey) {
    SetKeyTypeError(ctx, "EC with a curve this server does not support");
    return;
  }
  SetKeyTypeError(ctx, KeyTypeName(oid));
}
}  // namespace

void CollectPkcs8Key(nv_cert_load_ctx_t& ctx, const PKCS8_PRIV_KEY_INFO* p8) {
  if (!p8) return;
  PKeyPtr key(EVP_PKCS82PKEY(p8));
  ERR_clear_error();
  if (!key) {
    ExplainUnusableKey(ctx, p8);
    return;
  }
  CollectPrivateKey(ctx, std::move(key));
}

std::string LoadErrorText(const nv_cert_load_ctx_t& ctx) {
  switch (ctx.error) {
    case kCertErrNeedPassword:
      return "is password-protected - enter its password or passphrase";
    case kCertErrWrongPassword:
      return "the password or passphrase is wrong";
    case kCertErrKeyType:
      return ("holds a key type this server cannot use (" + ctx.keyTypeName + ")").substr(0, 255);
    case kCertErrMethod:
      return "is protected with an encryption method this server cannot read - export it again with AES-256 or "
             "3DES";
    case kCertErrRequest:
      return "is a certificate request (CSR), not a certificate - use the certificate your certificate authority "
             "issued for it";
    case kCertErrPublicKey:
      return "contains only a public key - the server needs the private key";
    case kCertErrMemory:
      return "could not be read (out of memory)";
    default:
      return "contains no certificate or private key in a known format (PEM, DER, PKCS#7, PKCS#12/PFX, PVK)";
  }
}
