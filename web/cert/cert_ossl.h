// Owner types for the OpenSSL objects of the certificate code, and a byte
// buffer that overwrites itself with zero bytes before it is released.
// Not a general OpenSSL wrapper: only the types the certificate code holds.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

template <typename T, void (*Free)(T*)>
struct nv_ossl_deleter_t {
  void operator()(T* p) const { Free(p); }
};

using X509Ptr = std::unique_ptr<X509, nv_ossl_deleter_t<X509, X509_free>>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, nv_ossl_deleter_t<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, nv_ossl_deleter_t<BIO, BIO_free_all>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, nv_ossl_deleter_t<PKCS7, PKCS7_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, nv_ossl_deleter_t<PKCS12, PKCS12_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, nv_ossl_deleter_t<X509_SIG, X509_SIG_free>>;
using P8InfoPtr =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, nv_ossl_deleter_t<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, nv_ossl_deleter_t<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

inline void FreeSafebagStack(STACK_OF(PKCS12_SAFEBAG) * s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
inline void FreePkcs7Stack(STACK_OF(PKCS7) * s) { sk_PKCS7_pop_free(s, PKCS7_free); }
using SafebagStackPtr =
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), nv_ossl_deleter_t<STACK_OF(PKCS12_SAFEBAG), FreeSafebagStack>>;
using Pkcs7StackPtr = std::unique_ptr<STACK_OF(PKCS7), nv_ossl_deleter_t<STACK_OF(PKCS7), FreePkcs7Stack>>;

// Bytes that held file content, decoded material or a password: zeroed on
// every release, including reallocation through Assign.
class CSecretBytes {
 public:
  CSecretBytes() = default;
  CSecretBytes(const unsigned char* p, size_t n) : m_bytes(p, p + n) {}
  ~CSecretBytes() { Wipe(); }
  CSecretBytes(const CSecretBytes&) = delete;
  CSecretBytes& operator=(const CSecretBytes&) = delete;

  void Wipe() {
    if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
  }
  void Resize(size_t n) {
    std::vector<unsigned char> next(n);
    std::copy(m_bytes.begin(), m_bytes.begin() + std::min(n, m_bytes.size()), next.begin());
    Wipe();
    m_bytes.swap(next);
  }
  unsigned char* Data() { return m_bytes.data(); }
  const unsigned char* Data() const { return m_bytes.data(); }
  size_t Size() const { return m_bytes.size(); }

 private:
  std::vector<unsigned char> m_bytes;
};

// Overwrites a string's characters with zero bytes and empties it.
inline void WipeText(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}
