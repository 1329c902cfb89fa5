// The first number of a command's output.
#include "collect/settings/first_number.h"

#include <charconv>

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool FirstNumberInText(const std::string& text, double* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* p = begin; p < end; ++p) {
    const bool next = p + 1 < end && Digit(p[1]);
    if (!(Digit(*p) || ((*p == '+' || *p == '-' || *p == '.') && next))) continue;
    // from_chars takes no '+'; a '-' and a leading '.' it reads itself.
    const char* from = *p == '+' ? p + 1 : p;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(from, end, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) return false;
    if (ptr != from && ec == std::errc()) {
      if (value) *value = v;
      return true;
    }
  }
  return false;
}
