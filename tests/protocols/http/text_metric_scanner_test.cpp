// Named numbers in plain-text and exposition-format answers.
#include "protocols/http/text_metric_scanner.h"

#include <gtest/gtest.h>

namespace {

struct FindCase {
  const char* text;
  const char* name;
  const char* filter;
  bool found;
  double value;
};

TEST(TextMetricScanner, FindsTheFirstWholeWordNumber) {
  const FindCase cases[] = {
      {"# HELP node_load1 x\nnode_load1 0.52\n", "node_load1", "", true, 0.52},
      {"temp: 21.5", "temp", "", true, 21.5},
      {"temp=21.5", "temp", "", true, 21.5},
      {"temp > 21.5", "temp", "", true, 21.5},
      {"my_temp 5", "temp", "", false, 0},
      {"temp_max 9\ntemp 7", "temp", "", true, 7},
      {"temp abc\ntemp 5", "temp", "", true, 5},
      {"temp NaN\ntemp 5", "temp", "", false, 0},
      {"cpu{host=\"a\",note=\"x}y\"} 12", "cpu", "", true, 12},
      {"cpu{host=\"a\"} 12", "cpu", "host=\"b\"", false, 0},
      {"  \t\r\ncpu 1e999\n", "cpu", "", false, 0},
      {"cpu", "cpu", "", false, 0},
      {"cpu{host=\"a\"", "cpu", "", false, 0},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    double v = -1;
    EXPECT_EQ(FindMetricInText(t.c_str(), static_cast<int>(t.size()), c.name, c.filter, &v), c.found) << c.text;
    if (c.found) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

TEST(TextMetricScanner, LabelValuesHonourWordStartAndEscapes) {
  std::string v;
  EXPECT_TRUE(FindLabelValue("job=\"api\",instance=\"web1\"", "instance", &v));
  EXPECT_EQ(v, "web1");
  EXPECT_FALSE(FindLabelValue("job=\"api\",instance=\"web1\"", "stance", &v));
  EXPECT_TRUE(FindLabelValue("x=\"a\\\"b\"", "x", &v));
  EXPECT_EQ(v, "a\"b");
  EXPECT_TRUE(FindLabelValue("x=\"a\\nb\"", "x", &v));
  EXPECT_EQ(v, "a\nb");
  EXPECT_FALSE(FindLabelValue("x=\"open", "x", &v));
}

TEST(TextMetricScanner, SeriesKeepTheFirstNumberOfEachLabel) {
  std::string t =
      "api_requests_total{code=\"200\"} 10\napi_requests_total{code=\"500\"} 2\n"
      "api_requests_total 5\napi_requests_total{code=\"200\"} 7\n";
  std::vector<nv_labelled_value_t> out;
  ASSERT_TRUE(FindMetricSeriesInText(t.c_str(), static_cast<int>(t.size()), "api_requests_total", "", "code", &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].label, "200");
  EXPECT_EQ(out[0].value, 10);
  EXPECT_EQ(out[1].label, "500");
  EXPECT_EQ(out[1].value, 2);
  EXPECT_FALSE(FindMetricSeriesInText(t.c_str(), static_cast<int>(t.size()), "api_requests_total", "", "job", &out));
}

}  // namespace
