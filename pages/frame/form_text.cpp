// The text side of the form readers: the "too_long" answer, decimal
// numbers and id lists. No request and no database, so the fuzz target
// builds from this file alone.
#include <limits>
#include <unordered_set>

#include "pages/frame/form_read.h"
#include "service/text/json_text.h"

std::string TooLongMessage(std::string_view label, long long maximum) {
  const std::string_view what = label.empty() ? std::string_view("value") : label;
  return "The " + std::string(what) + " is too long (" + std::to_string(maximum) + " characters at most).";
}

std::string TooLongJson(std::string_view label, long long maximum) {
  const std::string_view what = label.empty() ? std::string_view("value") : label;
  std::string out = "{\"ok\":false,\"error\":\"too_long\",\"field\":\"";
  JsonEscapeAppend(&out, what);
  out += "\",\"message\":\"";
  JsonEscapeAppend(&out, TooLongMessage(what, maximum));
  out += "\"}";
  return out;
}

int64_t ParseDecimalInt64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a negative number so that the int64 minimum fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) {
      value = kMin;
      continue;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

std::vector<int64_t> ParseIdList(std::string_view text) {
  std::vector<int64_t> ids;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const int64_t id = ParseDecimalInt64(text.substr(start, comma - start));
    if (id > 0) ids.push_back(id);
    start = comma + 1;
  }
  return ids;
}

std::vector<int64_t> UniqueIds(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  std::unordered_set<int64_t> taken;
  out.reserve(ids.size());
  for (int64_t id : ids) {
    if (taken.insert(id).second) out.push_back(id);
  }
  return out;
}

namespace {

bool IsDecimalBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

int ParseUnsignedDecimal(std::string_view text, int64_t* value, size_t* digitsAt, size_t* digitCount) {
  if (value) *value = 0;
  if (digitsAt) *digitsAt = 0;
  if (digitCount) *digitCount = 0;
  size_t i = 0;
  while (i < text.size() && IsDecimalBlank(text[i])) ++i;
  if (i == text.size()) return 0;
  const size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const size_t end = i;
  while (i < text.size() && IsDecimalBlank(text[i])) ++i;
  if (end == start || i != text.size()) return -1;
  size_t kept = start;
  while (kept + 1 < end && text[kept] == '0') ++kept;
  int64_t v = 0;
  for (size_t k = kept; k < end && v < kUnsignedDecimalCap; ++k) {
    v = v * 10 + (text[k] - '0');
    if (v > kUnsignedDecimalCap) v = kUnsignedDecimalCap;
  }
  if (value) *value = v;
  if (digitsAt) *digitsAt = kept;
  if (digitCount) *digitCount = end - kept;
  return 1;
}
