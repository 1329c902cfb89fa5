// The method names a probe announces. A small scan of the one array it
// needs, not a JSON reader: a probe's text is outside input, so any name that
// is not a plain token rejects the whole list. No database here.
#include <cstring>

#include "discovery/places/probe_places.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipBlanks(const std::string& s, size_t at) {
  while (at < s.size() && IsBlank(s[at])) ++at;
  return at;
}

}  // namespace

bool IsMethodToken(const char* text) {
  if (!text) return false;
  const size_t n = strlen(text);
  if (n < 1 || n > 32) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

int ParseCapabilityMethods(const std::string& text, std::set<std::string>* out) {
  if (out) out->clear();
  if (!out) return 0;
  const size_t key = text.find("\"methods\"");
  if (key == std::string::npos) return 0;
  size_t at = SkipBlanks(text, key + 9);
  if (at >= text.size() || text[at] != ':') return 0;
  at = SkipBlanks(text, at + 1);
  if (at >= text.size() || text[at] != '[') return 0;
  at = SkipBlanks(text, at + 1);
  if (at < text.size() && text[at] == ']') return 1;
  std::set<std::string> names;
  while (true) {
    if (at >= text.size() || text[at] != '"') return 0;
    const size_t close = text.find('"', at + 1);
    if (close == std::string::npos) return 0;
    const std::string name = text.substr(at + 1, close - at - 1);
    if (!IsMethodToken(name.c_str())) return 0;
    names.insert(name);
    at = SkipBlanks(text, close + 1);
    if (at >= text.size()) return 0;
    if (text[at] == ']') break;
    if (text[at] != ',') return 0;
    at = SkipBlanks(text, at + 1);
  }
  *out = std::move(names);
  return 1;
}
