// Prometheus text exposition reading.
#include "protocols/http/apps/prom_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

bool NameByte(char c, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || (colon && c == ':');
}

bool ParseValue(std::string_view v, double* out) {
  if (EqualsNoCase(v, "nan")) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (EqualsNoCase(v, "+inf") || EqualsNoCase(v, "inf")) {
    *out = std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualsNoCase(v, "-inf")) {
    *out = -std::numeric_limits<double>::infinity();
    return true;
  }
  char small[64];
  std::string big;
  const char* p;
  if (v.size() < sizeof small) {
    v.copy(small, v.size());
    small[v.size()] = '\0';
    p = small;
  } else {
    big.assign(v);
    p = big.c_str();
  }
  char* end = nullptr;
  *out = std::strtod(p, &end);
  return end == p + v.size() && !v.empty();
}

// One line (CR removed): false when it is no series line. With want, a line
// of another name is passed over before its labels are read.
bool ParseLine(std::string_view line, const std::string* want, PromSample* s) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] == '#') return false;
  size_t start = i;
  while (i < line.size() && NameByte(line[i], true)) ++i;
  if (i == start) return false;
  std::string_view name = line.substr(start, i - start);
  if (want && name != *want) return false;
  s->labels.clear();
  if (i < line.size() && line[i] == '{' && !ParsePromLabels(line, &i, &s->labels)) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t v = i;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  if (i == v) return false;
  if (!ParseValue(line.substr(v, i - v), &s->value)) return false;
  s->name.assign(name);
  return true;
}

// Calls fn on every line, LF-separated, a trailing CR removed.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    start = lf + 1;
  }
}

bool Matches(const PromSample& s, const std::string& metric, const PromLabelFilter& filter) {
  if (s.name != metric) return false;
  for (const auto& [k, v] : filter) {
    auto it = s.labels.find(k);
    if (it == s.labels.end() || it->second != v) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ParsePromLabels(std::string_view line, size_t* pos, std::map<std::string, std::string>* labels) {
  size_t i = *pos + 1;
  const size_t n = line.size();
  for (;;) {
    if (i >= n) return false;
    if (line[i] == '}') break;
    while (i < n && (line[i] == ' ' || line[i] == ',')) ++i;
    if (i >= n) return false;
    if (line[i] == '}') break;
    size_t start = i;
    while (i < n && NameByte(line[i], false)) ++i;
    if (i == start) return false;
    std::string name(line.substr(start, i - start));
    while (i < n && line[i] == ' ') ++i;
    if (i >= n || line[i] != '=') return false;
    ++i;
    while (i < n && line[i] == ' ') ++i;
    if (i >= n || line[i] != '"') return false;
    ++i;
    std::string value;
    bool closed = false;
    while (i < n) {
      char c = line[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\') {
        if (i >= n) break;
        char e = line[i++];
        value += e == 'n' ? '\n' : e;
      } else {
        value += c;
      }
    }
    if (!closed) return false;
    (*labels)[name] = std::move(value);
  }
  *pos = i + 1;
  return true;
}

size_t ParsePromText(std::string_view text, std::vector<PromSample>* out) {
  out->clear();
  PromSample s;
  ForEachLine(text, [&](std::string_view line) {
    if (ParseLine(line, nullptr, &s)) out->push_back(s);
  });
  return out->size();
}

PromLabelFilter ParseLabelFilter(const std::string& text) {
  PromLabelFilter filter;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t eq = part.find('=');
    if (eq != std::string::npos) {
      std::string name = Trim(part.substr(0, eq));
      if (!name.empty()) filter[name] = part.substr(eq + 1);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return filter;
}

bool SelectUniqueSample(const std::vector<PromSample>& samples, const std::string& metric,
                        const PromLabelFilter& filter, double* value) {
  int found = 0;
  double v = 0;
  for (const PromSample& s : samples) {
    if (!Matches(s, metric, filter)) continue;
    if (++found > 1) return false;
    v = s.value;
  }
  if (found != 1) return false;
  *value = v;
  return true;
}

bool SelectUniqueSampleInText(std::string_view text, const std::string& metric, const PromLabelFilter& filter,
                              double* value) {
  int found = 0;
  double v = 0;
  PromSample s;
  ForEachLine(text, [&](std::string_view line) {
    if (found > 1 || !ParseLine(line, &metric, &s) || !Matches(s, metric, filter)) return;
    ++found;
    v = s.value;
  });
  if (found != 1) return false;
  *value = v;
  return true;
}
