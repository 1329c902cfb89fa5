// Flat JSON members, threshold entries and the wildcard matcher.
#include "collect/settings/flat_json.h"

#include <gtest/gtest.h>

#include <string>

#include "collect/settings/threshold_keys.h"
#include "collect/settings/wildcard_match.h"

namespace {

TEST(FlatJson, FieldGetReadsQuotedAndBareValues) {
  EXPECT_EQ("say \"hi\"", JsonFieldGet(R"({"a":"say \"hi\""})", "a", "d"));
  EXPECT_EQ("true", JsonFieldGet(R"({"a": true})", "a", "d"));
  EXPECT_EQ("d", JsonFieldGet(R"({"a":   })", "a", "d"));
  EXPECT_EQ("2", JsonFieldGet(R"({"x":"a","a":2})", "a", "d"));
  EXPECT_EQ("n", JsonFieldGet(R"({"a":"\n"})", "a", "d"));
  EXPECT_EQ("d", JsonFieldGet("", "a", "d"));
  EXPECT_EQ("d", JsonFieldGet(R"({"a":1})", "", "d"));
  EXPECT_EQ("12.5", JsonFieldGet(R"({"a":12.5,"b":1})", "a", "d"));
}

TEST(FlatJson, ParseAcceptsFlatObjectsOnly) {
  const struct {
    const char* text;
    bool ok;
    size_t pairs;
  } cases[] = {{"", true, 0},          {" \r\n\t", true, 0},        {"{}", true, 0},
               {R"({"a":"1" "b":"x"})", true, 2}, {R"({"a":1,,"b":2} junk)", true, 2}, {"a=1", false, 0},
               {R"({"a":1)", false, 1},  {R"({"a":"x)", false, 0},    {R"({"a" 1})", false, 0},
               {R"({"a\"b":"c\"d"})", true, 1}, {R"({"a":})", true, 1},    {"{", false, 0}};
  for (const auto& c : cases) {
    FlatJsonPairs pairs;
    EXPECT_EQ(c.ok, JsonParseFlatObject(c.text, &pairs)) << c.text;
    EXPECT_EQ(c.pairs, pairs.size()) << c.text;
  }
  FlatJsonPairs pairs;
  ASSERT_TRUE(JsonParseFlatObject(R"({"a\"b":"c\"d", "n": 5 })", &pairs));
  EXPECT_EQ("a\\\"b", pairs[0].first);
  EXPECT_EQ("\"c\\\"d\"", pairs[0].second);
  EXPECT_EQ("5", pairs[1].second);
}

TEST(FlatJson, SetFieldReplacesAddsAndRemovesMembers) {
  EXPECT_EQ(R"({"k":"v"})", JsonSetFieldText("", "k", "v"));
  EXPECT_EQ("", JsonSetFieldText(R"({"k":"v"})", "k", ""));
  EXPECT_EQ(R"({"a":"9","b":2})", JsonSetFieldText(R"({"a":"1","b":2,"a":"3"})", "a", "9"));
  EXPECT_EQ(R"({"a":"q\"b\\"})", JsonSetFieldText("", "a", "q\"b\\"));
  EXPECT_EQ(R"({"k":"v"})", JsonSetFieldText("not json", "k", "v"));
  std::string out = "kept";
  EXPECT_FALSE(JsonSetField("a=1", "k", "v", &out));
  EXPECT_EQ("kept", out);
  EXPECT_TRUE(JsonSetField("", "k", "v", &out));
  EXPECT_EQ(R"({"k":"v"})", out);
  EXPECT_FALSE(JsonSetField("", "k", "v", nullptr));
}

TEST(ThresholdKeys, PairsAndKeysFollowTheirGrammar) {
  const struct {
    const char* text;
    bool ok, hasWarn, hasCrit;
    double warn, crit;
  } cases[] = {{"80,95", true, true, true, 80, 95},   {",95", true, false, true, 0, 95},
               {"80,", true, true, false, 80, 0},     {",", true, false, false, 0, 0},
               {" 80 , 95 ", true, true, true, 80, 95}, {"80", false},
               {"80,90,95", false},                   {"0x10,20", false},
               {"8O,90", false},                      {"", false},
               {"1e309,1", false},                    {"1e3,-2.5E1", true, true, true, 1000, -25}};
  for (const auto& c : cases) {
    bool hw = false, hc = false;
    double w = -1, cr = -1;
    ASSERT_EQ(c.ok, ParseThresholdPair(c.text, &hw, &w, &hc, &cr)) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(c.hasWarn, hw) << c.text;
    EXPECT_EQ(c.hasCrit, hc) << c.text;
    if (c.hasWarn) {
      EXPECT_DOUBLE_EQ(c.warn, w) << c.text;
    }
    if (c.hasCrit) {
      EXPECT_DOUBLE_EQ(c.crit, cr) << c.text;
    }
  }
  EXPECT_TRUE(ThresholdKeyIsValid(std::string(200, 'k')));
  EXPECT_FALSE(ThresholdKeyIsValid(std::string(201, 'k')));
  EXPECT_FALSE(ThresholdKeyIsValid("a\"b"));
  EXPECT_FALSE(ThresholdKeyIsValid("a\tb"));
  EXPECT_FALSE(ThresholdKeyIsValid(""));
  EXPECT_TRUE(ThresholdKeyIsValid("temp \xC2\xB0" "C"));
  EXPECT_EQ("thr:cpu", ThresholdKey("cpu"));
}

TEST(ThresholdKeys, SensorThresholdGetReadsOnlyQuotedValidEntries) {
  bool hw = false, hc = false;
  double w = 0, c = 0;
  std::string json = JsonSetFieldText(R"({"scale":"2"})", ThresholdKey("cpu"), "80,95");
  EXPECT_TRUE(SensorThresholdGet(json, "cpu", &hw, &w, &hc, &c));
  EXPECT_TRUE(hw && hc);
  EXPECT_DOUBLE_EQ(80, w);
  EXPECT_DOUBLE_EQ(95, c);
  EXPECT_FALSE(SensorThresholdGet(json, "mem", &hw, &w, &hc, &c));
  EXPECT_FALSE(SensorThresholdGet(R"({"thr:cpu":80,95})", "cpu", &hw, &w, &hc, &c));
  EXPECT_FALSE(SensorThresholdGet("", "cpu", &hw, &w, &hc, &c));
  EXPECT_FALSE(SensorThresholdGet(json, "c\"pu", &hw, &w, &hc, &c));
}

TEST(WildcardMatch, StarsMatchAnyRunWithoutCase) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"WEB*", "web-01", true},        {"*error*", "Disk ERROR 5", true}, {"a*b*c", "axxbyyc", true},
               {"", "", true},                  {"", "x", false},                  {"*", "anything", true},
               {"*", "", true},                 {"*a", "*ba", true},               {"a*", "b", false},
               {"*a", "ab", false},             {"a**b", "ab", true},              {"abc", "ABC", true},
               {"a*c", "ab", false}};
  for (const auto& c : cases) EXPECT_EQ(c.match, WildcardMatchNoCase(c.pattern, c.text)) << c.pattern << " / " << c.text;
}

}  // namespace
