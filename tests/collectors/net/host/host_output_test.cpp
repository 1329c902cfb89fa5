// The readers of program output as tables: name-value lines, the first
// number of a text, ipmitool's value lines, and the command word check.
#include "collectors/net/host/host_output.h"

#include <gtest/gtest.h>

TEST(SafeShellArg, RefusesEveryCharacterAShellWouldRead) {
  EXPECT_FALSE(SafeShellArg(""));
  for (const char* bad : {"a\rb", "a\nb", "a\"b", "$x", "a&b", "it's", "a;b", "<a", "a>", "a\\b", "`a`", "a|b"})
    EXPECT_FALSE(SafeShellArg(bad)) << bad;
  for (const char* good : {"10.0.0.5", "host-1.example.net", "Temp 1", "::1", "-oProxyCommand=x", "p@ss%word"})
    EXPECT_TRUE(SafeShellArg(good)) << good;
}

TEST(ParseNameValueLines, KeepsOnlyLinesThatAreANameAndANumber) {
  std::vector<NameValuePair> pairs;
  const std::string text = "# header\n\na 1\nb\t2.5\r\nc x\nd 4 5\ncpu 12 %\n  e   -3e2  \nf nan\nnoseparator\na 7";
  ASSERT_EQ(ParseNameValueLines(text, &pairs), 4u);
  const std::vector<std::pair<std::string, double>> want = {{"a", 1}, {"b", 2.5}, {"e", -300}, {"a", 7}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(pairs[i].name, want[i].first);
    EXPECT_DOUBLE_EQ(pairs[i].value, want[i].second);
  }
  EXPECT_EQ(ParseNameValueLines("", &pairs), 0u);
  EXPECT_TRUE(pairs.empty());
}

TEST(ParseNameValueLines, StopsAtFiveHundredTwelvePairs) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "n" + std::to_string(i) + " " + std::to_string(i) + "\n";
  std::vector<NameValuePair> pairs;
  ASSERT_EQ(ParseNameValueLines(text, &pairs), 512u);
  EXPECT_EQ(pairs.back().name, "n511");
}

TEST(FirstNumberInText, TakesTheFirstNumberWhereverItStarts) {
  const struct {
    const char* text;
    bool found;
    double value;
  } cases[] = {{"took 35 ms", true, 35},  {"load -0.5", true, -0.5}, {"x.25", true, 0.25},
               {"ver 2.1 ok", true, 2.1}, {"-.5", true, 0.5},        {"+7 up", true, 7},
               {"none here", false, 0},   {"", false, 0},             {"- . +", false, 0}};
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(FirstNumberInText(c.text, &v), c.found) << c.text;
    if (c.found) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

TEST(ParseIpmiValue, ReadsTheLastNumberOfTheDecidingLine) {
  const std::string power = "Instantaneous power reading";
  const struct {
    const char* output;
    const std::string keyword;
    bool found;
    double value;
  } cases[] = {
      {"Temp 1           | 45\n", "", true, 45},
      {"Warning: cipher suite chosen\nTemp 1 | 45\n", "", true, 45},
      {"warning 3 retries\nTemp 1 | 45\n", "", true, 3},
      {"Temp | -12.5\n", "", true, -12.5},
      {"Temp | +5 .5\n", "", true, 5},
      {"    Instantaneous power reading:                   180 Watts\n    Minimum:  90 Watts\n", power, true, 180},
      {"Current Power: 1\n    Instantaneous power reading:   no data\n    Minimum: 90 Watts\n", power, false, 0},
      {"no numbers\n", "", false, 0},
      {"", "", false, 0},
  };
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(ParseIpmiValue(c.output, c.keyword, &v), c.found) << c.output;
    if (c.found) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.output;
    }
  }
}
