// Byte-budget cuts of UTF-8 text on character boundaries.
#include "service/text/utf8_cut.h"

size_t Utf8CutLength(std::string_view text, size_t max) {
  if (max >= text.size()) return text.size();
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::string CutUtf8(std::string_view text, size_t max) {
  return std::string(text.substr(0, Utf8CutLength(text, max)));
}
