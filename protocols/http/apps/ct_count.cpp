// Certificate-transparency answer counting.
#include "protocols/http/apps/ct_count.h"

#include <cctype>
#include <ctime>

namespace {

// Reads the date pattern as the scanf family does: each number after
// optional white space and sign, each separator exactly; the count of
// numbers read. Numbers are bounded, never overflowing.
int ScanDate(const std::string& s, int v[6]) {
  static const char kSep[] = "--T::";
  size_t i = 0;
  for (int k = 0; k < 6; ++k) {
    if (k > 0) {
      if (i >= s.size() || s[i] != kSep[k - 1]) return k;
      ++i;
    }
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return k;
    long long n = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      if (n < 100000000) n = n * 10 + (s[i] - '0');
      ++i;
    }
    v[k] = static_cast<int>(negative ? -n : n);
  }
  return 6;
}

int64_t UtcSeconds(const std::string& text) {
  int v[6] = {0, 0, 0, 0, 0, 0};
  if (ScanDate(text, v) < 3) return 0;
  if (v[0] < -100000 || v[0] > 100000) return 0;
  std::tm tm{};
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

int CtCountValidCertificates(const std::string& body, int64_t now) {
  static const std::string kKey = "\"not_after\"";
  int count = 0;
  size_t at = 0;
  for (;;) {
    size_t k = body.find(kKey, at);
    if (k == std::string::npos) return count;
    size_t colon = body.find(':', k + kKey.size());
    if (colon == std::string::npos) return count;
    size_t open = body.find('"', colon + 1);
    if (open == std::string::npos) return count;
    size_t close = body.find('"', open + 1);
    if (close == std::string::npos) return count;
    if (UtcSeconds(body.substr(open + 1, close - open - 1)) > now) ++count;
    at = close + 1;
  }
}
