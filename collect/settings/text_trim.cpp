// Trimming white space off a text.
#include "collect/settings/text_trim.h"

#include <cctype>

std::string TrimWhitespace(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}
