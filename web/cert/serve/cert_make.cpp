// The certificate builder, the request and the self-signed certificate.
#include "web/cert/serve/cert_make.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>

#include "platform/files/nofollow_files.h"
#include "platform/files/owned_fd.h"
#include "service/process/openssl_providers.h"

namespace {

using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, nv_ossl_deleter_t<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using X509ExtPtr = std::unique_ptr<X509_EXTENSION, nv_ossl_deleter_t<X509_EXTENSION, X509_EXTENSION_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, nv_ossl_deleter_t<X509_NAME, X509_NAME_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, nv_ossl_deleter_t<X509_REQ, X509_REQ_free>>;

bool AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// The PEM text of the writer's output, in memory cleansed when released.
template <typename Write>
bool PemText(Write write, CSecretBytes* out) {
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio || !write(bio.get())) return false;
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  if (n <= 0 || data == nullptr) return false;
  out->Wipe();
  out->Resize(size_t(n));
  memcpy(out->Data(), data, size_t(n));
  return true;
}

// Writes bytes into a new file at path (0600); a file not written whole is
// removed. 0 or an errno.
int WriteNewFile(const std::string& path, const CSecretBytes& bytes) {
  COwnedFd fd;
  int err = FsCreateFileNew(path.c_str(), 0600, &fd);
  if (err != 0) return err;
  err = FsWriteAll(fd.Get(), bytes.Data(), bytes.Size());
  if (err == 0) err = FsSync(fd.Get());
  if (err == 0 && fd.Close() != 0) err = EIO;
  if (err != 0) {
    fd.Close();
    FsUnlink(path.c_str());
    return err;
  }
  FsSyncParentOf(path.c_str());
  return 0;
}

bool Taken(const std::string& path) {
  nv_node_info_t info;
  return !FsIsMissingError(FsLstat(path.c_str(), &info));
}

std::string Numbered(const std::string& path, int n) {
  if (n < 2) return path;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const size_t cut = hasExt ? dot : path.size();
  return path.substr(0, cut) + "-" + std::to_string(n) + path.substr(cut);
}

// A signed request for the subject; with a common name it asks for the
// same subjectAltName the self-signed certificate carries, which browsers
// check instead of the common name.
X509ReqPtr NewRequest(EVP_PKEY* key, X509_NAME* name, const std::string& commonName) {
  X509ReqPtr req(X509_REQ_new());
  if (!req || X509_REQ_set_version(req.get(), 0) != 1) return nullptr;
  if (X509_REQ_set_subject_name(req.get(), name) != 1) return nullptr;
  if (X509_REQ_set_pubkey(req.get(), key) != 1) return nullptr;
  if (!commonName.empty()) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, nullptr, nullptr, req.get(), nullptr, 0);
    // A common name that is no name an extension can hold (a comma in it)
    // leaves the request without one.
    X509ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, SubjectAltNameFor(commonName).c_str()));
    ERR_clear_error();
    if (ext) {
      STACK_OF(X509_EXTENSION)* list = sk_X509_EXTENSION_new_null();
      const bool added = list != nullptr && sk_X509_EXTENSION_push(list, ext.get()) > 0 &&
                         X509_REQ_add_extensions(req.get(), list) == 1;
      sk_X509_EXTENSION_free(list);  // the extension stays owned by ext
      if (!added) return nullptr;
    }
  }
  if (X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0) return nullptr;
  return req;
}

}  // namespace

PKeyPtr NewCheckedRsaKey() {
  EnsureCryptoAlgorithms();
  PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) return nullptr;
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) <= 0) return nullptr;
  BIGNUM* e = BN_new();
  if (e == nullptr || BN_set_word(e, RSA_F4) != 1 || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e) <= 0) {
    BN_free(e);
    return nullptr;
  }
  BN_free(e);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &key) <= 0) return nullptr;
  PKeyPtr owned(key);
  PKeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_check(check.get()) != 1) return nullptr;
  return owned;
}

std::string SubjectAltNameFor(const std::string& commonName) {
  unsigned char addr[16];
  if (inet_pton(AF_INET, commonName.c_str(), addr) == 1 || inet_pton(AF_INET6, commonName.c_str(), addr) == 1)
    return "IP:" + commonName;
  return "DNS:" + commonName;
}

