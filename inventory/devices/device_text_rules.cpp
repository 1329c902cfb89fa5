// Length, cut and collapse rules of device texts.
#include "inventory/devices/device_text_rules.h"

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
