// The layout text reader and writer: tables of stored texts and what they
// read as, and the write -> read -> write round trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/dashboards/dashboard_layout.h"
#include "pages/dashboards/dashboard_store.h"

namespace {

std::vector<nv_dash_widget_t> Parse(const std::string& text, bool expectOk = true) {
  std::vector<nv_dash_widget_t> out;
  std::string error;
  EXPECT_EQ(expectOk, ParseDashboardLayout(text, &out, &error)) << text << " -> " << error;
  return out;
}

TEST(DashboardLayout, ShippedLayoutReadsAsEightPanels) {
  const std::vector<nv_dash_widget_t> w = Parse(kBuiltinDashboardLayout);
  ASSERT_EQ(8u, w.size());
  const char* expect[8][3] = {{"kpis", "xl", "strip"},   {"hygiene", "m", "strip"}, {"heatmap", "l", "strip"},
                              {"attention", "m", "left"}, {"events", "m", "left"},   {"alerts", "l", "rail"},
                              {"links", "m", "rail"},     {"health", "m", "rail"}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(expect[i][0], w[i].type);
    EXPECT_EQ(expect[i][1], w[i].w);
    EXPECT_EQ(expect[i][2], w[i].slot);
    EXPECT_EQ(24, w[i].hours);
    EXPECT_EQ(5, w[i].limit);
  }
  EXPECT_EQ(std::string(kBuiltinDashboardLayout), WriteDashboardLayout(w));
}

TEST(DashboardLayout, UnreadableTextsNameTheirFault) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{}", "layout has no widgets array"},
      {"", "layout has no widgets array"},
      {"{\"cards\":[]}", "layout has no widgets array"},
      {"{\"widgets\":[{\"w\":\"l\"}]}", "widgets array is empty"},
      {"{\"widgets\":{}}", "widgets array is empty"},
      {"{\"widgets\":[", "widgets array is empty"},
      {"\"widgets\"", "widgets array is empty"},
  };
  for (const Case& c : cases) {
    std::vector<nv_dash_widget_t> out(3);
    std::string error;
    EXPECT_FALSE(ParseDashboardLayout(c.text, &out, &error)) << c.text;
    EXPECT_EQ(c.error, error) << c.text;
    EXPECT_TRUE(out.empty());
  }
}

TEST(DashboardLayout, TheWrittenEmptyListReadsAsAnEmptyLayout) {
  const std::string empty = WriteDashboardLayout({});
  EXPECT_EQ("{\"widgets\":[]}", empty);
  std::vector<nv_dash_widget_t> out(2);
  std::string error;
  EXPECT_TRUE(ParseDashboardLayout(empty, &out, &error));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(ParseDashboardLayout("{ \"widgets\" : [ ] }", &out, &error));
}

