// Report filling and the browser-facing warnings of a certificate.
#include "web/cert/check/cert_judge.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "web/cert/cert_text.h"

namespace {
void FillNames(X509* leaf, nv_cert_report_t& r) {
  GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  ERR_clear_error();
  if (!names) return;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); i++) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    std::string text;
    if (gn->type == GEN_DNS) {
      const ASN1_IA5STRING* s = gn->d.dNSName;
      text = "DNS:" + CopySanitized(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                                     static_cast<size_t>(ASN1_STRING_length(s))),
                                    250);
    } else if (gn->type == GEN_IPADD) {
      const unsigned char* ip = ASN1_STRING_get0_data(gn->d.iPAddress);
      int n = ASN1_STRING_length(gn->d.iPAddress);
      char buf[64];
      if (n == 4) {
        snprintf(buf, sizeof buf, "IP:%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
      } else if (n == 16) {
        unsigned g[8];
        for (int k = 0; k < 8; k++) g[k] = (ip[2 * k] << 8) | ip[2 * k + 1];
        snprintf(buf, sizeof buf, "IP:%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
      } else {
        continue;
      }
      text = buf;
    } else {
      continue;
    }
    if (r.names.size() < kMaxCertNames)
      r.names.push_back(text.substr(0, 255));
    else
      r.extraNameCount++;
  }
  GENERAL_NAMES_free(names);
}

void FillKey(EVP_PKEY* key, nv_cert_report_t& r) {
  int base = EVP_PKEY_get_base_id(key);
  r.keyType = base == EVP_PKEY_RSA ? "RSA" : base == EVP_PKEY_EC ? "EC" : base == EVP_PKEY_DSA ? "DSA" : "";
  r.keyBits = EVP_PKEY_get_bits(key);
  if (base == EVP_PKEY_EC) {
    char group[80] = "";
    size_t len = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &len) == 1 && group[0])
      r.curve = std::string(group).substr(0, 31);
    else
      r.curve = "explicit curve";
    ERR_clear_error();
  }
}

std::string Sha1Hex(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha1(), md, &n) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; i++) {
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 15]);
  }
  return hex;
}
}  // namespace

bool IssuerIsTrusted(X509* leaf, const std::string& trustFile) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return false;
  if (trustFile.empty())
    X509_STORE_load_locations(store, X509_get_default_cert_file(), X509_get_default_cert_dir());
  else
    X509_STORE_load_locations(store, trustFile.c_str(), nullptr);
  ERR_clear_error();
  bool found = false;
  X509_STORE_CTX* sctx = X509_STORE_CTX_new();
  if (sctx && X509_STORE_CTX_init(sctx, store, nullptr, nullptr) == 1) {
    X509_OBJECT* obj = X509_STORE_CTX_get_obj_by_subject(sctx, X509_LU_X509, X509_get_issuer_name(leaf));
    found = obj != nullptr;
    X509_OBJECT_free(obj);
  }
  X509_STORE_CTX_free(sctx);
  X509_STORE_free(store);
  ERR_clear_error();
  return found;
}

void JudgeCertificate(const nv_cert_judge_t& in, nv_cert_report_t& r) {
  X509* leaf = in.leaf;
  r.subject = NameToText(X509_get_subject_name(leaf), 512);
  r.issuer = NameToText(X509_get_issuer_name(leaf), 512);
  int64_t notBefore = 0, notAfter = 0;
  bool haveBefore = Asn1TimeToUnix(X509_get0_notBefore(leaf), &notBefore);
  bool haveAfter = Asn1TimeToUnix(X509_get0_notAfter(leaf), &notAfter);
  if (haveBefore) r.notBeforeText = FormatUtcTime(notBefore);
  if (haveAfter) {
    r.notAfterText = FormatUtcTime(notAfter);
    r.notAfter = notAfter;
    int64_t diff = notAfter - in.now;
    int64_t days = diff / 86400 - (diff % 86400 < 0 ? 1 : 0);
    if (days < -2000000000) days = -2000000000;
    if (days > 2000000000) days = 2000000000;
    r.daysLeft = static_cast<int32_t>(days);
  }
  FillNames(leaf, r);
  FillKey(in.key, r);
  r.chainCount = in.chainCount;
  r.fingerprint = Sha1Hex(leaf);

  if (haveBefore && haveAfter) {
    if (notAfter < in.now)
      AddCertWarning(r, "the certificate expired on %s - browsers will refuse it", r.notAfterText.c_str());
    else if (r.daysLeft <= 14)
      AddCertWarning(r, "the certificate expires in %d day(s) (%s) - renew it soon", r.daysLeft,
                     r.notAfterText.c_str());
    if (notBefore > in.now)
      AddCertWarning(r, "the certificate is not valid until %s - check the server clock", r.notBeforeText.c_str());
  }
  if (in.issuerMissing && in.chainCount == 0 && !r.selfSigned && !IssuerIsTrusted(leaf, in.trustFile)) {
    std::string issuer = r.issuer.substr(0, 299);
    if (in.fromStore)
      AddCertWarning(r,
                     "the issuer of \"%s\" was not found in the certificate stores or the system CA bundle - "
                     "browsers may report a missing intermediate certificate; install the intermediate "
                     "certificate in the store LocalMachine\\CA",
                     issuer.c_str());
    else
      AddCertWarning(r,
                     "the issuer of \"%s\" was not found in the given files - browsers may report a missing "
                     "intermediate certificate; add the intermediate (chain) file",
                     issuer.c_str());
  }
  int base = EVP_PKEY_get_base_id(in.key);
  if (base == EVP_PKEY_RSA && r.keyBits < 2048)
    AddCertWarning(r, "the RSA key has only %d bits - use 2048 bits or more", r.keyBits);
  else if (base == EVP_PKEY_DSA)
    AddCertWarning(r, "a DSA certificate cannot be used by browsers - reissue it with an RSA or ECDSA key");
  else if (base == EVP_PKEY_EC && r.curve == "explicit curve")
    AddCertWarning(r,
                   "browsers refuse an ECDSA certificate with explicit curve parameters - reissue it on P-256 or "
                   "P-384");
  else if (base == EVP_PKEY_EC && r.curve != "prime256v1" && r.curve != "secp384r1")
    AddCertWarning(r, "browsers may refuse an ECDSA certificate on %s - reissue it on P-256 or P-384", r.curve.c_str());

  int mdNid = NID_undef;
  if (X509_get_signature_info(leaf, &mdNid, nullptr, nullptr, nullptr) == 1) {
    if (mdNid == NID_md5 || mdNid == NID_md5_sha1)
      AddCertWarning(r, "the certificate is signed with MD5 - browsers refuse it; reissue it with SHA-256");
    else if (mdNid == NID_sha1)
      AddCertWarning(r, "the certificate is signed with SHA-1 - browsers refuse it; reissue it with SHA-256");
  }
  ERR_clear_error();
  uint32_t flags = X509_get_extension_flags(leaf);
  if ((flags & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(leaf) & (XKU_SSL_SERVER | XKU_ANYEKU)))
    AddCertWarning(r, "the certificate is not valid for TLS server authentication (extended key usage)");
  if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE))
    AddCertWarning(r,
                   "the certificate is not valid for TLS server signatures (key usage without digitalSignature) - "
                   "browsers may refuse it; reissue it with digitalSignature");
}
