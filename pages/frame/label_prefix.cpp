// The label prefix of console texts.
#include "pages/frame/label_prefix.h"

std::string PrefixWithLabel(std::string_view label, std::string_view message) {
  if (label.empty()) return std::string(message);
  if (message.substr(0, label.size()) == label) {
    if (message.size() == label.size()) return std::string(message);
    const char next = message[label.size()];
    if (next == ' ' || next == ':') return std::string(message);
  }
  std::string out(label);
  out += ": ";
  out += message;
  return out;
}
