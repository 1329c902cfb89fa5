// Settings text readers, the settings check and the poll-interval rule.
#include "collect/settings/settings_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "collect/settings/poll_interval.h"

namespace {

struct GetCase {
  const char* text;
  const char* key;
  const char* expected;
};

TEST(SettingsText, SettingGetFindsTheFirstEntryByTrimmedKey) {
  const GetCase cases[] = {
      {"a=1;b=2", "b", "2"},
      {"a=1; b =2", "b", "2"},
      {"a=1;b= 2 ", "b", " 2 "},
      {"x=1\r\ny=2", "x", "1\r"},
      {"x=1\r\ny=2", "y", "2"},
      {"a=1;a=2", "a", "1"},
      {"a;=5;c=3", "c", "3"},
      {"a;=5", "a", "def"},
      {"a=1", " a", "def"},
      {"k=v=w", "k", "v=w"},
      {"formula=ch(1)+ch(2);x", "formula", "ch(1)+ch(2)"},
      {"", "a", "def"},
  };
  for (const GetCase& c : cases) EXPECT_EQ(c.expected, SettingGet(c.text, c.key, "def")) << c.text << " " << c.key;
}

TEST(SettingsText, SettingGetTailTakesTheRestOnlyAtAnEntryStart) {
  EXPECT_EQ("ch(1)+ch(2);x", SettingGetTail("formula=ch(1)+ch(2);x", "formula", "d"));
  EXPECT_EQ("a;b\nc", SettingGetTail("stale=60;formula=a;b\nc", "formula", "d"));
  EXPECT_EQ("z", SettingGetTail("xformula=1\nformula=z", "formula", "d"));
  EXPECT_EQ("d", SettingGetTail(" formula=1", "formula", "d"));
  EXPECT_EQ("d", SettingGetTail("xformula=1", "formula", "d"));
}

TEST(SettingsText, NumbersReadTheirPrefixOrTheDefault) {
  const struct {
    const char* text;
    int32_t expected;
  } ints[] = {{"n=abc", 9}, {"n=-7", -7}, {"n=12abc", 12}, {"n=99999999999", INT32_MAX}, {"n=-99999999999", INT32_MIN},
              {"n=30s", 30}, {"n= 2 ", 2}, {"n=x=1\r\nm=2", 9}, {"n=1\r\nm=2", 1}, {"n=", 9}, {"n=+", 9}};
  for (const auto& c : ints) EXPECT_EQ(c.expected, SettingGetInt(c.text, "n", 9)) << c.text;
  const struct {
    const char* text;
    double expected;
  } doubles[] = {{"s=inf", 1.5}, {"s=nan", 1.5}, {"s=1e309", 1.5}, {"s=-1e309", 1.5}, {"s=2.5x", 2.5}, {"s=abc", 1.5}};
  for (const auto& c : doubles) EXPECT_DOUBLE_EQ(c.expected, SettingGetDouble(c.text, "s", 1.5)) << c.text;
}

TEST(SettingsText, ValuesWithSeparatorsOrCarriageReturnsCannotGoIntoASettingsText) {
  EXPECT_TRUE(SettingValueIsSafe("eth0 = up"));
  EXPECT_TRUE(SettingValueIsSafe(""));
  EXPECT_FALSE(SettingValueIsSafe("a;b"));
  EXPECT_FALSE(SettingValueIsSafe("a\nb"));
  EXPECT_FALSE(SettingValueIsSafe("a\rb"));
}

TEST(PollInterval, IntervalsFallOnTheThirtySecondGrid) {
  const struct {
    int64_t in;
    int32_t out;
  } cases[] = {{0, 0},    {-5, 0},    {1, 30},    {29, 30},   {30, 30},     {32, 30},        {33, 60},
               {61, 60},  {62, 60},   {63, 90},   {299, 300}, {86399, 86400}, {1000000000000, 86400}};
  for (const auto& c : cases) EXPECT_EQ(c.out, NormalizePollInterval(c.in)) << c.in;
  EXPECT_EQ(60, EffectivePollInterval(0, 0));
  EXPECT_EQ(60, EffectivePollInterval(0, 45));
  EXPECT_EQ(210, EffectivePollInterval(-1, 200));
  EXPECT_EQ(30, EffectivePollInterval(20, 300));
}

}  // namespace
