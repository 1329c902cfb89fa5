// Lengths and cuts of UTF-8 texts counted in UTF-16 units.
#include "service/text/utf16_units.h"

namespace {

// Length in bytes and UTF-16 units of the sequence at text[i].
void SequenceAt(std::string_view text, size_t i, size_t* bytes, size_t* units) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t need = 0;
  if (lead < 0x80) need = 1;
  else if ((lead & 0xE0) == 0xC0) need = 2;
  else if ((lead & 0xF0) == 0xE0) need = 3;
  else if ((lead & 0xF8) == 0xF0) need = 4;
  bool valid = need > 0 && i + need <= text.size();
  for (size_t k = 1; valid && k < need; ++k)
    valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
  if (!valid) {
    *bytes = 1;
    *units = 1;
    return;
  }
  *bytes = need;
  *units = need == 4 ? 2 : 1;
}

}  // namespace

size_t Utf16Length(std::string_view text) {
  size_t total = 0;
  for (size_t i = 0; i < text.size();) {
    size_t bytes = 0, units = 0;
    SequenceAt(text, i, &bytes, &units);
    total += units;
    i += bytes;
  }
  return total;
}

std::string ClipUtf16Units(std::string_view text, size_t limit) {
  size_t total = 0, i = 0;
  while (i < text.size()) {
    size_t bytes = 0, units = 0;
    SequenceAt(text, i, &bytes, &units);
    if (total + units > limit) break;
    total += units;
    i += bytes;
  }
  return std::string(text.substr(0, i));
}
