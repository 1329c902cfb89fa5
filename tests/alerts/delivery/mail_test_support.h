// Test support for mail texts: the text of RFC 2047 encoded words.
#pragma once

#include <string>

#include "service/config/sealed_value.h"

namespace mailtest {

// Joins the encoded words of a header value back into its text.
inline std::string DecodeWords(const std::string& value) {
  std::string out;
  size_t pos = 0;
  while ((pos = value.find("=?UTF-8?B?", pos)) != std::string::npos) {
    const size_t end = value.find("?=", pos + 10);
    std::string bytes;
    SealedBase64Decode(value.substr(pos + 10, end - pos - 10), &bytes);
    out += bytes;
    pos = end + 2;
  }
  return out;
}

}  // namespace mailtest
