// The discovery list helpers of discovery_settings.h: split, join, the
// stored-length check and the IPv4 scope normalising. Pure text functions,
// apart from the database rows, so the console's form checks and their fuzz
// target use them without a database.
#include <cstdio>
#include <cstdlib>

#include "storage/discovery_settings.h"
#include "storage/utf8_repair.h"

namespace {

bool IsSeparator(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';';
}

// 1 to maxDigits decimal digits with a value of at most maxValue.
bool ParseNumber(const std::string& s, size_t maxDigits, int maxValue) {
  if (s.empty() || s.size() > maxDigits) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v <= maxValue;
}

}  // namespace

std::vector<std::string> SplitSettingList(const std::string& text) {
  std::vector<std::string> items;
  std::string current;
  for (char c : text) {
    if (IsSeparator(c)) {
      if (!current.empty()) items.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) items.push_back(current);
  return items;
}

std::string JoinWithSpaces(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out;
}

bool SettingListFitsLimit(const std::vector<std::string>& items) {
  const std::string joined = JoinWithSpaces(items);
  const auto* p = reinterpret_cast<const unsigned char*>(joined.data());
  const int32_t len = static_cast<int32_t>(joined.size());
  int64_t units = 0;
  for (int32_t i = 0; i < len;) {
    int32_t n = 0;
    if (utf8_check_sequence(p + i, len - i, &n)) {
      units += n == 4 ? 2 : 1;
      i += n;
    } else {
      units += 1;
      i += 1;
    }
  }
  return units <= 2048;
}

bool NormalizeScopeCidr(const std::string& text, std::string* out) {
  if (text.empty() || text.size() > 64) return false;
  std::string address = text;
  int prefix = 32;
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    address = text.substr(0, slash);
    const std::string p = text.substr(slash + 1);
    if (!ParseNumber(p, 2, 32)) return false;
    prefix = atoi(p.c_str());
  }
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = address.find('.', start);
    const bool last = part == 3;
    if (!last && dot == std::string::npos) return false;
    const std::string piece = last ? address.substr(start) : address.substr(start, dot - start);
    if (!ParseNumber(piece, 3, 255)) return false;
    start = dot + 1;
  }
  if (out) {
    char buf[80];
    snprintf(buf, sizeof buf, "%s/%d", address.c_str(), prefix);
    *out = buf;
  }
  return true;
}
