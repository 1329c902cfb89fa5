// The forgiving path reader over JSON text.
#include "protocols/http/json_reader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// atoi over [b, e): leading blanks, a sign, digits up to the first other byte.
long AtoiRange(const std::string& s, size_t b, size_t e) {
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r' || s[b] == '\v' || s[b] == '\f')) ++b;
  bool neg = false;
  if (b < e && (s[b] == '+' || s[b] == '-')) neg = s[b++] == '-';
  long v = 0;
  while (b < e && s[b] >= '0' && s[b] <= '9') {
    if (v < 100000000) v = v * 10 + (s[b] - '0');
    ++b;
  }
  return neg ? -v : v;
}

void AppendUtf8(unsigned cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool Hex4(const std::string& s, size_t at, unsigned* v) {
  if (at + 4 > s.size()) return false;
  unsigned r = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    r <<= 4;
    if (c >= '0' && c <= '9') r |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') r |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') r |= static_cast<unsigned>(c - 'A' + 10);
    else return false;
  }
  *v = r;
  return true;
}

}  // namespace

bool JsonNumberUsable(double v) { return !std::isnan(v) && v <= 1.7e308 && v >= -1.7e308; }

void JsonSkipSpaces(const char* text, int length, int* pos) {
  while (*pos >= 0 && *pos < length && IsSpace(text[*pos])) ++*pos;
}

bool JsonScanString(const char* text, int length, int* pos) {
  if (*pos < 0 || *pos >= length || text[*pos] != '"') return false;
  int i = *pos + 1;
  while (i < length) {
    if (text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == '"') {
      *pos = i + 1;
      return true;
    }
    ++i;
  }
  *pos = i;
  return false;
}

bool JsonReadString(const char* text, int length, int* pos, std::string* out) {
  if (*pos < 0 || *pos >= length || text[*pos] != '"') return false;
  int start = *pos;
  int p = start;
  if (!JsonScanString(text, length, &p)) {
    *pos = p;
    return false;
  }
  *pos = p;
  out->assign(text + start + 1, static_cast<size_t>(p - start - 2));
  return true;
}

bool JsonSkipValue(const char* text, int length, int* pos) {
  if (*pos < 0 || *pos >= length) return false;
  JsonSkipSpaces(text, length, pos);
  if (*pos >= length) return false;
  char c = text[*pos];
  if (c == '"') return JsonScanString(text, length, pos);
  if (c == '{' || c == '[') {
    char open = c, close = c == '{' ? '}' : ']';
    int depth = 0;
    while (*pos < length) {
      char b = text[*pos];
      if (b == '"') {
        if (!JsonScanString(text, length, pos)) return false;
        continue;
      }
      if (b == open) {
        ++depth;
      } else if (b == close) {
        if (depth == 1) {
          ++*pos;
          return true;
        }
        --depth;
      }
      ++*pos;
    }
    return false;
  }
  while (*pos < length) {
    char b = text[*pos];
    if (IsSpace(b) || b == ',' || b == ']' || b == '}') break;
    ++*pos;
  }
  return true;
}

bool JsonFindMember(const char* text, int length, int* pos, const std::string& key) {
  JsonSkipSpaces(text, length, pos);
  if (*pos < 0 || *pos >= length || text[*pos] != '{') return false;
  ++*pos;
  std::string name;
  for (;;) {
    if (*pos >= length) return false;
    JsonSkipSpaces(text, length, pos);
    if (*pos >= length || text[*pos] == '}') return false;
    if (!JsonReadString(text, length, pos, &name)) return false;
    JsonSkipSpaces(text, length, pos);
    if (*pos >= length || text[*pos] != ':') return false;
    ++*pos;
    JsonSkipSpaces(text, length, pos);
    if (name == key) return true;
    if (!JsonSkipValue(text, length, pos)) return false;
    JsonSkipSpaces(text, length, pos);
    if (*pos >= length || text[*pos] != ',') return false;
    ++*pos;
  }
}

