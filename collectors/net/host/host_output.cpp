// The readers of program output and the command word check.
#include "collectors/net/host/host_output.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "collect/settings/text_trim.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool NumberChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-'; }

// strtod over a copy that ends where the view ends (the text need not be
// NUL-terminated there); the characters read, 0 when none.
size_t ReadNumber(std::string_view text, double* value) {
  const std::string copy(text);
  char* end = nullptr;
  *value = strtod(copy.c_str(), &end);
  return static_cast<size_t>(end - copy.c_str());
}

// The same for a number that starts at text's first character: only the run
// of characters a number can hold is copied, at most 512 of them, so that a
// long line of digits and letters is read in linear time.
size_t ReadNumberHere(std::string_view text, double* value) {
  constexpr size_t kLongestNumber = 512;
  size_t run = 0;
  while (run < text.size() && run < kLongestNumber && NumberChar(text[run])) ++run;
  const std::string copy(text.substr(0, run));
  char* end = nullptr;
  *value = strtod(copy.c_str(), &end);
  return static_cast<size_t>(end - copy.c_str());
}

// Lines of text ended at LF (the last one may lack it).
template <typename Fn>
void ForEachLine(const std::string& text, Fn fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!fn(std::string_view(text).substr(start, end - start))) return;
    start = end + 1;
  }
}

}  // namespace

bool SafeShellArg(const std::string& text) {
  if (text.empty()) return false;
  return text.find_first_of(std::string_view("\r\n\"$&';<>\\`|")) == std::string::npos;
}

size_t ParseNameValueLines(const std::string& text, std::vector<NameValuePair>* pairs) {
  pairs->clear();
  ForEachLine(text, [pairs](std::string_view raw) {
    if (pairs->size() >= kMaxNameValuePairs) return false;
    const std::string line = TrimWhitespace(raw);
    if (line.empty() || line[0] == '#') return true;
    const size_t cut = line.find_first_of(" \t");
    if (cut == std::string::npos) return true;
    NameValuePair pair;
    pair.name = TrimWhitespace(std::string_view(line).substr(0, cut));
    if (pair.name.empty()) return true;
    const std::string_view rest = std::string_view(line).substr(cut + 1);
    const size_t read = ReadNumber(rest, &pair.value);
    // strtod skips leading blanks itself; the number must end the line.
    // Not a reading: "nan" and "inf", which strtod also reads.
    if (read == 0 || read != rest.size() || !std::isfinite(pair.value)) return true;
    pairs->push_back(pair);
    return true;
  });
  return pairs->size();
}

std::string FirstShownLine(const std::string& text, size_t maxBytes) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (line.size() > maxBytes) line = line.substr(0, maxBytes > 3 ? maxBytes - 3 : 0) + "...";
    return line;
  }
  return "";
}

bool ParseIpmiValue(const std::string& output, const std::string& keyword, double* value) {
  bool found = false;
  ForEachLine(output, [&](std::string_view line) {
    if (!keyword.empty() && line.find(keyword) == std::string_view::npos) return true;
    bool any = false;
    double last = 0;
    for (size_t i = 0; i < line.size();) {
      const bool starts = IsDigit(line[i]) || (line[i] == '-' && i + 1 < line.size() && IsDigit(line[i + 1]));
      if (!starts) {
        ++i;
        continue;
      }
      double v = 0;
      const size_t read = ReadNumberHere(line.substr(i), &v);
      if (read == 0) {
        ++i;
        continue;
      }
      any = true;
      last = v;
      i += read;
    }
    if (any) {
      *value = last;
      found = true;
      return false;
    }
    // With a keyword the first line holding it decides.
    return keyword.empty();
  });
  return found;
}
