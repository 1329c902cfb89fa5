// Units and value formatting: the edge cases of the unit table and of each
// formatting rule, as one table of (what, result, expected text).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "web/format/value_format.h"

namespace {

std::string Parse(const std::string& text) {
  double v = 0;
  return ParseStrictNumber(text, &v) ? "ok " + NumberToText(v) : "rejected";
}

struct Case {
  const char* what;
  std::function<std::string()> got;
  std::string want;
};

TEST(ValueFormat, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"normalise degrees", [] { return NormalizeUnitName("Degrees  C."); }, "degrees c"},
      {"DEGC padded is the temperature row", [] { return FormatValueWithUnit(" DEGC ", 21.55); }, "21.6 \xC2\xB0" "C"},
      {"unknown unit kept", [] { return FormatValueWithUnit("\xC2\xB0" "F", 71.6); }, "71.6 \xC2\xB0" "F"},
      {"tenths of kelvin", [] { return FormatValueWithUnit("tenths of degrees kelvin", 2981.5); }, "25 \xC2\xB0" "C"},
      {"bytes 1536", [] { return FormatValueWithUnit("bytes", 1536); }, "1.5 KB"},
      {"bytes 512", [] { return FormatValueWithUnit("bytes", 512); }, "512 B"},
      {"bytes 1023 grouped", [] { return FormatValueWithUnit("bytes", 1023); }, "1,023 B"},
      {"bytes 2^60 stops at PB", [] { return FormatValueWithUnit("bytes", std::ldexp(1.0, 60)); }, "1,024 PB"},
      {"kbytes 1", [] { return FormatValueWithUnit("kbytes", 1); }, "1 KB"},
      {"bps 1.5M", [] { return FormatValueWithUnit("bps", 1500000); }, "1.5 Mbit/s"},
      {"bps 999", [] { return FormatValueWithUnit("bps", 999); }, "999 bit/s"},
      {"watts kilo", [] { return FormatValueWithUnit("W", 2500); }, "2.5 kW"},
      {"percent rounds half up", [] { return FormatValueWithUnit("percent", 0.25); }, "0.3 %"},
      {"percent no minus zero", [] { return FormatValueWithUnit("percent", -0.04); }, "0 %"},
      {"duration 0", [] { return FormatDuration(0); }, "0 s"},
      {"duration tiny", [] { return FormatDuration(0.0000004); }, "0 ms"},
      {"duration us", [] { return FormatDuration(0.0005); }, "500 \xC2\xB5s"},
      {"duration ms", [] { return FormatDuration(0.25); }, "250 ms"},
      {"duration 89.96", [] { return FormatDuration(89.96); }, "90 s"},
      {"duration 90", [] { return FormatDuration(90); }, "2 m"},
      {"duration 5400", [] { return FormatDuration(5400); }, "1 h 30 m"},
      {"duration 7170 rounds up", [] { return FormatDuration(7170); }, "2 h"},
      {"duration 172800", [] { return FormatDuration(172800); }, "2 d"},
      {"duration 216000", [] { return FormatDuration(216000); }, "2 d 12 h"},
      {"duration negative", [] { return FormatDuration(-30); }, "-30 s"},
      {"ms unit is a duration", [] { return FormatValueWithUnit("ms", 42); }, "42 ms"},
      {"bool yes", [] { return FormatValueWithUnit("bool", 0.6); }, "yes"},
      {"bool no", [] { return FormatValueWithUnit("bool", 0.49); }, "no"},
      {"usd keeps zeros", [] { return FormatValueWithUnit("usd", 12); }, "12.00 USD"},
      {"value", [] { return FormatValueWithUnit("value", 12.5); }, "12.5"},
      {"status", [] { return FormatValueWithUnit("status", 3); }, "3"},
      {"req/s 12.34", [] { return FormatValueWithUnit("req/s", 12.34); }, "12.3 req/s"},
      {"req/s 0.123", [] { return FormatValueWithUnit("req/s", 0.123); }, "0.12 req/s"},
      {"req/s 1234.5", [] { return FormatValueWithUnit("req/s", 1234.5); }, "1,235 req/s"},
      {"count with name", [] { return FormatValueWithUnit("threads", 12); }, "12 threads"},
      {"blank 2.5", [] { return FormatValueWithUnit("", 2.5); }, "2.5"},
      {"blank 7", [] { return FormatValueWithUnit("  ", 7); }, "7"},
      {"class 12 huge", [] { return FormatValueWithUnit("sigma", 1e16); }, "1e+16 sigma"},
      {"nan", [=] { return FormatValueWithUnit("ms", nan); }, "\xE2\x80\x94"},
      {"inf", [=] { return FormatValueWithUnit("ms", inf); }, "\xE2\x88\x9E"},
      {"-inf", [=] { return FormatValueWithUnit("ms", -inf); }, "-\xE2\x88\x9E"},
      {"stored with note", [] { return FormatValueText("42 (estimated)", "ms"); }, "42 ms (estimated)"},
      {"stored text", [] { return FormatValueText("n/a", "ms"); }, "n/a"},
      {"stored empty note", [] { return FormatValueText("42 ()", "ms"); }, "42 ()"},
      {"parse blanks and exponent", [] { return Parse("  -1.5e3\t"); }, "ok -1500"},
      {"parse trailing point", [] { return Parse("7."); }, "ok 7"},
      {"parse empty", [] { return Parse(""); }, "rejected"},
      {"parse lone point", [] { return Parse("."); }, "rejected"},
      {"parse lone plus", [] { return Parse("+"); }, "rejected"},
      {"parse cut exponent", [] { return Parse("1e+"); }, "rejected"},
      {"parse two numbers", [] { return Parse("1 2"); }, "rejected"},
      {"parse hex", [] { return Parse("0x10"); }, "rejected"},
      {"parse comma", [] { return Parse("1,5"); }, "rejected"},
      {"number 0.1", [] { return NumberToText(0.1); }, "0.1"},
      {"number 1e15", [] { return NumberToText(1e15); }, "1e+15"},
      {"number 1/3", [] { return NumberToText(1.0 / 3.0); }, "0.33333333333333331"},
      {"number 2^53+2", [] { return NumberToText(9007199254740994.0); }, "9007199254740994"},
      {"number integer", [] { return NumberToText(-42); }, "-42"},
      {"number nan", [=] { return NumberToText(nan); }, ""},
      {"scientific", [] { return FormatScientific(1.5e15); }, "1.5e+15"},
      {"scientific small", [] { return FormatScientific(2e-7); }, "2e-07"},
      {"scientific rounds into next power", [] { return FormatScientific(9.9996e20); }, "1e+21"},
      {"scientific 9.999e20", [] { return FormatScientific(9.999e20); }, "9.999e+20"},
      {"group", [] { return GroupThousands("1234567"); }, "1,234,567"},
      {"fixed clamps decimals", [] { return FormatFixed(1.23456789, 9, false, false); }, "1.234568"},
      {"fixed pads fraction", [] { return FormatFixed(1.05, 2, false, false); }, "1.05"},
      {"label known", [] { return UnitLabel("KiB"); }, "kbytes"},
      {"label unknown unchanged", [] { return UnitLabel("  Widgets "); }, "  Widgets "},
      {"label blank", [] { return UnitLabel(" "); }, ""},
      {"class of unknown", [] { return std::to_string(UnitClass("furlongs")); }, "0"},
      {"suffix bytes", [] { return UnitSuffixFor("bytes", 3e6); }, "MB"},
      {"suffix duration", [] { return UnitSuffixFor("s", 7200); }, "h"},
      {"scale bytes shares the prefix", [] { return FormatValueOnScale(true, 4194304, 4194304, "bytes", 1048576); }, "1 MB"},
      {"scale duration in minutes", [] { return FormatValueOnScale(true, 600, 300, "s", 90); }, "1.5 m"},
      {"scale without unit", [] { return FormatValueOnScale(false, 100, 100, "percent", 42.4); }, "42"},
      {"zero in ms is below the resolution", [] { return FormatValueWithUnit("ms", 0); }, "< 1 ms"},
      {"sub-millisecond in ms", [] { return FormatValueWithUnit("ms", 0.3); }, "300 \xC2\xB5s"},
      {"zero in seconds", [] { return FormatValueWithUnit("s", 0); }, "0 s"},
      {"suffix of a zero in ms", [] { return UnitSuffixFor("ms", 0); }, "ms"},
      {"suffix of a zero in s", [] { return UnitSuffixFor("s", 0); }, "s"},
      {"scale of zeros in ms", [] { return FormatValueOnScale(true, 0, 0, "ms", 0); }, "0 ms"},
      {"polarity", [] { auto p = MetricPolarity(8, "<="); return std::to_string(p.first) + (p.second ? " lower-bad" : ""); }, "1 lower-bad"},
      {"polarity si", [] { auto p = MetricPolarity(9, ">"); return std::to_string(p.first) + (p.second ? " lower-bad" : ""); }, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got()) << c.what;
}

TEST(ValueFormat, UnitTableHoldsEveryNameOnce) {
  // Spot checks across the table's groups; a lookup must land on its own row.
  const std::pair<const char*, int> names[] = {
      {"pct", 1}, {"yes/no", 2}, {"stratum", 3}, {"\xC2\xB0" "c", 4}, {"tenths of degrees celsius", 4},
      {"millisecond", 5}, {"\xC2\xB5s", 5}, {"100 nanoseconds", 5}, {"kib", 6}, {"tb", 6}, {"bytes/sec", 7},
      {"octets", 8}, {"megahertz", 9}, {"1", 10}, {"workers", 10}, {"waits/s", 11}, {"persecond", 11},
      {"revolutions per minute", 11}, {"load", 12}, {"usd", 12}};
  for (auto& [name, cls] : names) {
    const nv_unit_t* row = FindUnit(name);
    ASSERT_NE(nullptr, row) << name;
    EXPECT_STREQ(name, row->name);
    EXPECT_EQ(cls, row->unitClass) << name;
  }
  EXPECT_EQ(nullptr, FindUnit(""));
  EXPECT_EQ(nullptr, FindUnit("   "));
}

}  // namespace
