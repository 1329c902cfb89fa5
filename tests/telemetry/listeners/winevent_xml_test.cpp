// Event XML to events: levels, keywords, times, event data and entities.
#include <gtest/gtest.h>

#include <string>

#include "telemetry/listeners/winevent_xml.h"

namespace {

std::string Event(const std::string& system, const std::string& data = "") {
  return "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>" + system +
         "</System>" + data + "</Event>";
}

TEST(WinEventXml, LevelsAndAuditFailure) {
  struct Case {
    std::string system;
    int severity;
  } cases[] = {
      {"<Level>1</Level>", 2}, {"<Level>2</Level>", 3}, {"<Level> 3 </Level>", 4}, {"<Level>4</Level>", 6},
      {"<Level>5</Level>", 7}, {"<Level>0</Level>", 6}, {"", 6},                     {"<Level>x</Level>", 6},
      {"<Level>4</Level><Keywords>0x8010000000000000</Keywords>", 4},
      {"<Level>2</Level><Keywords>0x8010000000000000</Keywords>", 3},
      {"<Level>4</Level><Keywords>0x8020000000000000</Keywords>", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    TelemetryEvent e;
    ASSERT_TRUE(EventXmlToTelemetry(Event(c.system), 99, &e));
    EXPECT_EQ(c.severity, e.severity);
    EXPECT_EQ(3, e.kind);
    EXPECT_EQ(-1, e.facility);
  }
}

TEST(WinEventXml, FieldsTimeAndEventData) {
  const std::string xml = Event(
      "<Provider Name='Microsoft-Windows-Security-Auditing' Guid='{x}'/><EventID Qualifiers='0'> 4625 </EventID>"
      "<TimeCreated SystemTime='2024-05-01T12:34:56.1234567Z'/><Computer> dc1.example.com </Computer>",
      "<EventData><Data Name='TargetUserName'>bob &amp; co</Data><Data Name='Empty'/><Data>x</Data></EventData>");
  TelemetryEvent e;
  ASSERT_TRUE(EventXmlToTelemetry(xml, 99, &e));
  EXPECT_EQ("Microsoft-Windows-Security-Auditing", e.app);
  EXPECT_EQ("4625", e.msgid);
  EXPECT_EQ(1714566896, e.ts_unix);
  EXPECT_EQ("dc1.example.com", e.host);
  EXPECT_EQ("TargetUserName=bob & co; x", e.message);
  EXPECT_EQ(xml, e.structured);
  TelemetryEvent none;
  EXPECT_FALSE(EventXmlToTelemetry("<Events><EventData/></Events>", 99, &none));
  TelemetryEvent late;
  ASSERT_TRUE(EventXmlToTelemetry(Event("<TimeCreated SystemTime='2024-13-01T00:00:00Z'/>"), 99, &late));
  EXPECT_EQ(99, late.ts_unix) << "an unreadable time is the receive time";
}

TEST(WinEventXml, Unescape) {
  EXPECT_EQ("A", XmlUnescape("&#x41;"));
  EXPECT_EQ("\xC3\xA9", XmlUnescape("&#233;"));
  EXPECT_EQ("&nbsp;", XmlUnescape("&nbsp;"));
  EXPECT_EQ("<a href=\"x\">'&'</a>", XmlUnescape("&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;"));
  EXPECT_EQ("\xF0\x9F\x98\x80", XmlUnescape("&#x1F600;"));
  // Above U+10FFFF, a surrogate, zero and a far ";" stand as they are.
  EXPECT_EQ("&#x110000;", XmlUnescape("&#x110000;"));
  EXPECT_EQ("&#xD800;", XmlUnescape("&#xD800;"));
  EXPECT_EQ("&#0;", XmlUnescape("&#0;"));
  EXPECT_EQ("& and then;", XmlUnescape("& and then;"));
  EXPECT_EQ("tail &", XmlUnescape("tail &"));
}

TEST(WinEventXml, SearchHelpers) {
  EXPECT_EQ(std::string::npos, FindXmlTag("<EventID>1</EventID>", "Event", 0));
  EXPECT_EQ(9u, FindXmlTag("<EventID><Event/>", "Event", 0));
  EXPECT_EQ("", XmlElementText("<Level/>", "Level"));
  EXPECT_EQ("", XmlElementText("<Level>4", "Level"));
  EXPECT_EQ("v", XmlAttribute("<T SystemTime=\"v\" Time='w'>", "T", "SystemTime"));
  EXPECT_EQ("w", XmlAttribute("<T SystemTime=\"v\" Time='w'>", "T", "Time"));
  EXPECT_EQ("", XmlAttribute("<T Time=w>", "T", "Time"));
  EXPECT_EQ(0x8010000000000000ull, ParseHexKeywords(" \t0x8010000000000000"));
  EXPECT_EQ(0u, ParseHexKeywords("8010"));
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, ParseHexKeywords("0xFFFFFFFFFFFFFFFFF"));
  EXPECT_EQ(1714566896, ParseIsoTime("2024-05-01T12:34:56.5Z"));
  EXPECT_EQ(0, ParseIsoTime("2024-05-32T12:34:56Z"));
  std::string data = "<EventData>";
  for (int i = 0; i < 300; ++i) data += "<Data Name='N'>\xC3\xA9\xC3\xA9</Data>";
  const std::string text = EventDataText(data);
  EXPECT_LE(text.size(), 1000u);
  EXPECT_GE(text.size(), 995u);
  EXPECT_NE('\xC3', text.back()) << "cut on a character boundary";
}

}  // namespace
