// The shared page helpers: each escape for its context, the template
// filler's single pass, percent-encoding, the decimal and id-list readers,
// the too-long answer, the devices link and the frame header.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pages/frame/form_read.h"
#include "pages/frame/page_escape.h"
#include "pages/frame/page_frame.h"
#include "web/format/template_fill.h"

namespace {

TEST(PageEscape, EachContextGetsItsOwnEscape) {
  const std::string hostile = "a&b<c>d\"e'f";
  EXPECT_EQ("a&amp;b&lt;c&gt;d&quot;e'f", HtmlEscape(hostile));
  std::string five;
  HtmlEscapeAppend(&five, hostile);
  EXPECT_EQ("a&amp;b&lt;c&gt;d&quot;e&#39;f", five);
  EXPECT_EQ("\\\"\\\\\\n\\r\\t\\u0001\\u0000", JsonEscapeHtmlSafe(std::string("\"\\\n\r\t\x01\0", 7)));
  EXPECT_EQ("\\u003c/script>", JsonEscapeHtmlSafe("</script>"));
  EXPECT_EQ("\xc3\xa9", JsonEscapeHtmlSafe("\xc3\xa9"));  // UTF-8 passes
  EXPECT_EQ("a-Z_0.9~%20%2F%3F%26%3D%C3%A9%00", PercentEncode(std::string("a-Z_0.9~ /?&=\xc3\xa9", 15) + std::string(1, '\0')));
}

TEST(TemplateFill, ValuesAreNeverSearchedAgain) {
  std::string page = "<b>{{USER}}</b> {{TREE}} {{USER}} {{OTHER}}";
  EXPECT_EQ(3, TemplateFill(&page, {{"{{USER}}", "{{TREE}}"}, {"{{TREE}}", "t{{USER}}"}}));
  EXPECT_EQ("<b>{{TREE}}</b> t{{USER}} {{TREE}} {{OTHER}}", page);

  std::string all = "x{{A}}y{{A}}";
  EXPECT_EQ(2, TemplateReplaceAll(&all, "{{A}}", "{{A}}{{A}}"));
  EXPECT_EQ("x{{A}}{{A}}y{{A}}{{A}}", all);
  std::string first = "{{A}}{{A}}";
  EXPECT_TRUE(TemplateReplaceFirst(&first, "{{A}}", "1"));
  EXPECT_EQ("1{{A}}", first);
  EXPECT_FALSE(TemplateReplaceFirst(&first, "{{B}}", "1"));
  EXPECT_EQ("discovery.tmpl.html not found in the working directory", TemplateMissingText("discovery.tmpl.html"));
}

TEST(FormRead, DecimalsAndIdListsReadAsTheFormsSendThem) {
  const struct {
    const char* text;
    int64_t value;
  } decimals[] = {
      {"42", 42}, {"  -7x", -7}, {"+5", 5}, {"", 0}, {"abc", 0}, {"-", 0}, {"\t12 3", 12},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& d : decimals) EXPECT_EQ(d.value, ParseDecimalInt64(d.text)) << d.text;
  EXPECT_EQ((std::vector<int64_t>{3, 5, 3, 9}), ParseIdList("3,5,,0,-2,x, 3,9abc"));
  EXPECT_TRUE(ParseIdList("").empty());
  EXPECT_TRUE(ParseIdList(",,,").empty());
}

TEST(FormRead, TheTooLongAnswerNamesTheFieldAndItsLimit) {
  EXPECT_EQ("{\"ok\":false,\"error\":\"too_long\",\"field\":\"list of network ranges\",\"message\":\"The list of "
            "network ranges is too long (2048 characters at most).\"}",
            TooLongJson("list of network ranges", 2048));
  EXPECT_EQ("The value is too long (5 characters at most).", TooLongMessage("", 5));
  EXPECT_NE(std::string::npos, TooLongJson("a\"b", 1).find("\"field\":\"a\\\"b\""));
  EXPECT_EQ(2u, FormTextUnits("\xf0\x9f\x98\x80"));  // one four-byte sequence
  EXPECT_EQ(3u, FormTextUnits("a\xc3\xa9\xff"));
}

TEST(PageFrame, HeaderLinksAndUser) {
  EXPECT_EQ("/devices", FrameDevicesLink(""));
  EXPECT_EQ("/devices?tabs=3,4", FrameDevicesLink("&amp;tabs=3,4"));
  const std::string header = FrameHeaderHtml("devices", "<ada>");
  EXPECT_NE(std::string::npos, header.find("<a href=\"/devices\" data-nav=\"devices\" aria-current=\"page\">Devices</a>"));
  EXPECT_NE(std::string::npos, header.find("<a href=\"/\" data-nav=\"dashboard\">Dashboard</a>"));
  EXPECT_NE(std::string::npos, header.find("<div class=\"nv-user\">&lt;ada&gt;</div>"));
  EXPECT_EQ(1u, [&] {
    size_t n = 0;
    for (size_t at = header.find("aria-current"); at != std::string::npos; at = header.find("aria-current", at + 1)) ++n;
    return n;
  }());
  EXPECT_EQ(std::string::npos, FrameHeaderHtml("", "x").find("aria-current"));
  EXPECT_NE(std::string::npos, FrameTextSizeScript().find("nv.textsize"));
  std::string page = "<body data-nv-tier=\"{{TIER}}\">{{USER}}";
  FillFrameUser(&page, "a&b", "\"senior\"");
  EXPECT_EQ("<body data-nv-tier=\"&quot;senior&quot;\">a&amp;b", page);
}

}  // namespace
