// The named-number scanner over text answers.
#include "protocols/http/text_metric_scanner.h"

#include <cctype>
#include <cstdlib>
#include <set>

namespace {

// Calls fn(line) for each line that is not ignored; fn returns false to stop.
template <typename Fn>
void ForEachLine(const char* text, int length, Fn fn) {
  int i = 0;
  while (i < length) {
    int start = i;
    while (i < length && text[i] != '\n') ++i;
    int end = i;
    ++i;
    int b = start;
    while (b < end && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r')) ++b;
    if (b >= end || text[b] == '#') continue;
    if (!fn(std::string(text + b, static_cast<size_t>(end - b)))) return;
  }
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ':' || c == '=' || c == '>'; }

// Index just past the label block that begins at open ('{'); npos when the
// line ends inside it.
size_t LabelBlockEnd(const std::string& line, size_t open) {
  bool quoted = false;
  for (size_t i = open + 1; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '}') {
      return i + 1;
    }
  }
  return std::string::npos;
}

bool WholeWordAt(const std::string& line, size_t at, size_t n) {
  if (at > 0 && IsWordChar(static_cast<unsigned char>(line[at - 1]))) return false;
  if (at + n < line.size() && IsWordChar(static_cast<unsigned char>(line[at + n]))) return false;
  return true;
}

// Converts the number after separators from index at; false when none.
bool NumberAfter(const std::string& line, size_t at, double* v, bool* converted) {
  while (at < line.size() && IsSeparator(line[at])) ++at;
  *converted = false;
  if (at >= line.size()) return false;
  const char* start = line.c_str() + at;
  char* end = nullptr;
  *v = std::strtod(start, &end);
  *converted = end != start;
  return *converted;
}

}  // namespace

bool IsWordChar(unsigned char byte) { return std::isalnum(byte) || byte == '_'; }

bool FindMetricInText(const char* text, int length, const std::string& name, const std::string& filter,
                      double* out) {
  if (!text || !out || name.empty()) return false;
  bool result = false;
  bool decided = false;
  ForEachLine(text, length, [&](const std::string& line) {
    if (!filter.empty() && line.find(filter) == std::string::npos) return true;
    for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
      size_t after = at + name.size();
      if (!WholeWordAt(line, at, name.size()) || after >= line.size()) continue;
      if (line[after] == '{') {
        after = LabelBlockEnd(line, after);
        if (after == std::string::npos) continue;
      }
      double v = 0;
      bool converted = false;
      if (!NumberAfter(line, after, &v, &converted)) continue;
      decided = true;
      result = JsonNumberUsable(v);
      if (result) *out = v;
      return false;
    }
    return true;
  });
  return decided && result;
}

bool FindLabelValue(const std::string& labels, const std::string& key, std::string* out) {
  if (key.empty()) return false;
  for (size_t k = labels.find(key); k != std::string::npos; k = labels.find(key, k + 1)) {
    if (k > 0 && labels[k - 1] != '{' && labels[k - 1] != ',' && labels[k - 1] != ' ') continue;
    size_t i = k + key.size();
    while (i < labels.size() && labels[i] == ' ') ++i;
    if (i >= labels.size() || labels[i] != '=') continue;
    ++i;
    while (i < labels.size() && labels[i] == ' ') ++i;
    if (i >= labels.size() || labels[i] != '"') continue;
    ++i;
    std::string v;
    while (i < labels.size()) {
      char c = labels[i];
      if (c == '"') {
        if (out) *out = v;
        return true;
      }
      if (c == '\\' && i + 1 < labels.size()) {
        v.push_back(labels[i + 1] == 'n' ? '\n' : labels[i + 1]);
        i += 2;
        continue;
      }
      v.push_back(c);
      ++i;
    }
    return false;
  }
  return false;
}

bool FindMetricSeriesInText(const char* text, int length, const std::string& name, const std::string& filter,
                            const std::string& labelKey, std::vector<nv_labelled_value_t>* out) {
  if (!text || !out || name.empty() || labelKey.empty()) return false;
  out->clear();
  std::set<std::string> seen;
  ForEachLine(text, length, [&](const std::string& line) {
    if (!filter.empty() && line.find(filter) == std::string::npos) return true;
    size_t at = line.find(name);
    while (at != std::string::npos && !WholeWordAt(line, at, name.size())) at = line.find(name, at + 1);
    if (at == std::string::npos) return true;
    size_t open = at + name.size();
    if (open >= line.size() || line[open] != '{') return true;
    size_t end = LabelBlockEnd(line, open);
    if (end == std::string::npos) return true;
    std::string label;
    if (!FindLabelValue(line.substr(open + 1, end - open - 2), labelKey, &label)) return true;
    double v = 0;
    bool converted = false;
    if (!NumberAfter(line, end, &v, &converted) || !JsonNumberUsable(v)) return true;
    if (seen.insert(label).second) out->push_back({label, v});
    return true;
  });
  return !out->empty();
}
