// The shape of a device address.
#include "service/net/address_text.h"

#include <arpa/inet.h>

#include <cctype>

namespace {

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

bool IsLabelByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

}  // namespace

bool IsDeviceAddressText(const std::string& text, std::string* why) {
  if (text.empty()) return Fail(why, "it is empty");
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return true;
  std::string bare = text;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (bare.find(':') != std::string::npos) {
    const size_t zone = bare.find('%');
    const std::string address = bare.substr(0, zone);
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return Fail(why, "it holds a ':' but is no IPv6 address");
    if (zone != std::string::npos) {
      const std::string name = bare.substr(zone + 1);
      if (name.empty()) return Fail(why, "its zone after '%' is empty");
      for (char c : name)
        if (!IsLabelByte(c) && c != '.') return Fail(why, "its zone after '%' is no interface name");
    }
    return true;
  }
  std::string name = text;
  if (name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > 253) return Fail(why, "a host name has 1 to 253 characters");
  size_t start = 0;
  bool lastNumeric = true;
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    const std::string label = name.substr(start, end - start);
    if (label.empty()) return Fail(why, "a host name has no empty part between dots");
    if (label.size() > 63) return Fail(why, "each part of a host name has at most 63 characters");
    lastNumeric = true;
    for (char c : label) {
      if (!IsLabelByte(c))
        return Fail(why, "a host name holds only letters, digits, '-', '_' and dots (no blanks or other signs)");
      if (!std::isdigit(static_cast<unsigned char>(c))) lastNumeric = false;
    }
    if (label.front() == '-' || label.back() == '-') return Fail(why, "no part of a host name begins or ends with '-'");
    start = end + 1;
  }
  // A name whose last part is a number is an address written wrong: no
  // resolver looks it up as a name.
  if (lastNumeric) return Fail(why, "it is no IPv4 address: four numbers from 0 to 255, joined by dots");
  return true;
}
