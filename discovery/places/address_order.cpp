// The address order of lists.
#include "discovery/places/address_order.h"

#include <cstdint>

namespace {

// The value of a dotted IPv4 text, or -1 for any other text.
int64_t DottedValue(const std::string& text) {
  int64_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    int digits = 0;
    int part = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      part = part * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits < 1 || digits > 3 || part > 255) return -1;
    value = value * 256 + part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return -1;
      ++i;
    }
  }
  return i == text.size() ? value : -1;
}

}  // namespace

bool AddressOrderLess(const std::string& a, const std::string& b) {
  const int64_t va = DottedValue(a);
  const int64_t vb = DottedValue(b);
  if ((va >= 0) != (vb >= 0)) return va >= 0;
  if (va >= 0 && va != vb) return va < vb;
  return a < b;
}
