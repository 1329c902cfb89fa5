// Password-protected containers, tried with every password form in turn.
#include "web/cert/load/cert_containers.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <cstring>

namespace {
constexpr int kMaxSafeDepth = 4;

// Error for a container no candidate opened.
void SetClosedError(nv_cert_load_ctx_t& ctx) {
  SetLoadError(ctx, PasswordGiven(ctx.password) ? kCertErrWrongPassword : kCertErrNeedPassword);
}

void SetAuthSafesError(nv_cert_load_ctx_t& ctx, int result) {
  if (result == -2)
    SetLoadError(ctx, kCertErrMethod);
  else if (result == 0)
    SetLoadError(ctx, kCertErrNothing);
  else if (result == -1)
    SetClosedError(ctx);
}

// -1 none opened it, -2 unsupported, 1 collected.
int CollectShroudedKey(nv_cert_load_ctx_t& ctx, const PKCS12_SAFEBAG* bag,
                       const std::vector<nv_password_candidate_t>& list) {
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
  for (const auto& c : list) {
    ERR_clear_error();
    P8InfoPtr p8;
    if (CheckPbeAlgorithm(alg)) p8.reset(PKCS12_decrypt_skey(bag, c.bytes, c.length));
    if (p8) {
      ERR_clear_error();
      CollectPkcs8Key(ctx, p8.get());
      return 1;
    }
    if (IsUnsupportedEncryptionError()) return -2;
  }
  return -1;
}

int CollectSafeBags(nv_cert_load_ctx_t& ctx, const STACK_OF(PKCS12_SAFEBAG) * bags,
                    const std::vector<nv_password_candidate_t>& list, int depth) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); i++) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag:
        CollectPkcs8Key(ctx, PKCS12_SAFEBAG_get0_p8inf(bag));
        break;
      case NID_pkcs8ShroudedKeyBag: {
        int r = CollectShroudedKey(ctx, bag, list);
        if (r < 0) return r;
        break;
      }
      case NID_certBag:
        if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate)
          CollectCertificate(ctx, X509Ptr(PKCS12_SAFEBAG_get1_cert(bag)));
        ERR_clear_error();
        break;
      case NID_safeContentsBag:
        if (depth < kMaxSafeDepth) {
          int r = CollectSafeBags(ctx, PKCS12_SAFEBAG_get0_safes(bag), list, depth + 1);
          if (r < 0) return r;
        }
        break;
      default:
        break;  // CRL and secret bags carry nothing for the listener
    }
  }
  return 1;
}
}  // namespace

int CollectPkcs12AuthSafes(nv_cert_load_ctx_t& ctx, PKCS12* p12, const std::vector<nv_password_candidate_t>& list) {
  Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12));
  if (!safes) {
    ERR_clear_error();
    return 0;
  }
  for (int i = 0; i < sk_PKCS7_num(safes.get()); i++) {
    PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
    SafebagStackPtr bags;
    int type = OBJ_obj2nid(p7->type);
    if (type == NID_pkcs7_data) {
      bags.reset(PKCS12_unpack_p7data(p7));
      if (!bags) {
        ERR_clear_error();
        return 0;
      }
    } else if (type == NID_pkcs7_encrypted) {
      const X509_ALGOR* alg =
          p7->d.encrypted && p7->d.encrypted->enc_data ? p7->d.encrypted->enc_data->algorithm : nullptr;
      for (const auto& c : list) {
        ERR_clear_error();
        if (CheckPbeAlgorithm(alg)) bags.reset(PKCS12_unpack_p7encdata(p7, c.bytes, c.length));
        if (bags) break;
        if (IsUnsupportedEncryptionError()) return -2;
      }
      if (!bags) return -1;
    } else {
      continue;
    }
    ERR_clear_error();
    int r = CollectSafeBags(ctx, bags.get(), list, 0);
    if (r < 0) return r;
  }
  return 1;
}

void CollectPkcs12(nv_cert_load_ctx_t& ctx, PKCS12* p12) {
  std::vector<nv_password_candidate_t> list = PasswordCandidates(ctx.password, kCandidateNoPassword);
  const ASN1_INTEGER* iter = nullptr;
  bool checkMac = false;
  if (PKCS12_mac_present(p12)) {
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
    long n = iter ? ASN1_INTEGER_get(iter) : 1;
    checkMac = n >= 0 && n <= kMaxPbeIterations;
  }
  if (checkMac) {
    bool unsupported = false;
    for (size_t i = 0; i < list.size(); i++) {
      ERR_clear_error();
      if (PKCS12_verify_mac(p12, list[i].bytes, list[i].length) == 1) {
        std::vector<nv_password_candidate_t> ordered{list[i]};
        for (size_t j = 0; j < list.size(); j++)
          if (j != i) ordered.push_back(list[j]);
        ERR_clear_error();
        SetAuthSafesError(ctx, CollectPkcs12AuthSafes(ctx, p12, ordered));
        return;
      }
      if (IsUnsupportedEncryptionError()) {
        unsupported = true;
        break;
      }
    }
    if (!unsupported) {
      SetClosedError(ctx);
      return;
    }
  }
  ERR_clear_error();
  SetAuthSafesError(ctx, CollectPkcs12AuthSafes(ctx, p12, list));
}

