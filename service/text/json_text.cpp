// JSON string escape shared by every writer of console and API answers.
#include "service/text/json_text.h"

#include <cstdio>

void JsonEscapeAppend(std::string* out, std::string_view text) {
  for (unsigned char c : text) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          snprintf(b, sizeof(b), "\\u%04x", c);
          *out += b;
        } else {
          *out += static_cast<char>(c);
        }
    }
  }
}

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  JsonEscapeAppend(&out, text);
  out += '"';
  return out;
}
