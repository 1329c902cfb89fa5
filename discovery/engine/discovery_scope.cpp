// The discovery's scope texts: "a.b.c.d/n" and the hosts it stands for.
#include "discovery/engine/discovery_scope.h"

#include <algorithm>
#include <cstdio>

bool ReadDecimalDigits(const std::string& text, size_t* pos, size_t maxDigits, uint32_t* value) {
  size_t p = *pos;
  uint64_t v = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    if (p - *pos >= maxDigits) return false;
    v = v * 10 + static_cast<uint64_t>(text[p] - '0');
    ++p;
  }
  if (p == *pos) return false;
  *value = static_cast<uint32_t>(v);
  *pos = p;
  return true;
}

namespace {

// "a.b.c.d/n" with anything after n ignored.
bool ParseScope(const std::string& text, uint32_t* address, uint32_t* prefix) {
  size_t pos = 0;
  uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (!ReadDecimalDigits(text, &pos, 9, &value) || value > 255) return false;
    *address = (part == 0 ? 0 : *address << 8) | value;
    const char want = part < 3 ? '.' : '/';
    if (pos >= text.size() || text[pos] != want) return false;
    ++pos;
  }
  if (!ReadDecimalDigits(text, &pos, 9, prefix) || *prefix > 32) return false;
  return true;
}

std::string DottedText(uint32_t a) {
  char buf[16];
  snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return buf;
}

// The first and last host a sweep of the scope asks.
bool ScopeHosts(const std::string& scope, uint64_t* first, uint64_t* last) {
  uint32_t address = 0, prefix = 0;
  if (!ParseScope(scope, &address, &prefix)) return false;
  if (prefix == 0) {
    *first = 1;
    *last = 0xFFFFFFFEu;
  } else {
    const uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
    const uint32_t network = address & mask;
    const uint32_t broadcast = network | ~mask;
    *first = prefix <= 30 ? static_cast<uint64_t>(network) + 1 : network;
    *last = prefix <= 30 ? static_cast<uint64_t>(broadcast) - 1 : broadcast;
  }
  return true;
}

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

int64_t DiscoveryScopeHostCount(const std::string& scope) {
  uint64_t first = 0, last = 0;
  if (!ScopeHosts(scope, &first, &last)) return -1;
  return static_cast<int64_t>(last - first + 1);
}

std::string DiscoveryScopeCutText(const std::string& scope) {
  const int64_t n = DiscoveryScopeHostCount(scope);
  if (n <= kScopeTargetCap) return std::string();
  return "The range " + scope + " holds " + Grouped(static_cast<uint64_t>(n)) + " addresses, and a sweep takes " +
         Grouped(kScopeTargetCap) + " of one range at most (a /20): split it into ranges of that size or smaller.";
}

int ExpandDiscoveryScope(const std::string& scope, std::vector<std::string>* targets, int32_t cap, bool* cut) {
  uint64_t first = 0, last = 0;
  if (!targets || !ScopeHosts(scope, &first, &last)) return -1;
  const uint64_t size = last - first + 1;
  const uint64_t take = cap > 0 ? std::min<uint64_t>(size, static_cast<uint64_t>(cap)) : 0;
  if (cut && take < size) *cut = true;
  for (uint64_t i = 0; i < take; ++i) targets->push_back(DottedText(static_cast<uint32_t>(first + i)));
  return static_cast<int>(take);
}

bool IsDiscoveryScope(const std::string& scope) {
  uint32_t address = 0, prefix = 0;
  return ParseScope(scope, &address, &prefix);
}
