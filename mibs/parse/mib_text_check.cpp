// The whole-text check of an uploaded MIB module.
#include "mibs/parse/mib_text_check.h"

#include <cctype>
#include <vector>

namespace {

bool IsWordByte(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }

}  // namespace

bool MibTextIsWhole(std::string_view text, std::string* why) {
  auto fail = [why](const std::string& sentence) {
    if (why) *why = sentence;
    return false;
  };
  std::vector<size_t> braces;  // the line of each "{" not closed yet
  int line = 1;
  std::string module, previous, beforePrevious;
  int moduleLine = 0, lastLine = 1;  // lastLine: the last line that holds more than blanks
  bool open = false;                 // a module begun and not ended
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isspace(c)) lastLine = line;
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '"') {
      const int start = line;
      size_t j = i + 1;
      for (; j < n && text[j] != '"'; ++j)
        if (text[j] == '\n') ++line;
      if (j >= n) return fail("the quoted text that begins on line " + std::to_string(start) + " is never closed");
      i = j + 1;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      // A comment runs to the next "--" or to the line's end.
      size_t j = i + 2;
      while (j < n && text[j] != '\n' && !(text[j] == '-' && j + 1 < n && text[j + 1] == '-')) ++j;
      i = j < n && text[j] == '-' ? j + 2 : j;
    } else if (c == '{') {
      braces.push_back(static_cast<size_t>(line));
      ++i;
    } else if (c == '}') {
      if (braces.empty()) return fail("the '}' on line " + std::to_string(line) + " closes no '{'");
      braces.pop_back();
      ++i;
    } else if (std::isalpha(c)) {
      size_t j = i;
      while (j < n && IsWordByte(static_cast<unsigned char>(text[j])) &&
             !(text[j] == '-' && j + 1 < n && text[j + 1] == '-'))
        ++j;
      const std::string word(text.substr(i, j - i));
      if (word == "BEGIN" && previous == "DEFINITIONS") {
        if (open)
          return fail("the module " + module + " (line " + std::to_string(moduleLine) +
                      ") has no END before the next module begins on line " + std::to_string(line));
        open = true;
        module = beforePrevious;
        moduleLine = line;
        braces.clear();
      } else if (word == "END" && open) {
        if (!braces.empty())
          return fail("the '{' on line " + std::to_string(braces.back()) + " is never closed before END on line " +
                      std::to_string(line));
        open = false;
      }
      beforePrevious = previous;
      previous = word;
      i = j;
    } else {
      // "::=" stands between the module's name and BEGIN: the words keep
      // their order across it.
      ++i;
    }
  }
  if (!braces.empty()) return fail("the '{' on line " + std::to_string(braces.back()) + " is never closed");
  if (open)
    return fail("the module " + module + " (line " + std::to_string(moduleLine) +
                ") has no END: the text stops at line " + std::to_string(lastLine));
  return true;
}
