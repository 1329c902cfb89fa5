// Cutting UTF-8 texts to a UTF-16 unit budget.
#include "alerts/incidents/text_units.h"

namespace {

// Bytes of the character starting at i: 1 for anything that is not a
// complete, well-led sequence.
size_t CharBytes(const std::string& s, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  size_t n = 1;
  if ((lead & 0xE0) == 0xC0)
    n = 2;
  else if ((lead & 0xF0) == 0xE0)
    n = 3;
  else if ((lead & 0xF8) == 0xF0)
    n = 4;
  if (n == 1 || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    if (c < 0x80 || c > 0xBF) return 1;
  }
  return n;
}

}  // namespace

bool TruncateUtf8ToUnits(std::string* text, size_t units) {
  if (!text) return false;
  size_t used = 0;
  size_t i = 0;
  while (i < text->size()) {
    const size_t bytes = CharBytes(*text, i);
    const size_t cost = bytes == 4 ? 2 : 1;
    if (used + cost > units) {
      text->resize(i);
      return true;
    }
    used += cost;
    i += bytes;
  }
  return false;
}

std::string CutUtf8Bytes(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}
