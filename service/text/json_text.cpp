// JSON string escape shared by every writer of console and API answers.
#include "service/text/json_text.h"

#include <cstdio>

void JsonEscapeAppend(std::string* out, std::string_view text) {
  // Runs of bytes that pass unchanged are appended whole.
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default: {
        char b[8];
        snprintf(b, sizeof(b), "\\u%04x", c);
        *out += b;
      }
    }
  }
  out->append(text.data() + plain, text.size() - plain);
}

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  JsonEscapeAppend(&out, text);
  out += '"';
  return out;
}
