// Flat JSON object readers and writers.
#include "collect/settings/flat_json.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position of the closing quote of a quoted run starting after pos
// (the byte after the opening quote), skipping backslash pairs; npos when
// unterminated.
size_t ClosingQuote(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    if (s[pos] == '\\') {
      pos += 2;
      continue;
    }
    if (s[pos] == '"') return pos;
    ++pos;
  }
  return std::string_view::npos;
}

}  // namespace

std::string JsonFieldGet(std::string_view json, std::string_view key, std::string_view def) {
  if (json.empty() || key.empty()) return std::string(def);
  std::string needle = "\"";
  needle += key;
  needle += '"';
  size_t from = 0;
  for (;;) {
    size_t at = json.find(needle, from);
    if (at == std::string_view::npos) return std::string(def);
    size_t p = at + needle.size();
    while (p < json.size() && IsBlank(json[p])) ++p;
    if (p >= json.size() || json[p] != ':') {
      from = at + needle.size();
      continue;
    }
    ++p;
    while (p < json.size() && IsBlank(json[p])) ++p;
    if (p >= json.size()) return std::string(def);
    if (json[p] == '"') {
      std::string out;
      for (++p; p < json.size() && json[p] != '"'; ++p) {
        if (json[p] == '\\') {
          if (++p >= json.size()) break;
        }
        out += json[p];
      }
      return out;
    }
    size_t end = p;
    while (end < json.size() && json[end] != ',' && json[end] != '}' && !IsBlank(json[end])) ++end;
    if (end == p) return std::string(def);
    return std::string(json.substr(p, end - p));
  }
}

bool JsonParseFlatObject(std::string_view json, FlatJsonPairs* pairs) {
  size_t p = 0;
  while (p < json.size() && IsSpace(json[p])) ++p;
  if (p >= json.size()) return true;
  if (json[p] != '{') return false;
  ++p;
  for (;;) {
    while (p < json.size() && (IsSpace(json[p]) || json[p] == ',')) ++p;
    if (p >= json.size()) return false;
    if (json[p] == '}') return true;
    if (json[p] != '"') return false;
    size_t close = ClosingQuote(json, p + 1);
    if (close == std::string_view::npos) return false;
    std::string key(json.substr(p + 1, close - p - 1));
    p = close + 1;
    while (p < json.size() && IsBlank(json[p])) ++p;
    if (p >= json.size() || json[p] != ':') return false;
    ++p;
    while (p < json.size() && IsBlank(json[p])) ++p;
    if (p >= json.size()) return false;
    std::string value;
    if (json[p] == '"') {
      size_t vclose = ClosingQuote(json, p + 1);
      if (vclose == std::string_view::npos) return false;
      value.assign(json.substr(p, vclose - p + 1));
      p = vclose + 1;
    } else {
      size_t end = p;
      while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
      std::string_view raw = json.substr(p, end - p);
      while (!raw.empty() && IsBlank(raw.back())) raw.remove_suffix(1);
      value.assign(raw);
      p = end;
    }
    if (pairs) pairs->emplace_back(std::move(key), std::move(value));
  }
}

std::string JsonSetFieldText(std::string_view json, std::string_view key, std::string_view value) {
  FlatJsonPairs pairs;
  if (!JsonParseFlatObject(json, &pairs)) pairs.clear();
  std::string encoded;
  if (!value.empty()) {
    encoded = "\"";
    for (char c : value) {
      if (c == '"' || c == '\\') encoded += '\\';
      encoded += c;
    }
    encoded += '"';
  }
  FlatJsonPairs out;
  bool seen = false;
  for (auto& pr : pairs) {
    if (pr.first == key) {
      if (!seen && !value.empty()) out.emplace_back(pr.first, encoded);
      seen = true;
      continue;
    }
    out.push_back(std::move(pr));
  }
  if (!seen && !value.empty()) out.emplace_back(std::string(key), encoded);
  if (out.empty()) return std::string();
  std::string text = "{";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) text += ',';
    text += '"';
    text += out[i].first;
    text += "\":";
    text += out[i].second;
  }
  text += '}';
  return text;
}

bool JsonSetField(std::string_view json, std::string_view key, std::string_view value, std::string* out) {
  if (!out) return false;
  FlatJsonPairs scratch;
  if (!JsonParseFlatObject(json, &scratch)) return false;
  *out = JsonSetFieldText(json, key, value);
  return true;
}
