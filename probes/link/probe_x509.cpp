// X.509 helpers of the probe link (see probe_x509.h).
#include "probes/link/probe_x509.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "service/buffer/string_buffer.h"

namespace {

constexpr size_t kMaxDnsName = 319;

int BioToBuffer(BIO* bio, CStringBuffer* out) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  if (n <= 0) return 1;
  out->Assign(data, static_cast<int32_t>(n));
  return out->Failed() ? 1 : 0;
}

}  // namespace

EVP_PKEY* EcKeyForCurveName(const char* curve) {
  if (!curve) return nullptr;
  int nid = OBJ_sn2nid(curve);
  if (nid == NID_undef) {
    if (strcmp(curve, "P-256") == 0) nid = NID_X9_62_prime256v1;
    else if (strcmp(curve, "P-384") == 0) nid = NID_secp384r1;
    else if (strcmp(curve, "P-521") == 0) nid = NID_secp521r1;
    else return nullptr;
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid) == 1 &&
      EVP_PKEY_CTX_set_ec_param_enc(ctx, OPENSSL_EC_NAMED_CURVE) == 1)
    EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return key;
}

int AddNameCommonName(X509_NAME* name, const char* text) {
  if (!name || !text) return 1;
  return X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(text), -1, -1, 0) == 1
             ? 0
             : 1;
}

X509_REQ* BuildCsr(EVP_PKEY* key, const char* commonName) {
  if (!key || !commonName) return nullptr;
  X509_REQ* req = X509_REQ_new();
  bool ok = req && X509_REQ_set_version(req, 0) == 1 &&
            AddNameCommonName(X509_REQ_get_subject_name(req), commonName) == 0 &&
            X509_REQ_set_pubkey(req, key) == 1 && X509_REQ_sign(req, key, EVP_sha256()) > 0;
  if (!ok) {
    X509_REQ_free(req);
    ERR_clear_error();
    return nullptr;
  }
  return req;
}

int AddExtensionByNid(X509* issuer, X509* subject, int nid, const char* value) {
  if (!subject || !value) return 1;
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : subject, subject, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) {
    ERR_clear_error();
    return 1;
  }
  int rc = X509_add_ext(subject, ext, -1) == 1 ? 0 : 1;
  X509_EXTENSION_free(ext);
  return rc;
}

int SetRandomSerial(X509* cert) {
  if (!cert) return 1;
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    ERR_clear_error();
    return 1;
  }
  bytes[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  ASN1_INTEGER* serial = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
  int rc = serial && X509_set_serialNumber(cert, serial) == 1 ? 0 : 1;
  ASN1_INTEGER_free(serial);
  BN_free(bn);
  return rc;
}

