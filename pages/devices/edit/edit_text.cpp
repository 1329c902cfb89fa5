// The pure texts of the inventory editing APIs: CIDR check, subnet field
// split, manual-add guids.
#include <atomic>
#include <cstdio>

#include "inventory/devices/group_rules.h"
#include "pages/devices/edit/inventory_edit_api.h"

namespace {

// Four dot-separated runs of one to three ASCII digits and nothing else:
// the text ParseIPv4 then reads (its scanner alone lets signs, blanks and
// trailing text through).
bool DottedQuadShape(std::string_view text) {
  int parts = 0;
  size_t run = 0;
  for (char c : text) {
    if (c == '.') {
      if (run == 0) return false;
      ++parts;
      run = 0;
    } else if (c >= '0' && c <= '9') {
      if (++run > 3) return false;
    } else {
      return false;
    }
  }
  return run > 0 && parts == 3;
}

}  // namespace

bool IsCidrText(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view bits = text.substr(slash + 1);
  if (bits.empty()) return false;
  long value = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 32) return false;
  }
  const std::string address(text.substr(0, slash));
  return DottedQuadShape(address) && ParseIPv4(address.c_str(), nullptr);
}

std::vector<std::string> SplitSubnetField(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

std::string NextManualDeviceGuid(int64_t now) {
  static std::atomic<uint32_t> counter{0};
  const uint32_t n = counter.fetch_add(1) + 1;
  char guid[64];
  snprintf(guid, sizeof guid, "manual-%lld-%u", static_cast<long long>(now), n);
  return guid;
}
