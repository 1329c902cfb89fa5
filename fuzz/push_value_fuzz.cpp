// Fuzz target: the push API's "value" field from arbitrary bytes. A text
// read as a reading gives a finite number that reads back the same from its
// own shortest exact form; a text whose first character after blanks and a
// sign is neither a digit nor a point before a digit is never a reading.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pages/index/push_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  double v = 0;
  const bool read = PushFieldValue(text.c_str(), &v);
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  const bool starts = digit(at) || (at < text.size() && text[at] == '.' && digit(at + 1));
  if (read && !starts) abort();
  if (!read) return 0;
  if (!std::isfinite(v)) abort();
  char again[64];
  snprintf(again, sizeof again, "%.17g", v);
  double w = 0;
  if (!PushFieldValue(again, &w) || w != v) abort();
  return 0;
}