TEST(DashboardLayout, BadValuesAreNormalised) {
  struct Case {
    const char* text;
    const char* type;
    const char* w;
    const char* slot;
    int hours, limit;
    long long did;
  } cases[] = {
      {"{\"widgets\":[{\"did\":5}]}", "unknown", "m", "left", 24, 5, 5},
      {"{\"widgets\":[{\"type\":\"stat\",\"w\":\"XL\",\"slot\":\"\"}]}", "stat", "m", "left", 24, 5, 0},
      {"{\"widgets\":[{\"type\":\"stat\",\"w\":\"s\",\"slot\":\"Rail\"}]}", "stat", "s", "left", 24, 5, 0},
      {"{\"widgets\":[{\"type\":\"chart\",\"hours\":0}]}", "chart", "m", "left", 24, 5, 0},
      {"{\"widgets\":[{\"type\":\"chart\",\"hours\":-3}]}", "chart", "m", "left", 24, 5, 0},
      {"{\"widgets\":[{\"type\":\"chart\",\"hours\":\"48\"}]}", "chart", "m", "left", 48, 5, 0},
      {"{\"widgets\":[{\"type\":\"chart\",\"hours\":500}]}", "chart", "m", "left", 500, 5, 0},
      {"{\"widgets\":[{\"type\":\"chart\",\"hours\":0.5}]}", "chart", "m", "left", 0, 5, 0},
      {"{\"widgets\":[{\"type\":\"chart\",\"hours\":1e300}]}", "chart", "m", "left", 2147483647, 5, 0},
      {"{\"widgets\":[{\"type\":\"flowheat\",\"hours\":1,\"limit\":0}]}", "flowheat", "m", "left", 2, 5, 0},
      {"{\"widgets\":[{\"type\":\"flowheat\",\"hours\":500,\"limit\":99}]}", "flowheat", "m", "left", 168, 25, 0},
      {"{\"widgets\":[{\"type\":\"stat\",\"did\":-4.9,\"w\":\"l\",\"slot\":\"rail\"}]}", "stat", "l", "rail", 24, 5,
       -4},
      {"{\"widgets\":[{\"type\":\"stat\",\"did\":true}]}", "stat", "m", "left", 24, 5, 1},
  };
  for (const auto& c : cases) {
    const std::vector<nv_dash_widget_t> w = Parse(c.text);
    ASSERT_EQ(1u, w.size()) << c.text;
    EXPECT_EQ(c.type, w[0].type) << c.text;
    EXPECT_EQ(c.w, w[0].w) << c.text;
    EXPECT_EQ(c.slot, w[0].slot) << c.text;
    EXPECT_EQ(c.hours, w[0].hours) << c.text;
    EXPECT_EQ(c.limit, w[0].limit) << c.text;
    EXPECT_EQ(c.did, w[0].did) << c.text;
  }
}

TEST(DashboardLayout, ThreeHundredWidgetsReadAsTheFirst256) {
  std::string text = "{\"widgets\":[";
  for (int i = 0; i < 300; ++i) text += (i ? "," : "") + std::string("{\"type\":\"label\",\"did\":") + std::to_string(i + 1) + "}";
  text += "]}";
  const std::vector<nv_dash_widget_t> w = Parse(text);
  ASSERT_EQ(256u, w.size());
  EXPECT_EQ(256, w.back().did);
}

