// The UTF-8 byte-budget cut.
#include "service/text/utf8_cut.h"

#include <gtest/gtest.h>

TEST(Utf8Cut, CutsOnCharacterBoundariesOnly) {
  // "a" (1 byte), "é" (2), "€" (3), "😀" (4).
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  struct Case {
    size_t max, length;
  } cases[] = {
      {0, 0},  {1, 1},  {2, 1},  {3, 3},  {4, 3},   {5, 3},
      {6, 6},  {7, 6},  {8, 6},  {9, 6},  {10, 10}, {100, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.length, Utf8CutLength(text, c.max)) << c.max;
    EXPECT_EQ(text.substr(0, c.length), CutUtf8(text, c.max)) << c.max;
  }
}

TEST(Utf8Cut, StrayContinuationBytesNeverReadBeforeTheText) {
  const std::string stray = "\x80\x80\x80";
  EXPECT_EQ(0u, Utf8CutLength(stray, 2));
  EXPECT_EQ(3u, Utf8CutLength(stray, 3));
  EXPECT_EQ("", CutUtf8("", 5));
}
