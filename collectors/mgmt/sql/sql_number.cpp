// SqlTextNumber: strtod in the C locale with an end check and a finiteness
// check.
#include "collectors/mgmt/sql/sql_number.h"

#include <clocale>
#include <cmath>
#include <cstdlib>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool SqlTextNumber(const std::string& text, double* value, std::string* why) {
  why->clear();
  static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  const char* start = text.c_str();
  char* end = nullptr;
  const double v = c_locale ? strtod_l(start, &end, c_locale) : std::strtod(start, &end);
  if (end == start) return false;
  const char* last = text.c_str() + text.size();
  while (end < last && IsSpace(*end)) ++end;
  if (end != last) {
    *why = "The statement's first column held a number followed by other text, not a number alone.";
    return false;
  }
  if (!std::isfinite(v)) {
    *why = "The statement's first column held NaN or an infinity (or a number too large to keep), not a finite number.";
    return false;
  }
  *value = v;
  return true;
}
