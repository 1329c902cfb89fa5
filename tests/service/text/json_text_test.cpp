// The console's one JSON string escape.
#include "service/text/json_text.h"

#include <gtest/gtest.h>

TEST(JsonText, EscapesQuotesBackslashesAndControlCharactersAndKeepsUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\r\tx", "\"l1\\nl2\\r\\tx\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\xc3\xa9\x7f", "\"\xc3\xa9\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, JsonQuote(c.in)) << c.in;
  std::string appended = "x=";
  JsonEscapeAppend(&appended, "\"");
  EXPECT_EQ("x=\\\"", appended);
}
