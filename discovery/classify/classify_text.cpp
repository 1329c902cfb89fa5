// Byte-wise text helpers of the discovery classifiers.
#include "discovery/classify/classify_text.h"

#include <cctype>

std::string ToLowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string TrimWhitespace(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

bool TextContains(std::string_view text, std::string_view pattern) {
  return text.find(pattern) != std::string_view::npos;
}
