// OID keys, named-number texts and weight ranks of the MIB store.
#include "mibs/store/mib_oid_key.h"

#include <algorithm>
#include <cctype>
#include <numeric>

bool MibArcToKey(const char* arc, size_t length, std::string* key) {
  if (!arc || length == 0 || length > 20) return false;
  if (length > 1 && arc[0] == '0') return false;
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned d = static_cast<unsigned char>(arc[i]) - static_cast<unsigned>('0');
    if (d > 9) return false;
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  unsigned char groups[10];
  int n = 0;
  do {
    groups[n++] = static_cast<unsigned char>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  for (int i = n - 1; i >= 0; --i) key->push_back(static_cast<char>(i > 0 ? groups[i] | 0x80 : groups[i]));
  return true;
}

bool MibOidTextToKey(std::string_view text, std::string* key) {
  key->clear();
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const size_t end = dot == std::string_view::npos ? text.size() : dot;
    if (!MibArcToKey(text.data() + start, end - start, key)) {
      key->clear();
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string MibOidKeyToText(const void* key, size_t length) {
  std::string out;
  if (!key || length == 0) return out;
  const unsigned char* b = static_cast<const unsigned char*>(key);
  uint64_t v = 0;
  int groupBytes = 0;
  bool first = true;
  for (size_t i = 0; i < length; ++i) {
    if (groupBytes == 0 && b[i] == 0x80) return std::string();
    if (++groupBytes > 10) return std::string();
    if (groupBytes == 10 && (v >> 57) != 0) return std::string();  // would not fit 64 bits
    v = (v << 7) | (b[i] & 0x7F);
    if ((b[i] & 0x80) == 0) {
      if (!first) out.push_back('.');
      out += std::to_string(v);
      first = false;
      v = 0;
      groupBytes = 0;
    }
  }
  if (groupBytes != 0) return std::string();
  return out;
}

std::string MibFormatEnum(std::string_view enums, int64_t value) {
  size_t start = 0;
  while (start <= enums.size()) {
    size_t end = enums.find(';', start);
    if (end == std::string_view::npos) end = enums.size();
    const std::string_view item = enums.substr(start, end - start);
    const size_t eq = item.find('=');
    if (!item.empty() && eq != std::string_view::npos) {
      // A signed decimal: leading white space and a sign, up to the first
      // other character.
      size_t i = 0;
      while (i < eq && std::isspace(static_cast<unsigned char>(item[i]))) ++i;
      bool negative = false;
      if (i < eq && (item[i] == '+' || item[i] == '-')) negative = item[i++] == '-';
      uint64_t v = 0;
      bool any = false;
      for (; i < eq && std::isdigit(static_cast<unsigned char>(item[i])); ++i) {
        v = v * 10 + static_cast<uint64_t>(item[i] - '0');
        any = true;
      }
      const int64_t read = any ? static_cast<int64_t>(negative ? 0 - v : v) : 0;
      if (read == value)
        return std::string(item.substr(eq + 1)) + "(" + std::to_string(static_cast<long long>(value)) + ")";
    }
    if (end == enums.size()) break;
    start = end + 1;
  }
  return std::string();
}

void RankByWeight(const std::vector<MibWeightedRecord>& records, std::vector<int32_t>* ranks) {
  std::vector<size_t> perm(records.size());
  std::iota(perm.begin(), perm.end(), 0);
  std::sort(perm.begin(), perm.end(), [&](size_t a, size_t b) {
    if (records[a].weight != records[b].weight) return records[a].weight > records[b].weight;
    return records[a].sequence < records[b].sequence;
  });
  ranks->assign(records.size(), 0);
  for (size_t i = 0; i < perm.size(); ++i) (*ranks)[perm[i]] = static_cast<int32_t>(i);
}
