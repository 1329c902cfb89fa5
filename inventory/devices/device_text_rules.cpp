// Length, cut and collapse rules of device texts.
#include "inventory/devices/device_text_rules.h"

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

std::string CollapseWhitespace(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(ch);
  }
  return out;
}

std::string NameMaintainer(std::string_view guid) {
  if (guid.size() > 7 && guid.substr(0, 8) == "norvane-") return "Norvane";
  if (guid.size() > 4 && (guid.substr(0, 5) == "vmwh:" || guid.substr(0, 5) == "vmwv:")) return "vCenter";
  return std::string();
}

std::string SqlQuoteText(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}
