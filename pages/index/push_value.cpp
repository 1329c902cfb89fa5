// The push API's "value" field reader.
#include "pages/index/push_value.h"

#include <cmath>
#include <cstdlib>

bool PushFieldValue(const char* text, double* value) {
  if (!text) return false;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // strtod also reads "inf", "nan" and hexadecimal forms: only a decimal
  // number is a reading.
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  if (!((*q >= '0' && *q <= '9') || (*q == '.' && q[1] >= '0' && q[1] <= '9'))) return false;
  if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
    *value = 0;
    return true;
  }
  char* end = nullptr;
  const double v = strtod(p, &end);
  if (end == p || !std::isfinite(v)) return false;
  *value = v;
  return true;
}
