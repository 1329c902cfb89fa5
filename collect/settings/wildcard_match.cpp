// Case-insensitive '*' matching. A '*' in the pattern is always a wildcard,
// also against a '*' in the text (it then matches it as part of its run).
#include "collect/settings/wildcard_match.h"

namespace {
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool WildcardMatchNoCase(std::string_view pattern, std::string_view text) {
  size_t i = 0, j = 0;
  size_t star = std::string_view::npos, m = 0;
  while (j < text.size()) {
    if (i < pattern.size() && pattern[i] == '*') {
      star = i++;
      m = j;
    } else if (i < pattern.size() && Lower(pattern[i]) == Lower(text[j])) {
      ++i;
      ++j;
    } else if (star != std::string_view::npos) {
      j = ++m;
      i = star + 1;
    } else {
      return false;
    }
  }
  while (i < pattern.size() && pattern[i] == '*') ++i;
  return i == pattern.size();
}