TEST(DashboardLayout, EscapesReadAndWriteAsTheStoreKeepsThem) {
  struct Case {
    const char* raw;
    const char* read;
  } cases[] = {
      {"a\\\"b\\\\c", "a\"b\\c"},   {"\\u00e9!", "?!"},        {"x\\u12", "xu12"}, {"tab\\there", "tab\there"},
      {"nl\\nx", "nl\nx"},          {"\\r\\b\\f\\/", "rbf/"},  {"end\\", "end\\"}, {"\\uZZZZq", "?q"},
      {"\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read, LayoutJsonUnescape(c.raw)) << c.raw;

  std::string out;
  LayoutJsonEscape(std::string("q\"b\\n\nt\tr\r\x01z"), &out);
  EXPECT_EQ("q\\\"b\\\\n\\ntrz", out);

  nv_dash_widget_t w;
  w.type = "label";
  w.title = "say \"hi\" \\ {{USER}} </script>";
  w.text = "two\nlines\twith tab";
  const std::string text = WriteDashboardLayout({w});
  const std::vector<nv_dash_widget_t> back = Parse(text);
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ(w.title, back[0].title);
  EXPECT_EQ("two\nlineswith tab", back[0].text);

  // An unknown type with a quote or backslash is kept as written, save after save.
  w.type = "odd\"type\\";
  const std::string odd = WriteDashboardLayout({w});
  const std::vector<nv_dash_widget_t> oddBack = Parse(odd);
  ASSERT_EQ(1u, oddBack.size());
  EXPECT_EQ(w.type, oddBack[0].type);
  EXPECT_EQ(odd, WriteDashboardLayout(oddBack));
  // A control character in a known type does not hide what the type is.
  const std::vector<nv_dash_widget_t> talkers = Parse("{\"widgets\":[{\"type\":\"toptalkers\x0f\"}]}");
  ASSERT_EQ(1u, talkers.size());
  EXPECT_EQ("toptalkers", talkers[0].type);
  // Stored texts read as the writer writes them: a title of control
  // characters alone is no title, and a tab inside a code goes, so the
  // first save already gives the text every later save gives.
  const std::string stored = std::string("{\"widgets\":[{\"type\":\"label\",\"title\":\"") +
                             std::string("\0\x01\t", 3) + "\",\"code\":\"a\tb\\tc\",\"text\":\"x\ny\r\"}]}";
  const std::vector<nv_dash_widget_t> controls = Parse(stored);
  ASSERT_EQ(1u, controls.size());
  EXPECT_EQ("", controls[0].title);
  EXPECT_EQ("abc", controls[0].code);
  EXPECT_EQ("x\ny", controls[0].text);
  const std::string saved = WriteDashboardLayout(controls);
  EXPECT_EQ(saved, WriteDashboardLayout(Parse(saved)));
}

// A widget's sensor id is stored and read back; a layout stored before
// widgets named sensors (a device and a code) reads without one, and a
// sensor id that is no id is none.
TEST(DashboardLayout, ASensorIdIsKeptAndAStoredDeviceAndCodeReadWithoutOne) {
  const std::vector<nv_dash_widget_t> stored = Parse(
      "{\"widgets\":[{\"type\":\"chart\",\"did\":7,\"code\":\"cpu\",\"hours\":2},{\"type\":\"stat\",\"dpid\":-3}]}");
  ASSERT_EQ(2u, stored.size());
  EXPECT_EQ(0, stored[0].dpid);
  EXPECT_EQ(7, stored[0].did);
  EXPECT_EQ("cpu", stored[0].code);
  EXPECT_EQ(0, stored[1].dpid);
  nv_dash_widget_t named = stored[0];
  named.dpid = 4242;
  const std::string text = WriteDashboardLayout({named});
  EXPECT_EQ("{\"widgets\":[{\"type\":\"chart\",\"w\":\"m\",\"slot\":\"left\",\"did\":7,\"dpid\":4242,\"code\":"
            "\"cpu\",\"hours\":2}]}",
            text);
  EXPECT_EQ(4242, Parse(text).at(0).dpid);
}

TEST(DashboardLayout, WriterEmitsOnlyTheMembersThatApply) {
  nv_dash_widget_t stat;
  stat.type = "stat";
  stat.code = "cpu";
  nv_dash_widget_t chart;
  chart.type = "chart";
  chart.did = 7;
  chart.hours = 48;
  nv_dash_widget_t top;
  top.type = "toptalkers";
  top.w = "l";
  top.slot = "rail";
  top.gid = 3;
  nv_dash_widget_t label;
  label.type = "label";
  label.hours = 99;
  EXPECT_EQ(
      "{\"widgets\":[{\"type\":\"stat\",\"w\":\"m\",\"slot\":\"left\",\"code\":\"cpu\"},"
      "{\"type\":\"chart\",\"w\":\"m\",\"slot\":\"left\",\"did\":7,\"hours\":48},"
      "{\"type\":\"toptalkers\",\"w\":\"l\",\"slot\":\"rail\",\"gid\":3,\"hours\":24,\"limit\":5},"
      "{\"type\":\"label\",\"w\":\"m\",\"slot\":\"left\"}]}",
      WriteDashboardLayout({stat, chart, top, label}));
  EXPECT_EQ(
      "{\"widgets\":[{\"type\":\"label\",\"w\":\"xl\",\"slot\":\"left\",\"text\":\"Empty dashboard -- use Edit to "
      "add widgets.\"}]}",
      StarterDashboardLayout());
}

}  // namespace
