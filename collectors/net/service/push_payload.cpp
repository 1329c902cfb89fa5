// ParsePushPayload: a deliberately small reader (no document tree, objects
// do not nest) of bodies from outside, bounded by the texts it finds; it
// never fails loudly. Pure: no database, no shared state (the token lookup
// is push_token.cpp).
#include "collectors/net/service/push_payload.h"

#include <cstdlib>

#include "collect/settings/settings_text.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The position just after the first ':' that follows the quoted key, or npos.
size_t AfterKeyColon(const std::string& text, const char* key) {
  const std::string quoted = std::string("\"") + key + "\"";
  const size_t at = text.find(quoted);
  if (at == std::string::npos) return std::string::npos;
  const size_t colon = text.find(':', at + quoted.size());
  return colon == std::string::npos ? std::string::npos : colon + 1;
}

// The quoted text after the key's colon; a backslash makes the next
// character literal. Empty when the key, colon or quote is missing.
std::string PushFieldText(const std::string& text, const char* key) {
  const size_t from = AfterKeyColon(text, key);
  if (from == std::string::npos) return "";
  const size_t quote = text.find('"', from);
  if (quote == std::string::npos) return "";
  std::string out;
  for (size_t i = quote + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 < text.size()) out.push_back(text[++i]);
      continue;
    }
    if (c == '"') break;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool ParsePushObject(const std::string& object, nv_reading_t* reading) {
  const size_t from = AfterKeyColon(object, "value");
  if (from == std::string::npos) return false;
  size_t at = from;
  while (at < object.size() && IsSpace(object[at])) ++at;
  if (at >= object.size()) return false;
  // strtod needs a terminated text: copy the bounded rest of the object.
  const std::string rest = object.substr(at);
  char* end = nullptr;
  const double v = strtod(rest.c_str(), &end);
  if (end == rest.c_str()) return false;
  nv_reading_t r;
  r.value = v;
  r.instance = PushFieldText(object, "instance");
  r.label = PushFieldText(object, "label");
  if (r.label.empty()) r.label = r.instance;
  if (reading) *reading = std::move(r);
  return true;
}

bool ParsePushPayload(const std::string& body, std::vector<nv_reading_t>* out) {
  if (!out) return false;
  out->clear();
  size_t start = 0;
  while (start < body.size() && IsSpace(body[start])) ++start;
  if (start >= body.size()) return false;
  nv_reading_t r;
  if (body[start] == '{') {
    if (ParsePushObject(body, &r)) out->push_back(r);
  } else if (body[start] == '[') {
    size_t at = start;
    for (;;) {
      const size_t open = body.find('{', at);
      if (open == std::string::npos) break;
      const size_t close = body.find('}', open);
      if (close == std::string::npos) break;
      if (ParsePushObject(body.substr(open, close - open + 1), &r)) out->push_back(r);
      at = close + 1;
    }
  } else {
    const std::string value = SettingGet(body, "value", "");
    if (!value.empty()) {
      char* end = nullptr;
      const double v = strtod(value.c_str(), &end);
      if (end != value.c_str()) {
        r.value = v;
        r.instance = SettingGet(body, "instance", "");
        r.label = SettingGet(body, "label", r.instance);
        out->push_back(r);
      }
    }
  }
  return !out->empty();
}
