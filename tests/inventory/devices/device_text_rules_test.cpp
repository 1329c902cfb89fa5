// UTF-16 lengths and cuts, white space collapsing, name maintainers.
#include <gtest/gtest.h>

#include "inventory/devices/device_text_rules.h"

namespace {

TEST(DeviceTextRules, Utf16LengthCountsUnitsAndStrayBytes) {
  struct {
    std::string text;
    size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},                   // é
      {"\xE2\x82\xAC", 1},               // €
      {"\xF0\x9F\x98\x80", 2},           // one emoji, a surrogate pair
      {"\x80", 1},                       // continuation in lead position
      {"\xF8\x80", 2},                   // lead 11111xxx, then a stray continuation
      {"\xE2\x82", 2},                   // sequence cut short: two strays
      {"\xF0\x9F\x98" "a", 4},           // cut 4-byte sequence then a letter
  };
  for (const auto& c : cases) EXPECT_EQ(c.units, Utf16Length(c.text)) << c.text;
}

TEST(DeviceTextRules, ClipStopsBeforeTheSequenceThatWouldPassTheLimit) {
  EXPECT_EQ(std::string(64, 'a'), ClipUtf16Units(std::string(70, 'a'), 64));
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string text = std::string(255, 'm') + emoji;  // the emoji would be units 256 and 257
  EXPECT_EQ(std::string(255, 'm'), ClipUtf16Units(text, 256));
  EXPECT_EQ("ab", ClipUtf16Units("ab", 5));
}

TEST(DeviceTextRules, CollapseWhitespaceJoinsRunsWithOneBlank) {
  EXPECT_EQ("edge gw", CollapseWhitespace("  edge\t\tgw "));
  EXPECT_EQ("a b", CollapseWhitespace(std::string("a\x01\x7f\n b", 7)));
  EXPECT_EQ("", CollapseWhitespace(" \t "));
  EXPECT_EQ("caf\xC3\xA9", CollapseWhitespace("caf\xC3\xA9"));
}

TEST(DeviceTextRules, NameMaintainerByGuidPrefix) {
  EXPECT_EQ("Norvane", NameMaintainer("norvane-self-00000000000000000000000"));
  EXPECT_EQ("", NameMaintainer("norvane"));
  EXPECT_EQ("vCenter", NameMaintainer("vmwv:vm-12"));
  EXPECT_EQ("vCenter", NameMaintainer("vmwh:h"));
  EXPECT_EQ("vCenter", NameMaintainer("vmwh:"));
  EXPECT_EQ("", NameMaintainer("vmwh"));
  EXPECT_EQ("", NameMaintainer("Norvane-self"));
  EXPECT_EQ("", NameMaintainer("6f1c2a8e-0000-4000-8000-000000000000"));
}

TEST(DeviceTextRules, SqlQuoteDoublesSingleQuotes) { EXPECT_EQ("it''s ''x''", SqlQuoteText("it's 'x'")); }

}  // namespace