X509* NewCaCertificate(EVP_PKEY* key, const char* commonName, long seconds) {
  if (!key || !commonName) return nullptr;
  X509* cert = X509_new();
  bool ok = cert && X509_set_version(cert, 2) == 1 && SetRandomSerial(cert) == 0 &&
            X509_gmtime_adj(X509_getm_notBefore(cert), 0) && X509_gmtime_adj(X509_getm_notAfter(cert), seconds) &&
            AddNameCommonName(X509_get_subject_name(cert), commonName) == 0 &&
            X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1 && X509_set_pubkey(cert, key) == 1 &&
            AddExtensionByNid(nullptr, cert, NID_basic_constraints, "critical,CA:TRUE") == 0 &&
            AddExtensionByNid(nullptr, cert, NID_key_usage, "critical,keyCertSign,cRLSign") == 0 &&
            AddExtensionByNid(nullptr, cert, NID_subject_key_identifier, "hash") == 0 &&
            X509_sign(cert, key, EVP_sha256()) > 0;
  ERR_clear_error();
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

X509* IssueCertFromCsr(X509* caCert, X509_REQ* request, EVP_PKEY* caKey, int days, int serverKind,
                       const char* dnsName, const char* commonNameOverride) {
  if (!caCert || !request || !caKey) return nullptr;
  if (serverKind && dnsName && strlen(dnsName) > kMaxDnsName) return nullptr;
  EVP_PKEY* key = X509_REQ_get0_pubkey(request);
  if (!key || X509_REQ_verify(request, key) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  X509* cert = X509_new();
  bool ok = cert && X509_set_version(cert, 2) == 1 && SetRandomSerial(cert) == 0;
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), 0) &&
       X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(days) * 86400L);
  if (ok && commonNameOverride) {
    X509_NAME* name = X509_NAME_new();
    ok = name && AddNameCommonName(name, commonNameOverride) == 0 && X509_set_subject_name(cert, name) == 1;
    X509_NAME_free(name);
  } else if (ok) {
    ok = X509_set_subject_name(cert, X509_REQ_get_subject_name(request)) == 1;
  }
  ok = ok && X509_set_issuer_name(cert, X509_get_subject_name(caCert)) == 1 && X509_set_pubkey(cert, key) == 1;
  if (ok) {
    // An extension that cannot be built is left out; the certificate stands.
    AddExtensionByNid(caCert, cert, NID_basic_constraints, "critical,CA:FALSE");
    AddExtensionByNid(caCert, cert, NID_subject_key_identifier, "hash");
    AddExtensionByNid(caCert, cert, NID_authority_key_identifier, "keyid:always");
    if (serverKind) {
      AddExtensionByNid(caCert, cert, NID_ext_key_usage, "serverAuth");
      AddExtensionByNid(caCert, cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
      if (dnsName) {
        char san[kMaxDnsName + 8];
        snprintf(san, sizeof san, "DNS:%s", dnsName);
        AddExtensionByNid(caCert, cert, NID_subject_alt_name, san);
      }
    } else {
      AddExtensionByNid(caCert, cert, NID_ext_key_usage, "clientAuth");
      AddExtensionByNid(caCert, cert, NID_key_usage, "critical,digitalSignature");
    }
    ok = X509_sign(cert, caKey, EVP_sha256()) > 0;
  }
  ERR_clear_error();
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

X509* X509FromDer(const void* bytes, long length) {
  if (!bytes || length <= 0) return nullptr;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  X509* cert = d2i_X509(nullptr, &p, length);
  ERR_clear_error();
  return cert;
}

X509_REQ* X509ReqFromDer(const void* bytes, long length) {
  if (!bytes || length <= 0) return nullptr;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, length);
  ERR_clear_error();
  return req;
}

X509* X509FromPem(const void* bytes, long length) {
  if (!bytes || length <= 0 || length > 0x7FFFFFFF) return nullptr;
  BIO* bio = BIO_new_mem_buf(bytes, static_cast<int>(length));
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  ERR_clear_error();
  return cert;
}

EVP_PKEY* PrivateKeyFromPem(const void* bytes, long length) {
  if (!bytes || length <= 0 || length > 0x7FFFFFFF) return nullptr;
  BIO* bio = BIO_new_mem_buf(bytes, static_cast<int>(length));
  // An empty pass phrase: an encrypted key fails instead of prompting.
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>("")) : nullptr;
  BIO_free(bio);
  ERR_clear_error();
  return key;
}

int X509ReqToDer(X509_REQ* request, CStringBuffer* out) {
  if (!request || !out) return 1;
  unsigned char* der = nullptr;
  int n = i2d_X509_REQ(request, &der);
  if (n <= 0) return 1;
  out->Assign(der, n);
  OPENSSL_free(der);
  return out->Failed() ? 1 : 0;
}

int X509ToDer(X509* cert, CStringBuffer* out) {
  if (!cert || !out) return 1;
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  if (n <= 0) return 1;
  out->Assign(der, n);
  OPENSSL_free(der);
  return out->Failed() ? 1 : 0;
}

int X509ToPem(X509* cert, CStringBuffer* out) {
  if (!cert || !out) return 1;
  BIO* bio = BIO_new(BIO_s_mem());
  int rc = bio && PEM_write_bio_X509(bio, cert) == 1 ? BioToBuffer(bio, out) : 1;
  BIO_free(bio);
  return rc;
}

int PrivateKeyToPem(EVP_PKEY* key, CStringBuffer* out) {
  if (!key || !out) return 1;
  BIO* bio = BIO_new(BIO_s_mem());
  int rc = bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
               ? BioToBuffer(bio, out)
               : 1;
  BIO_free(bio);
  return rc;
}
