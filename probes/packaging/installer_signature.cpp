// CheckAuthenticode: the detached CMS signature of the shipped installer,
// verified with OpenSSL over the bytes of the descriptor the download keeps
// open, then the signer's chain to the gateway CA and its code-signing
// usage. The reasons keep the categories and codes of the installer's trust
// check on its first platform.
#include "probes/packaging/installer_signature.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/files/owned_fd.h"

namespace {

constexpr off_t kMaxSignatureBytes = 1 << 20;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* s) const { X509_STORE_CTX_free(s); }
};
struct CertStackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct SignerStackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

int Fail(std::string* reason, const char* text, unsigned long code) {
  char buf[256];
  snprintf(buf, sizeof buf, "%s 0x%08lX)", text, code);
  reason->assign(buf);
  return 0;
}

int NotValid(std::string* reason, const std::string& what) {
  *reason = "the signature is not valid (OpenSSL: " + what + ")";
  return 0;
}

std::string OpenSslError(const char* fallback) {
  const unsigned long e = ERR_peek_last_error();
  if (e == 0) return fallback;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// The whole signature file; false when it is not there or cannot be read.
bool ReadSignature(const std::string& path, std::string* out) {
  COwnedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size > kMaxSignatureBytes) {
    return false;
  }
  out->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out->size()) {
    const ssize_t n = read(fd.Get(), &(*out)[done], out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The chain of signer to the CA store, at the current time.
int CheckChain(X509* signer, STACK_OF(X509) * extra, X509_STORE* store, std::string* reason) {
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, signer, extra) != 1) return NotValid(reason, "no chain context");
  if (X509_verify_cert(ctx.get()) == 1) return 1;
  const int error = X509_STORE_CTX_get_error(ctx.get());
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return Fail(reason, "the signing certificate has expired and the signature carries no time stamp (CERT_E_EXPIRED",
                  0x800B0101);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return Fail(reason, "the signature does not chain to a root this machine trusts (CERT_E_UNTRUSTEDROOT",
                  0x800B0109);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_INVALID_CA:
      return Fail(reason, "the certificate chain could not be built from the local stores (CERT_E_CHAINING",
                  0x800B010A);
    default:
      return NotValid(reason, X509_verify_cert_error_string(error));
  }
}

}  // namespace

int CheckAuthenticode(const char* path, int fd, const std::string& caPath, std::string* reason) {
  reason->clear();
  if (!path || !*path || fd < 0) {
    *reason = "no file";
    return 0;
  }
  std::string signature;
  if (!ReadSignature(std::string(path) + ".sig", &signature)) {
    return Fail(reason, "no signature (TRUST_E_NOSIGNATURE", 0x800B0100);
  }
  ERR_clear_error();
  std::unique_ptr<BIO, BioFree> sigBio(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())));
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(sigBio ? d2i_CMS_bio(sigBio.get(), nullptr) : nullptr);
  if (!cms) return NotValid(reason, OpenSslError("the .sig file is not a DER CMS signature"));

  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store || X509_STORE_load_file(store.get(), caPath.c_str()) != 1) {
    return NotValid(reason, "the CA certificate " + caPath + " could not be read");
  }
  if (lseek(fd, 0, SEEK_SET) != 0) return NotValid(reason, "the installer could not be read from its start");
  std::unique_ptr<BIO, BioFree> content(BIO_new_fd(fd, BIO_NOCLOSE));
  if (!content) return NotValid(reason, "no content reader");
  // The content digest and the signature over it; the signer's chain is
  // checked below, where its error can be told apart.
  if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr,
                 CMS_BINARY | CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    const unsigned long e = ERR_peek_last_error();
    const int why = ERR_GET_REASON(e);
    if (ERR_GET_LIB(e) == ERR_LIB_CMS && (why == CMS_R_CONTENT_VERIFY_ERROR || why == CMS_R_VERIFICATION_FAILURE)) {
      return Fail(reason, "the signature does not match the file (TRUST_E_BAD_DIGEST", 0x80096010);
    }
    return NotValid(reason, OpenSslError("verification failed"));
  }
  std::unique_ptr<STACK_OF(X509), SignerStackFree> signers(CMS_get0_signers(cms.get()));
  std::unique_ptr<STACK_OF(X509), CertStackFree> certs(CMS_get1_certs(cms.get()));
  if (!signers || sk_X509_num(signers.get()) < 1) return NotValid(reason, "no signer");
  for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
    X509* signer = sk_X509_value(signers.get(), i);
    if (CheckChain(signer, certs.get(), store.get(), reason) != 1) return 0;
    // The extension must be there and name code signing.
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
      return Fail(reason, "a certificate in the chain cannot be used for code signing (CRYPT_E_SECURITY_SETTINGS",
                  0x80092026);
    }
  }
  return 1;
}