X509Ptr BuildServerCertificate(EVP_PKEY* key, X509_NAME* subject, const std::string& commonName, time_t now,
                               long notBeforeOffset, long lifetime, bool usages) {
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;
  // 64 random bits with the top bit clear: a positive serial of 63 bits or
  // more, never shared by two certificates of one issuer in practice.
  unsigned char serial[9];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7F;
  if (serial[0] == 0) serial[0] = 1;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (bn == nullptr) return nullptr;
  ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  if (sn == nullptr) return nullptr;
  if (!X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, notBeforeOffset, &now)) return nullptr;
  if (!X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, lifetime, &now)) return nullptr;
  if (X509_set_subject_name(cert.get(), subject) != 1 || X509_set_issuer_name(cert.get(), subject) != 1)
    return nullptr;
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  if (!commonName.empty() && !AddExtension(cert.get(), NID_subject_alt_name, SubjectAltNameFor(commonName)))
    return nullptr;
  if (!AddExtension(cert.get(), NID_basic_constraints, "CA:FALSE")) return nullptr;
  if (usages && (!AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
                 !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
                 !AddExtension(cert.get(), NID_subject_key_identifier, "hash")))
    return nullptr;
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

X509_NAME* NewSubjectName(const nv_cert_subject_t& s) {
  X509NamePtr name(X509_NAME_new());
  if (!name) return nullptr;
  const struct {
    const char* field;
    const std::string* value;
  } entries[] = {{"C", &s.country},       {"ST", &s.state}, {"L", &s.locality},
                 {"O", &s.organization}, {"OU", &s.unit},  {"CN", &s.commonName}};
  for (const auto& e : entries) {
    if (e.value->empty()) continue;
    if (X509_NAME_add_entry_by_txt(name.get(), e.field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(e.value->c_str()), int(e.value->size()), -1,
                                   0) != 1)
      return nullptr;
  }
  return name.release();
}

std::string FreeFileName(const std::string& path) {
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = Numbered(path, n);
    if (!Taken(candidate)) return candidate;
  }
  return "";
}

int MakeCsr(const nv_cert_subject_t& subject, std::string* requestPath, std::string* keyPath) {
  PKeyPtr key = NewCheckedRsaKey();
  X509NamePtr name(key ? NewSubjectName(subject) : nullptr);
  X509ReqPtr req = name ? NewRequest(key.get(), name.get(), subject.commonName) : nullptr;
  CSecretBytes reqPem, keyPem;
  const bool built = req && PemText([&](BIO* b) { return PEM_write_bio_X509_REQ(b, req.get()) == 1; }, &reqPem) &&
                     PemText([&](BIO* b) {
                       return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
                     }, &keyPem);
  ERR_clear_error();
  if (!built) return 1;
  for (int n = 1; n < 1000; ++n) {
    const std::string r = Numbered(*requestPath, n), k = Numbered(*keyPath, n);
    if (Taken(r) || Taken(k)) continue;
    const int reqErr = WriteNewFile(r, reqPem);
    if (reqErr == EEXIST) continue;  // taken meanwhile: the next pair
    const int keyErr = WriteNewFile(k, keyPem);
    *requestPath = r;
    *keyPath = k;
    return reqErr == 0 && keyErr == 0 ? 0 : 1;
  }
  return 1;
}

int MakeSelfSignedCert(const nv_cert_subject_t& subject, std::string* path) {
  PKeyPtr key = NewCheckedRsaKey();
  X509NamePtr name(key ? NewSubjectName(subject) : nullptr);
  // The request is built and signed as for MakeCsr; the certificate takes
  // its subject and key.
  X509ReqPtr req = name ? NewRequest(key.get(), name.get(), "") : nullptr;
  X509Ptr cert = req ? BuildServerCertificate(key.get(), X509_REQ_get_subject_name(req.get()), subject.commonName,
                                              time(nullptr), 0, 31536000L, true)
                     : nullptr;
  CSecretBytes pem;
  const bool built = cert && PemText([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
           PEM_write_bio_X509(b, cert.get()) == 1;
  }, &pem);
  ERR_clear_error();
  if (!built) return 1;
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = Numbered(*path, n);
    if (Taken(candidate)) continue;
    const int err = WriteNewFile(candidate, pem);
    if (err == EEXIST) continue;
    *path = candidate;
    return err == 0 ? 0 : 1;
  }
  return 1;
}
