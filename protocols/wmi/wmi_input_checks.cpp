#include "protocols/wmi/wmi_input_checks.h"

#include <cmath>
#include <cstdlib>
#include <string>

bool IsSafeWqlText(std::string_view text, size_t maxChars) {
  if (text.empty() || text.size() > maxChars) return false;
  for (unsigned char c : text) {
    if (c == ';' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool IsFiniteNumberText(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  bool dot = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t expDigits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  // The grammar is plain decimal; what is left is whether it overflows.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && std::isfinite(value);
}
