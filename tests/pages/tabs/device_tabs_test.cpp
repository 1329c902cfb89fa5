// The open-device tab list: its query text read and written, the current
// device added, and the strip's links and escaped labels.
#include "pages/tabs/device_tabs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Ids = std::vector<int64_t>;

TEST(DeviceTabsTest, ParseKeepsDistinctIdsInRange) {
  std::string seventy;
  Ids firstSixtyFour;
  for (int i = 1; i <= 70; ++i) {
    seventy += (i > 1 ? "," : "") + std::to_string(i);
    if (i <= 64) firstSixtyFour.push_back(i);
  }
  const struct {
    const char* text;
    Ids want;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"5,5, 7,,x9,0,3", {5, 7, 3}},
      {"12 34", {12}},
      {"7x,8", {7, 8}},
      {"-4,+5,6", {6}},
      {"1000000000,2", {1000000000, 2}},
      // a number past the largest id is dropped with its token, not turned into another device's id
      {"99999999999", {}},
      {"1000000001,4", {4}},
      {"99999999999999999999999999,4", {4}},
      {" , ,", {}},
      {seventy.c_str(), firstSixtyFour},
  };
  for (const auto& c : cases) {
    Ids got = {42};
    ParseDeviceTabs(c.text, &got);
    EXPECT_EQ(c.want, got) << (c.text ? c.text : "(none)");
  }
}

TEST(DeviceTabsTest, JoinAndContains) {
  const Ids tabs = {4, 9, 12};
  EXPECT_EQ("4,9,12", JoinDeviceTabs(tabs));
  EXPECT_EQ("4,12", JoinDeviceTabsExcept(tabs, 9));
  EXPECT_EQ("", JoinDeviceTabsExcept({9}, 9));
  EXPECT_EQ("", JoinDeviceTabs({}));
  EXPECT_TRUE(DeviceTabsContains(tabs, 12));
  EXPECT_FALSE(DeviceTabsContains(tabs, 5));
}

TEST(DeviceTabsTest, ParamWithAddsTheCurrentDeviceFirst) {
  const struct {
    int64_t did;
    const char* tabs;
    Ids want;
    const char* suffix;
  } cases[] = {
      {9, "4,9", {4, 9}, "&amp;tabs=4,9"},
      {9, "4", {9, 4}, "&amp;tabs=9,4"},
      {0, nullptr, {}, ""},
      {0, "4,<b>", {4}, "&amp;tabs=4"},
      {3, "", {3}, "&amp;tabs=3"},
  };
  for (const auto& c : cases) {
    std::string suffix = "stale";
    Ids list;
    DeviceTabsParamWith(c.did, c.tabs, &suffix, &list);
    EXPECT_EQ(c.want, list) << c.did;
    EXPECT_EQ(c.suffix, suffix) << c.did;
  }
  std::string seventy;
  for (int i = 1; i <= 70; ++i) seventy += std::to_string(i) + ",";
  Ids full;
  DeviceTabsParamWith(100, seventy.c_str(), nullptr, &full);
  EXPECT_EQ(65u, full.size());
  EXPECT_EQ(100, full.front());
}

std::string Bar(const std::vector<LabelledDeviceTab>& tabs, int64_t current, const std::string& base = "") {
  std::string html;
  DeviceTabsBarHtml(tabs, &html, current, base);
  return html;
}

TEST(DeviceTabsTest, BarOnTheDevicesPage) {
  const std::string html = Bar({{4, "core-sw"}, {9, ""}}, 0);
  EXPECT_NE(html.find("<style>"), std::string::npos);
  EXPECT_NE(html.find("<nav class=\"nv-dtabs\" aria-label=\"Open devices\">"), std::string::npos);
  EXPECT_NE(html.find("<a class=\"nv-dtab is-active\" aria-current=\"true\" href=\"/devices?tabs=4,9\">All devices</a>"),
            std::string::npos);
  EXPECT_NE(html.find("<span class=\"nv-dtab-grp\"><a class=\"nv-dtab mono\" href=\"/device?did=4&amp;tabs=4,9\">"
                      "core-sw</a><a class=\"nv-dtab-x\" href=\"/devices?tabs=9\" aria-label=\"Close core-sw tab\" "
                      "title=\"Close\">&#10005;</a></span>"),
            std::string::npos);
  EXPECT_NE(html.find(">device 9</a><a class=\"nv-dtab-x\" href=\"/devices?tabs=4\""), std::string::npos);
  EXPECT_EQ(html.substr(html.size() - 6), "</nav>");
  EXPECT_NE(Bar({{4, "x"}}, 0).find("href=\"/devices?tabs=\" aria-label"), std::string::npos);
  EXPECT_NE(Bar({}, 0).find("href=\"/devices\">All devices</a>"), std::string::npos);
}

TEST(DeviceTabsTest, BarOnADevicePage) {
  const std::string html = Bar({{9, "edge"}, {4, "core"}}, 9);
  EXPECT_NE(html.find("<a class=\"nv-dtab\" href=\"/devices?tabs=9,4\">All devices</a>"), std::string::npos);
  EXPECT_NE(html.find("<a class=\"nv-dtab mono is-active\" aria-current=\"true\" href=\"/device?did=9&amp;tabs=9,4\">"
                      "edge</a><a class=\"nv-dtab-x\" href=\"/devices?tabs=4\""),
            std::string::npos);
  EXPECT_NE(html.find(">core</a><a class=\"nv-dtab-x\" href=\"/device?did=9&amp;tabs=9\""), std::string::npos);
  // a base link replaces the device link, and a lone current device stays in the list
  const std::string based = Bar({{4, "core"}}, 9, "/sensor?dpid=7&amp;did=9");
  EXPECT_NE(based.find("href=\"/sensor?dpid=7&amp;did=9&amp;tabs=9\""), std::string::npos);
}

TEST(DeviceTabsTest, LabelsAreEscaped) {
  const std::string html = Bar({{4, "A&B"}, {5, "<script>\"x'"}}, 0);
  EXPECT_NE(html.find(">A&amp;B</a>"), std::string::npos);
  EXPECT_NE(html.find("aria-label=\"Close A&amp;B tab\""), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;&quot;x&#39;"), std::string::npos);
}

TEST(DeviceTabsTest, RestoreScriptUsesTheSessionKey) {
  std::string html;
  AppendDeviceTabsScript(&html);
  EXPECT_EQ(0u, html.find("<script>"));
  EXPECT_NE(html.find("nv.devtabs"), std::string::npos);
  EXPECT_NE(html.find("location.replace"), std::string::npos);
  EXPECT_NE(html.find("catch(e)"), std::string::npos);
}

}  // namespace