bool JsonSeekPath(const char* text, int length, const std::string& path, int* pos) {
  size_t i = 0;
  while (i < path.size()) {
    char c = path[i];
    if (c == '.') {
      ++i;
      continue;
    }
    if (c == '[') {
      size_t close = path.find(']', i);
      if (close == std::string::npos) return false;
      long index = AtoiRange(path, i + 1, close);
      JsonSkipSpaces(text, length, pos);
      if (*pos < 0 || *pos >= length || text[*pos] != '[' || index < 0) return false;
      for (long k = 0;; ++k) {
        ++*pos;  // past '[' or ','
        JsonSkipSpaces(text, length, pos);
        if (*pos >= length || text[*pos] == ']') return false;
        if (k == index) break;
        if (!JsonSkipValue(text, length, pos)) return false;
        JsonSkipSpaces(text, length, pos);
        if (*pos >= length || text[*pos] != ',') return false;
      }
      i = close + 1;
      continue;
    }
    size_t end = path.find_first_of(".[", i);
    if (end == std::string::npos) end = path.size();
    if (!JsonFindMember(text, length, pos, path.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

bool JsonSeekPathFromStart(const char* text, int length, const std::string& path) {
  if (!text) return false;
  int pos = 0;
  return JsonSeekPath(text, length, path, &pos);
}

bool JsonGetNumber(const char* text, int length, const std::string& path, double* out) {
  if (!text || !out || path.empty()) return false;
  int pos = 0;
  if (!JsonSeekPath(text, length, path, &pos)) return false;
  JsonSkipSpaces(text, length, &pos);
  if (pos >= length) return false;
  if (length - pos >= 4 && std::memcmp(text + pos, "true", 4) == 0) {
    *out = 1;
    return true;
  }
  if (length - pos >= 5 && std::memcmp(text + pos, "false", 5) == 0) {
    *out = 0;
    return true;
  }
  char* end = nullptr;
  if (text[pos] == '"') {
    const char* start = text + pos + 1;
    double v = std::strtod(start, &end);
    if (end == start || end >= text + length || *end != '"') return false;
    *out = v;
    return true;
  }
  double v = std::strtod(text + pos, &end);
  if (end == text + pos) return false;
  *out = v;
  return true;
}

bool JsonGetString(const char* text, int length, const std::string& path, std::string* out) {
  if (!text || !out || path.empty()) return false;
  int pos = 0;
  if (!JsonSeekPath(text, length, path, &pos)) return false;
  JsonSkipSpaces(text, length, &pos);
  return JsonReadString(text, length, &pos, out);
}

bool JsonReadLabelledArray(const char* text, int length, const std::string& valuePath,
                           const std::string& labelPath, std::vector<nv_labelled_value_t>* out) {
  if (!text || !out || labelPath.empty()) return false;
  size_t star = valuePath.find("[*]");
  if (star == std::string::npos) return false;
  std::string prefix = valuePath.substr(0, star), suffix = valuePath.substr(star + 3);
  out->clear();
  std::set<std::string> seen;
  for (int i = 0; i < 512; ++i) {
    char index[24];
    std::snprintf(index, sizeof index, "[%d]", i);
    std::string base = prefix + index;
    std::string label;
    int pos = 0;
    bool haveLabel = false;
    if (JsonSeekPath(text, length, base + "." + labelPath, &pos)) {
      JsonSkipSpaces(text, length, &pos);
      haveLabel = JsonReadString(text, length, &pos, &label);
    }
    double value = 0;
    bool haveValue = JsonGetNumber(text, length, base + suffix, &value);
    if (!haveLabel && !haveValue) break;
    if (haveLabel && !label.empty() && haveValue && JsonNumberUsable(value) && seen.insert(label).second)
      out->push_back({label, value});
  }
  return !out->empty();
}

bool JsonArraySpans(const char* text, int length, const std::string& path, int max,
                    std::vector<nv_json_span_t>* out) {
  if (!text || !out) return false;
  out->clear();
  int pos = 0;
  if (!JsonSeekPath(text, length, path, &pos)) return false;
  JsonSkipSpaces(text, length, &pos);
  if (pos >= length || text[pos] != '[') return false;
  ++pos;
  while (static_cast<int>(out->size()) < max) {
    JsonSkipSpaces(text, length, &pos);
    if (pos >= length || text[pos] == ']') break;
    const int begin = pos;
    if (!JsonSkipValue(text, length, &pos) || pos <= begin) break;
    out->push_back({begin, pos - begin});
    JsonSkipSpaces(text, length, &pos);
    if (pos >= length || text[pos] != ',') break;
    ++pos;
  }
  return true;
}

bool JsonUnescapeString(const std::string& raw, std::string* out) {
  out->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= raw.size()) return false;
    switch (raw[i]) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/': out->push_back('/'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        unsigned cp = 0;
        if (!Hex4(raw, i + 1, &cp)) return false;
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned lo = 0;
          if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u' || !Hex4(raw, i + 3, &lo) ||
              lo < 0xDC00 || lo > 0xDFFF)
            return false;
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return false;
        }
        AppendUtf8(cp, out);
        break;
      }
      default: return false;
    }
  }
  return true;
}
