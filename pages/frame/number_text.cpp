#include "pages/frame/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

std::string TrimString(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t start = text.find_first_not_of(blanks);
  if (start == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(blanks);
  return text.substr(start, end - start + 1);
}

namespace {

// Leading blanks, then [sign] digits [. digits] [e [sign] digits] with at
// least one digit before the exponent and nothing after it: the numbers a
// form means, without the hexadecimal, infinity and NaN spellings of strtod.
bool IsDecimalText(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
  }
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  return *p == '\0';
}

}  // namespace

bool ParseDouble(const std::string& text, double* out) {
  if (text.empty() || text.find('\0') != std::string::npos || !IsDecimalText(text.c_str())) return false;
  char* end = nullptr;
  const double v = strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return false;
  if (!std::isfinite(v) || v > 1e308 || v < -1e308) return false;
  if (out) *out = v;
  return true;
}

bool ParseInt64(const std::string& text, int64_t* out) {
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
  if (out) *out = static_cast<int64_t>(v);
  return true;
}
