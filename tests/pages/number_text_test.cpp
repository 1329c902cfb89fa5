// The form number readers: what an operator types is read as decimal, and
// what is not a decimal number in range is refused with the output untouched.
#include <gtest/gtest.h>

#include <string>

#include "pages/frame/number_text.h"

namespace {

TEST(NumberText, ParseDoubleReadsDecimalNumbersOnly) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"10", true, 10},         {"-2.5", true, -2.5},     {"+3", true, 3},        {".5", true, 0.5},
      {"5.", true, 5},          {"1e3", true, 1000},      {"1E-2", true, 0.01},   {" 7", true, 7},
      {"0010", true, 10},       {"1e308", true, 1e308},   {"-1e308", true, -1e308},
      {"0x10", false, 0},       {"0X1p3", false, 0},      {"-0x1", false, 0},     {"inf", false, 0},
      {"-Infinity", false, 0},  {"nan", false, 0},        {"NAN(1)", false, 0},   {"1e309", false, 0},
      {"2e308", false, 0},      {"", false, 0},           {" ", false, 0},        {"-", false, 0},
      {".", false, 0},          {"e5", false, 0},         {"1e", false, 0},       {"1e+", false, 0},
      {"1.2.3", false, 0},      {"10 ", false, 0},        {"10abc", false, 0},    {"1,5", false, 0},
      {std::string("1\0" "2", 3), false, 0},
  };
  for (const Case& c : cases) {
    double out = -42;
    EXPECT_EQ(c.ok, ParseDouble(c.text, &out)) << "'" << c.text << "'";
    EXPECT_EQ(c.ok ? c.value : -42, out) << "'" << c.text << "'";
  }
}

TEST(NumberText, ParseInt64RefusesWhatLiesBeyondItsRange) {
  struct Case {
    std::string text;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"-15", true, -15},
      {"+300", true, 300},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999999", false, 0},
      {"0x10", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"", false, 0},
      {"12 ", false, 0},
      {"-", false, 0},
  };
  for (const Case& c : cases) {
    int64_t out = -42;
    EXPECT_EQ(c.ok, ParseInt64(c.text, &out)) << "'" << c.text << "'";
    EXPECT_EQ(c.ok ? c.value : -42, out) << "'" << c.text << "'";
  }
}

}  // namespace
