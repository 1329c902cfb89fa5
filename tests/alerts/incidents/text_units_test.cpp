// Cutting stored texts to UTF-16 units.
#include "alerts/incidents/text_units.h"

#include <gtest/gtest.h>

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TextUnits, CutsAtCharacterBoundariesCountingFourByteCharactersTwice) {
  const std::string four = "\xF0\x9F\x98\x80";  // one 4-byte character
  struct Case {
    std::string in;
    size_t units;
    std::string out;
    bool cut;
  } cases[] = {
      {Repeat("a", 300), 256, Repeat("a", 256), true},
      {Repeat(four, 200), 256, Repeat(four, 128), true},
      {Repeat("a", 255) + four, 256, Repeat("a", 255), true},
      {Repeat("a", 254) + four, 256, Repeat("a", 254) + four, false},
      {Repeat("\xC3\xA9", 10), 4, Repeat("\xC3\xA9", 4), true},
      // A stray continuation byte and a short sequence count one unit each.
      {"\x80\x80\xE2\x82", 3, "\x80\x80\xE2", true},
      {"\xFF" + four, 2, "\xFF", true},
      {"", 0, "", false},
  };
  for (const Case& c : cases) {
    std::string t = c.in;
    EXPECT_EQ(c.cut, TruncateUtf8ToUnits(&t, c.units)) << c.in.size();
    EXPECT_EQ(c.out, t) << c.in.size();
  }
}

}  // namespace
