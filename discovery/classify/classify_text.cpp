// Byte-wise text helpers of the discovery classifiers.
#include "discovery/classify/classify_text.h"

#include <cctype>

std::string ToLowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool TextContains(std::string_view text, std::string_view pattern) {
  return text.find(pattern) != std::string_view::npos;
}
