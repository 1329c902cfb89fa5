// IsUsableAddressText and CanonicalFlowAddress over inet_pton and inet_ntop.
#include "pages/flows/flow_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

bool AddressCharacters(const std::string& text) {
  if (text.empty() || text.size() > 45) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '.' && c != ':') return false;
  }
  return true;
}

bool AllZero(const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

bool IsUsableAddressText(const std::string& text) {
  if (!AddressCharacters(text)) return false;
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return !AllZero(bytes, 4);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return !AllZero(bytes, 16);
  return false;
}

std::string CanonicalFlowAddress(const std::string& text) {
  if (!IsUsableAddressText(text)) return std::string();
  unsigned char bytes[16];
  char printed[64] = {};
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    if (!inet_ntop(AF_INET, bytes, printed, sizeof printed)) return std::string();
  } else if (inet_pton(AF_INET6, text.c_str(), bytes) != 1 ||
             !inet_ntop(AF_INET6, bytes, printed, sizeof printed)) {
    return std::string();
  }
  std::string out = printed;
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
