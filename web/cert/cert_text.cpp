// Shared text and set-up helpers of the certificate code.
#include "web/cert/cert_text.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>

std::string CopySanitized(std::string_view text, size_t size) {
  std::string out;
  if (size == 0) return out;
  size_t n = 0;
  while (n < text.size() && text[n] != '\0') n++;
  bool cut = n > size - 1;
  if (cut) n = size - 1;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back((c >= 1 && c <= 31) || c == 127 ? '?' : static_cast<char>(c));
  }
  if (cut) {
    // Drop a UTF-8 sequence whose continuation bytes were cut off.
    size_t i = out.size();
    size_t cont = 0;
    while (i > 0 && (static_cast<unsigned char>(out[i - 1]) & 0xC0) == 0x80 && cont < 3) {
      i--;
      cont++;
    }
    if (i > 0) {
      unsigned char lead = static_cast<unsigned char>(out[i - 1]);
      size_t want = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
      if (lead >= 0xC0 && cont < want) out.resize(i - 1);
    }
  }
  return out;
}

std::string SystemErrorText(int code) {
  char buf[512];
  const char* s = strerror_r(code, buf, sizeof buf);
  std::string t = s ? s : "";
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n' || t.back() == ' ' || t.back() == '.')) t.pop_back();
  if (t.empty() || t.rfind("Unknown error", 0) == 0) return "error " + std::to_string(code);
  return CopySanitized(t, 512);
}

std::string FormatUtcTime(int64_t t) {
  int64_t days = t / 86400;
  int64_t rem = t % 86400;
  if (rem < 0) {
    rem += 86400;
    days--;
  }
  // Civil date from a day count (Howard Hinnant's algorithm).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) y++;
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", static_cast<int>(y), static_cast<int>(m),
           static_cast<int>(d), static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
           static_cast<int>(rem % 60));
  return std::string(buf).substr(0, 31);
}

bool Asn1TimeToUnix(const ASN1_TIME* t, int64_t* out) {
  if (!t || !out) return false;
  ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
  if (!epoch) return false;
  int days = 0, secs = 0;
  bool ok = ASN1_TIME_diff(&days, &secs, epoch, t) == 1;
  ASN1_TIME_free(epoch);
  ERR_clear_error();
  if (!ok) return false;
  *out = static_cast<int64_t>(days) * 86400 + secs;
  return true;
}

std::string NameToText(const X509_NAME* name, size_t size) {
  if (!name) return std::string();
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return std::string();
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string text(data ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(bio);
  return CopySanitized(text, size);
}

bool IsSelfSigned(X509* cert) {
  if (!cert) return false;
  if (X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) != 0) return false;
  EVP_PKEY* key = X509_get0_pubkey(cert);
  bool ok = key && X509_verify(cert, key) == 1;
  ERR_clear_error();
  return ok;
}

