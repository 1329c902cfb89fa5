// The log-text escape: every control character and DEL as "\xHH", all other
// bytes (UTF-8 included) kept.
#include "service/log/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogText, ControlCharactersBecomeHexEscapesAndOtherTextStays) {
  using namespace std::string_literals;
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain name", "plain name"},
      {"a\r\nb", "a\\x0D\\x0Ab"},
      {"nul\0after"s, "nul\\x00after"},
      {"\t\x1B[31m", "\\x09\\x1B[31m"},
      {"del\x7F", "del\\x7F"},
      {"caf\xC3\xA9 \xE2\x80\x94", "caf\xC3\xA9 \xE2\x80\x94"},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, LogSafeText(c.in)) << c.out;
}

}  // namespace
