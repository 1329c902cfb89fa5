// The JSON path reader over forgiving input.
#include "protocols/http/json_reader.h"

#include <gtest/gtest.h>

namespace {

struct NumberCase {
  const char* text;
  const char* path;
  bool found;
  double value;
};

TEST(JsonReader, NumbersByPathFollowTheWalkOnlyAsFarAsNeeded) {
  const NumberCase cases[] = {
      {R"({"a":{"b":[10,"20",true,null]}})", "a.b[0]", true, 10},
      {R"({"a":{"b":[10,"20",true,null]}})", "a.b[1]", true, 20},
      {R"({"a":{"b":[10,"20",true,null]}})", "a.b[2]", true, 1},
      {R"({"a":{"b":[10,"20",true,null]}})", "a.b[3]", false, 0},
      {R"({"a":{"b":[10,"20",true,null]}})", "a.b[4]", false, 0},
      {R"({"a":{"b":[10,"20",true,null]}})", "a.b[-1]", false, 0},
      {R"({"a":{"b":[10,"20",true,null]}})", "a.b[x]", true, 10},
      {R"({"a":{"b":[10,"20",true,null]}})", ".a..b[0]", true, 10},
      {"[5,6,7]", "[2]", true, 7},
      {"[5,6,7]", "", false, 0},
      {R"({"k":1,"k":2})", "k", true, 1},
      {R"({"n":"12"})", "n", true, 12},
      {R"({"n":" 12"})", "n", true, 12},
      {R"({"n":"12 "})", "n", false, 0},
      {R"({"n":"abc"})", "n", false, 0},
      {R"({"n":12abc})", "n", true, 12},
      {R"({"a":{"b":1})", "a.b", true, 1},
      {R"({"arr":[{"x":1},[2,{"y":"]"}],3]})", "arr[2]", true, 3},
      {R"({"a" : [ 1 , { "b" : false } ]})", "a[1].b", true, 0},
      {"{\"a\":", "a", false, 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    double v = -99;
    bool found = JsonGetNumber(text.c_str(), static_cast<int>(text.size()), c.path, &v);
    EXPECT_EQ(found, c.found) << c.text << " " << c.path;
    if (c.found && found) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text << " " << c.path;
    }
  }
}

TEST(JsonReader, NamesAndStringsStayRaw) {
  std::string text = R"({"a\"b":"x\"y","s":5})";
  int n = static_cast<int>(text.size());
  std::string out;
  EXPECT_TRUE(JsonGetString(text.c_str(), n, "a\\\"b", &out));
  EXPECT_EQ(out, "x\\\"y");
  EXPECT_FALSE(JsonGetString(text.c_str(), n, "a\"b", &out));
  EXPECT_FALSE(JsonGetString(text.c_str(), n, "s", &out));  // a number is not a string
}

TEST(JsonReader, LabelledArrayTakesFirstOfEachLabelAndStopsAtTheEnd) {
  std::string text = R"({"items":[{"name":"a","v":1},{"name":"b","v":"x"},{"v":3},{"name":"a","v":4}]})";
  std::vector<nv_labelled_value_t> out;
  ASSERT_TRUE(JsonReadLabelledArray(text.c_str(), static_cast<int>(text.size()), "items[*].v", "name", &out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].label, "a");
  EXPECT_EQ(out[0].value, 1);
  EXPECT_FALSE(JsonReadLabelledArray(text.c_str(), static_cast<int>(text.size()), "items[*].v", "nothing", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(JsonReadLabelledArray(text.c_str(), static_cast<int>(text.size()), "items.v", "name", &out));
}

TEST(JsonReader, SkipAndScanStopAtTheEndOfBrokenText) {
  std::string text = "\"abc\\";
  int pos = 0;
  EXPECT_FALSE(JsonScanString(text.c_str(), static_cast<int>(text.size()), &pos));
  text = "[1,[2,3]";
  pos = 0;
  EXPECT_FALSE(JsonSkipValue(text.c_str(), static_cast<int>(text.size()), &pos));
  text = "  [1,[2,3]] ,";
  pos = 0;
  EXPECT_TRUE(JsonSkipValue(text.c_str(), static_cast<int>(text.size()), &pos));
  EXPECT_EQ(pos, 11);
}

TEST(JsonReader, UnescapeDecodesEveryEscapeAndRefusesBrokenOnes) {
  std::string out;
  ASSERT_TRUE(JsonUnescapeString("a\\/b\\\"c\\\\d\\n\\u00e9\\ud83d\\ude00", &out));
  EXPECT_EQ(out, "a/b\"c\\d\n\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_FALSE(JsonUnescapeString("bad\\q", &out));
  EXPECT_FALSE(JsonUnescapeString("cut\\u12", &out));
  EXPECT_FALSE(JsonUnescapeString("lone\\udc00", &out));
  EXPECT_FALSE(JsonUnescapeString("end\\", &out));
}

}  // namespace
