// Settings text readers.
#include "collect/settings/settings_text.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

}  // namespace

std::string SettingGet(std::string_view text, std::string_view key, std::string_view def) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(";\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view k = TrimBlanks(entry.substr(0, eq));
    if (k.empty()) continue;
    if (k == key) return std::string(entry.substr(eq + 1));
  }
  return std::string(def);
}

std::string SettingGetTail(std::string_view text, std::string_view key, std::string_view def) {
  std::string needle(key);
  needle += '=';
  size_t from = 0;
  while (from <= text.size()) {
    size_t at = text.find(needle, from);
    if (at == std::string_view::npos) break;
    if (at == 0 || text[at - 1] == ';' || text[at - 1] == '\n') return std::string(text.substr(at + needle.size()));
    from = at + 1;
  }
  return std::string(def);
}

int32_t SettingGetInt(std::string_view text, std::string_view key, int32_t def) {
  std::string v = SettingGet(text, key, "");
  std::string_view s = SkipBlanks(v);
  if (s.empty()) return def;
  bool negative = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  int64_t value = 0;
  bool digit = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    digit = true;
    if (value <= static_cast<int64_t>(INT32_MAX) + 1) value = value * 10 + (s[i] - '0');
  }
  if (!digit) return def;
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double SettingGetDouble(std::string_view text, std::string_view key, double def) {
  std::string v = SettingGet(text, key, "");
  std::string s(SkipBlanks(v));
  if (s.empty()) return def;
  char* end = nullptr;
  errno = 0;
  double d = strtod(s.c_str(), &end);
  if (end == s.c_str()) return def;
  if (std::isnan(d) || d > 1e308 || d < -1e308) return def;
  return d;
}

bool SettingValueIsSafe(std::string_view value) { return value.find_first_of(";\r\n") == std::string_view::npos; }