void CollectEncryptedPkcs8Key(nv_cert_load_ctx_t& ctx, const X509_SIG* p8) {
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(p8, &alg, nullptr);
  bool unsupported = false;
  for (const auto& c : PasswordCandidates(ctx.password, 0)) {
    ERR_clear_error();
    P8InfoPtr info;
    if (CheckPbeAlgorithm(alg)) info.reset(PKCS8_decrypt(p8, c.bytes, c.length));
    if (info) {
      ERR_clear_error();
      CollectPkcs8Key(ctx, info.get());
      return;
    }
    if (IsUnsupportedEncryptionError()) {
      unsupported = true;
      break;
    }
  }
  if (unsupported)
    SetLoadError(ctx, kCertErrMethod);
  else
    SetClosedError(ctx);
}

namespace {
struct nv_pem_cb_state_t {
  const nv_password_candidate_t* candidate = nullptr;
  bool asked = false;
};

int PemPasswordCallback(char* buf, int size, int rwflag, void* u) {
  auto* st = static_cast<nv_pem_cb_state_t*>(u);
  st->asked = true;
  if (!st->candidate || !st->candidate->bytes || st->candidate->length > size) return -1;
  memcpy(buf, st->candidate->bytes, static_cast<size_t>(st->candidate->length));
  return st->candidate->length;
}

PKeyPtr ReadTypedKey(int keyType, const unsigned char* der, long length) {
  const unsigned char* p = der;
  PKeyPtr key(d2i_PrivateKey(keyType, nullptr, &p, length));
  ERR_clear_error();
  return key;
}

bool HeaderSaysEncrypted(const std::string& header) {
  size_t at = header.find("Proc-Type:");
  return at != std::string::npos && header.find("ENCRYPTED", at) != std::string::npos;
}
}  // namespace

void CollectLegacyPemKey(nv_cert_load_ctx_t& ctx, int keyType, const std::string& header, const unsigned char* der,
                         size_t length) {
  if (!HeaderSaysEncrypted(header)) {
    PKeyPtr key = ReadTypedKey(keyType, der, static_cast<long>(length));
    if (!key) {
      SetLoadError(ctx, kCertErrNothing);
      return;
    }
    CollectPrivateKey(ctx, std::move(key));
    return;
  }
  ERR_clear_error();
  std::string headerCopy = header.substr(header.find("Proc-Type:"));
  EVP_CIPHER_INFO cipher;
  memset(&cipher, 0, sizeof cipher);
  if (!PEM_get_EVP_CIPHER_INFO(headerCopy.data(), &cipher) || !cipher.cipher) {
    SetLoadError(ctx, IsUnsupportedEncryptionError() ? kCertErrMethod : kCertErrNothing);
    return;
  }
  for (const auto& c : PasswordCandidates(ctx.password, 0)) {
    CSecretBytes work;
    try {
      work.Resize(length + 1);
    } catch (const std::bad_alloc&) {
      SetLoadError(ctx, kCertErrMemory);
      return;
    }
    memcpy(work.Data(), der, length);
    long len = static_cast<long>(length);
    nv_pem_cb_state_t st{&c, false};
    ERR_clear_error();
    if (PEM_do_header(&cipher, work.Data(), &len, PemPasswordCallback, &st)) {
      PKeyPtr key = ReadTypedKey(keyType, work.Data(), len);
      if (key) {
        CollectPrivateKey(ctx, std::move(key));
        return;
      }
    }
    ERR_clear_error();
  }
  SetClosedError(ctx);
}

void CollectPvkKey(nv_cert_load_ctx_t& ctx, const unsigned char* bytes, size_t length) {
  for (const auto& c : PasswordCandidates(ctx.password, 0)) {
    BioPtr bio(BIO_new_mem_buf(bytes, static_cast<int>(length)));
    if (!bio) {
      SetLoadError(ctx, kCertErrMemory);
      return;
    }
    nv_pem_cb_state_t st{&c, false};
    ERR_clear_error();
    PKeyPtr key(b2i_PVK_bio(bio.get(), PemPasswordCallback, &st));
    ERR_clear_error();
    if (key) {
      CollectPrivateKey(ctx, std::move(key));
      return;
    }
    if (!st.asked) {
      SetLoadError(ctx, kCertErrNothing);
      return;
    }
  }
  SetClosedError(ctx);
}
