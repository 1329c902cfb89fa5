// Password forms and the protection-method checks of the containers.
//
// OpenSSL 3 turns a UTF-8 password into the UTF-16BE form that PKCS#12 key
// derivation uses by itself, so the typed bytes already cover passwords
// with characters above U+00FF; the Latin-1 form covers tools that wrote
// 8-bit passwords.
#include "web/cert/load/cert_password.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include "web/cert/cert_ossl.h"

void PreparePasswordForms(nv_cert_password_t& pw, const char* bytes, int length) {
  WipePassword(pw);
  if (!bytes) return;
  size_t n = length < 0 ? strlen(bytes) : static_cast<size_t>(length);
  if (n > static_cast<size_t>(kMaxPasswordBytes)) n = kMaxPasswordBytes;
  pw.typed.assign(bytes, n);
  pw.typedPresent = n > 0 ? 1 : 0;

  std::string latin;
  latin.reserve(n);  // no reallocation leaves a copy behind
  bool abandoned = false, wide = false;
  for (size_t i = 0; i < n && !abandoned; i++) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      latin.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < n && (static_cast<unsigned char>(bytes[i + 1]) & 0xC0) == 0x80) {
      latin.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(bytes[i + 1]) & 0x3F)));
      wide = true;
      i++;
    } else {
      abandoned = true;
    }
  }
  if (!abandoned && wide) {
    pw.latin1.swap(latin);
    pw.latin1Present = 1;
  }
  WipeText(latin);
}

void WipePassword(nv_cert_password_t& pw) {
  WipeText(pw.typed);
  WipeText(pw.latin1);
  pw.typedPresent = 0;
  pw.latin1Present = 0;
}

bool PasswordGiven(const nv_cert_password_t* pw) { return pw && pw->typedPresent; }

std::vector<nv_password_candidate_t> PasswordCandidates(const nv_cert_password_t* pw, int options) {
  std::vector<nv_password_candidate_t> list;
  if (PasswordGiven(pw)) {
    list.push_back({pw->typed.data(), static_cast<int32_t>(pw->typed.size())});
    if (pw->latin1Present) list.push_back({pw->latin1.data(), static_cast<int32_t>(pw->latin1.size())});
  }
  if (options & kCandidateNoPassword) list.push_back({nullptr, 0});
  list.push_back({"", 0});
  return list;
}

bool IsUnsupportedEncryptionError() {
  bool unsupported = false;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    int lib = ERR_GET_LIB(e);
    int reason = ERR_GET_REASON(e);
    if (lib == ERR_LIB_EVP && (reason == EVP_R_UNSUPPORTED_CIPHER || reason == EVP_R_UNKNOWN_PBE_ALGORITHM ||
                               reason == EVP_R_UNSUPPORTED_KEYLENGTH ||
                               reason == EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION || reason == EVP_R_UNSUPPORTED_PRF ||
                               reason == EVP_R_UNSUPPORTED_ALGORITHM || reason == ERR_GET_REASON(ERR_R_UNSUPPORTED)))
      unsupported = true;
    if (lib == ERR_LIB_PKCS12 && reason == PKCS12_R_UNKNOWN_DIGEST_ALGORITHM) unsupported = true;
    if (lib == ERR_LIB_PEM && reason == PEM_R_UNSUPPORTED_ENCRYPTION) unsupported = true;
  }
  return unsupported;
}

namespace {
bool Refuse(int reason) {
  ERR_raise(ERR_LIB_EVP, reason);
  return false;
}

bool AboveCeiling(const ASN1_INTEGER* iter) {
  if (!iter) return false;
  long n = ASN1_INTEGER_get(iter);
  return n < 0 || n > kMaxPbeIterations;
}

bool CheckPbes2(const X509_ALGOR* alg) {
  PBE2PARAM* p2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
  if (!p2) return Refuse(EVP_R_UNSUPPORTED_ALGORITHM);
  std::unique_ptr<PBE2PARAM, nv_ossl_deleter_t<PBE2PARAM, PBE2PARAM_free>> own(p2);
  if (OBJ_obj2nid(p2->keyfunc->algorithm) != NID_id_pbkdf2) return Refuse(EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION);
  const EVP_CIPHER* cipher = EVP_get_cipherbyobj(p2->encryption->algorithm);
  if (!cipher) return Refuse(EVP_R_UNSUPPORTED_CIPHER);
  {
    CipherCtxPtr cctx(EVP_CIPHER_CTX_new());
    if (!cctx || EVP_CipherInit_ex(cctx.get(), cipher, nullptr, nullptr, nullptr, 0) != 1) {
      ERR_clear_error();
      return Refuse(EVP_R_UNSUPPORTED_CIPHER);
    }
    if (EVP_CIPHER_asn1_to_param(cctx.get(), p2->encryption->parameter) <= 0) {
      ERR_clear_error();
      return Refuse(EVP_R_UNSUPPORTED_ALGORITHM);
    }
  }
  PBKDF2PARAM* kdf =
      static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), p2->keyfunc->parameter));
  if (!kdf) return Refuse(EVP_R_UNSUPPORTED_ALGORITHM);
  std::unique_ptr<PBKDF2PARAM, nv_ossl_deleter_t<PBKDF2PARAM, PBKDF2PARAM_free>> ownKdf(kdf);
  if (!kdf->salt || kdf->salt->type != V_ASN1_OCTET_STRING) return Refuse(EVP_R_UNSUPPORTED_ALGORITHM);
  if (kdf->keylength && ASN1_INTEGER_get(kdf->keylength) != EVP_CIPHER_get_key_length(cipher))
    return Refuse(EVP_R_UNSUPPORTED_KEYLENGTH);
  if (AboveCeiling(kdf->iter)) return Refuse(EVP_R_UNSUPPORTED_ALGORITHM);
  int prf = kdf->prf ? OBJ_obj2nid(kdf->prf->algorithm) : NID_hmacWithSHA1;
  int mdNid = NID_undef;
  if (!EVP_PBE_find(EVP_PBE_TYPE_PRF, prf, nullptr, &mdNid, nullptr) || !EVP_get_digestbynid(mdNid))
    return Refuse(EVP_R_UNSUPPORTED_PRF);
  return true;
}
}  // namespace

bool CheckPbeAlgorithm(const X509_ALGOR* alg) {
  if (!alg) return Refuse(EVP_R_UNSUPPORTED_ALGORITHM);
  if (OBJ_obj2nid(alg->algorithm) == NID_pbes2) return CheckPbes2(alg);
  PBEPARAM* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter));
  ERR_clear_error();
  if (!pbe) return true;
  bool above = AboveCeiling(pbe->iter);
  PBEPARAM_free(pbe);
  return above ? Refuse(EVP_R_UNSUPPORTED_ALGORITHM) : true;
}
