// The sensor state text items and the last_value texts.
#include "collect/results/state_text.h"

#include <cstdio>
#include <cstdlib>

#include "collect/collect_note.h"
#include "service/text/utf8_cut.h"

namespace {

void AppendItem(std::string* state, const std::string& item) {
  if (!state->empty()) *state += ';';
  *state += item;
}

// Calls fn for every non-empty item of the state text.
template <typename Fn>
void ForEachItem(std::string_view state, Fn fn) {
  size_t pos = 0;
  while (pos <= state.size()) {
    size_t end = state.find(';', pos);
    if (end == std::string_view::npos) end = state.size();
    if (end > pos) fn(state.substr(pos, end - pos));
    pos = end + 1;
  }
}

int64_t LeadingInt(std::string_view s) {
  std::string t(s);
  return strtoll(t.c_str(), nullptr, 10);
}

}  // namespace

std::string EscapeStateText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%')
      out += "%25";
    else if (c == ';')
      out += "%3B";
    else if (c == '=')
      out += "%3D";
    else
      out += c;
  }
  return out;
}

std::string UnescapeStateText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      std::string_view seq = text.substr(i, 3);
      if (seq == "%25" || seq == "%3B" || seq == "%3D") {
        out += seq == "%25" ? '%' : (seq == "%3B" ? ';' : '=');
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

void AppendSeenMark(std::string* state, std::string_view key, int64_t value, std::string_view outcome,
                    int64_t second) {
  if (!state || key.empty() || value <= 0) return;
  std::string item = "@" + EscapeStateText(key) + "=" + std::to_string(value);
  if (!outcome.empty() && outcome != "ok" && second > 0) {
    item += ',';
    for (char c : outcome)
      if (c >= 'a' && c <= 'z') item += c;
    item += ',' + std::to_string(second);
  }
  AppendItem(state, item);
}

void ParseSeenMarks(std::string_view state, std::map<std::string, int64_t>* out) {
  if (!out) return;
  ForEachItem(state, [&](std::string_view item) {
    if (item[0] != '@') return;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 1) return;
    size_t last = item.rfind('=');
    int64_t v = LeadingInt(item.substr(last + 1));
    if (v > 0) (*out)[UnescapeStateText(item.substr(1, eq - 1))] = v;
  });
}

void ParseInstanceMarks(std::string_view state,
                        std::map<std::string, std::vector<std::pair<std::string, int64_t>>>* out) {
  if (!out) return;
  ForEachItem(state, [&](std::string_view item) {
    if (item[0] != '@') return;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 1) return;
    size_t c1 = item.find(',', eq);
    if (c1 == std::string_view::npos) return;
    size_t c2 = item.find(',', c1 + 1);
    if (c2 == std::string_view::npos) return;
    std::string word(item.substr(c1 + 1, c2 - c1 - 1));
    int64_t v = LeadingInt(item.substr(c2 + 1));
    if (!word.empty() && v > 0) (*out)[UnescapeStateText(item.substr(1, eq - 1))].emplace_back(word, v);
  });
}

std::string StripMarkerItems(std::string_view state) {
  std::string out;
  ForEachItem(state, [&](std::string_view item) {
    char c = item[0];
    if (c == '@' || c == '~' || c == '^' || c == '?') return;
    AppendItem(&out, std::string(item));
  });
  return out;
}

std::string StateTextItem(std::string_view state) {
  std::string found;
  bool seen = false;
  ForEachItem(state, [&](std::string_view item) {
    if (seen || item[0] != '^') return;
    seen = true;
    found = UnescapeStateText(item.substr(1));
  });
  return found;
}

void AppendStateTextItem(std::string* state, std::string_view text) {
  if (!state || text.empty()) return;
  AppendItem(state, "^" + EscapeStateText(text));
}

void AppendMissingItem(std::string* state, std::string_view key, int64_t since, std::string_view reason) {
  if (!state || key.empty() || reason.empty() || since <= 0) return;
  AppendItem(state, "?" + EscapeStateText(key) + "=" + std::to_string(since) + "," +
                        EscapeStateText(ClipUtf8Text(std::string(reason))));
}

void ParseRateState(std::string_view state, std::map<std::string, std::vector<std::pair<int64_t, std::string>>>* out) {
  if (!out) return;
  ForEachItem(state, [&](std::string_view item) {
    if (item[0] != '?') return;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 1) return;
    size_t comma = item.find(',', eq);
    if (comma == std::string_view::npos) return;
    int64_t v = LeadingInt(item.substr(eq + 1, comma - eq - 1));
    std::string text = UnescapeStateText(item.substr(comma + 1));
    if (v > 0 && !text.empty()) (*out)[UnescapeStateText(item.substr(1, eq - 1))].emplace_back(v, text);
  });
}

std::string FitParenText(std::string_view prefix, std::string_view text) {
  if (prefix.size() + text.size() + 1 <= 256) return std::string(prefix) + std::string(text) + ")";
  size_t r = prefix.size() >= 252 ? 0 : 252 - prefix.size();
  r = Utf8CutLength(text, r);
  return std::string(prefix) + std::string(text.substr(0, r)) + "...)";
}

std::string ReadingText(std::string_view text, double value) {
  char num[64];
  snprintf(num, sizeof num, "%g (", value);
  return FitParenText(num, text);
}

std::string NoReadingText(std::string_view reason) { return FitParenText("no reading (", reason); }
