// The syslog parser over both header forms, their times and the PRI rules.
#include <gtest/gtest.h>

#include <string>

#include "telemetry/listeners/syslog_parse.h"

namespace {

TelemetryEvent Parse(const std::string& text, int64_t received) {
  TelemetryEvent e;
  ParseSyslog(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()), "192.0.2.7", received,
              &e);
  return e;
}

constexpr int64_t k20241012 = 1728691200;  // 2024-10-12T00:00:00Z

struct Case {
  const char* name;
  std::string text;
  int64_t received;
  int severity, facility;
  int64_t ts;
  const char* host;
  const char* app;
  const char* msgid;  // "*" for a computed signature
  const char* structured;
  const char* message;
};

TEST(SyslogParse, HeaderFormsAndTheirFields) {
  const Case cases[] = {
      {"BSD with PRI 34", "<34>Oct 11 22:14:15 mymachine su: 'su root' failed for lonvick on /dev/pts/8", k20241012,
       2, 4, 1728684855, "mymachine", "su", "*", "", "'su root' failed for lonvick on /dev/pts/8"},
      {"RFC 5424 with PRI 165",
       "<165>1 2003-10-11T22:14:15.003Z mymachine.example.com evntslog - ID47 [exampleSDID@32473 iut=\"3\" "
       "eventSource=\"Application\"] An application event log entry",
       k20241012, 5, 20, 1065910455, "mymachine.example.com", "evntslog", "ID47",
       "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\"]", "An application event log entry"},
      {"BSD tag with a process id", "<13>Oct 11 22:14:15 box sshd[4242]: Accepted key", k20241012, 5, 1, 1728684855,
       "box", "sshd[4242]", "*", "", "Accepted key"},
      {"RFC 5424 PROCID joins the app", "<13>1 - host app 123 - - msg", k20241012, 5, 1, k20241012, "host",
       "app[123]", "*", "", "msg"},
      {"RFC 5424 nil fields", "<14>1 - - - - - - hello", k20241012, 6, 1, k20241012, "", "", "*", "", "hello"},
      {"RFC 5424 escaped bracket and two elements", "<14>1 - h a - M [x a=\"1\\]\"][y b=\"2\"] rest", k20241012, 6, 1,
       k20241012, "h", "a", "M", "[x a=\"1\\]\"][y b=\"2\"]", "rest"},
      {"RFC 5424 element never closed", "<14>1 - h a - M [x a=\"1\"", k20241012, 6, 1, k20241012, "h", "a", "M",
       "[x a=\"1\"", ""},
      {"RFC 5424 byte order mark", "<14>1 - h a - M - \xEF\xBB\xBFtext", k20241012, 6, 1, k20241012, "h", "a", "M",
       "", "text"},
      {"no PRI", "Oct 11 22:14:15 box app: hi", k20241012, 5, -1, 1728684855, "box", "app", "*", "", "hi"},
      {"empty PRI is no emergency", "<>box app: hi", k20241012, 5, -1, k20241012, "<>box", "app", "*", "", "hi"},
      {"PRI above 191 is none", "<999>box app: hi", k20241012, 5, -1, k20241012, "<999>box", "app", "*", "", "hi"},
      {"PRI 191", "<191>box app: hi", k20241012, 7, 23, k20241012, "box", "app", "*", "", "hi"},
      {"PRI 0", "<0>box app: hi", k20241012, 0, 0, k20241012, "box", "app", "*", "", "hi"},
      {"PRI of four digits is none", "<0013>box x", k20241012, 5, -1, k20241012, "<0013>box", "", "*", "", "x"},
      {"one word of tag characters", "<13>Oct 11 22:14:15 host word", k20241012, 5, 1, 1728684855, "host", "", "*",
       "", "word"},
      {"line ends and NULs removed", std::string("<13>box app: hi\r\n\0\0", 20), k20241012, 5, 1, k20241012, "box",
       "app", "*", "", "hi"},
      {"empty", "", k20241012, 5, -1, k20241012, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TelemetryEvent e = Parse(c.text, c.received);
    EXPECT_EQ(1, e.kind);
    EXPECT_EQ("192.0.2.7", e.source_ip);
    EXPECT_EQ(c.severity, e.severity);
    EXPECT_EQ(c.facility, e.facility);
    EXPECT_EQ(c.ts, e.ts_unix);
    EXPECT_EQ(c.host, e.host);
    EXPECT_EQ(c.app, e.app);
    if (std::string(c.msgid) == "*") {
      EXPECT_EQ(MessageSignature(c.message), e.msgid);
      EXPECT_EQ(8u, e.msgid.size());
    } else {
      EXPECT_EQ(c.msgid, e.msgid);
    }
    EXPECT_EQ(c.structured, e.structured);
    EXPECT_EQ(c.message, e.message);
  }
}

TEST(SyslogParse, BsdYearFollowsTheReceiveTime) {
  const int64_t newYear = 1735690200;  // 2025-01-01T00:10:00Z
  // 31 December received on 1 January belongs to the year before.
  EXPECT_EQ(1735689540, Parse("<13>Dec 31 23:59:00 host app: x", newYear).ts_unix);
  // A time a little ahead of the receive time stays in the receive year.
  EXPECT_EQ(1735690740, Parse("<13>Jan  1 00:19:00 host app: x", newYear).ts_unix);
  // Further ahead than ten minutes, it is the receive time.
  const TelemetryEvent ahead = Parse("<13>Jan  1 12:30:00 host app: x", newYear);
  EXPECT_EQ(newYear, ahead.ts_unix);
  EXPECT_EQ("[header time=\"Jan  1 12:30:00\"]", ahead.structured);
  EXPECT_EQ("host", ahead.host);
  EXPECT_EQ("x", ahead.message);
}

// A header time from before 1990 or more than ten minutes after receipt is
// not the event's time: the receipt time is, and the sender's text stays in
// the structured data, after the sender's own elements.
TEST(SyslogParse, HeaderTimesOutsideTheirBoundsGiveWayToTheReceiveTime) {
  const int64_t received = 1714566896;  // 2024-05-01T12:34:56Z
  struct Bound {
    const char* name;
    std::string text;
    int64_t ts;
    const char* structured;
    const char* message;
  } cases[] = {
      {"year 9999", "<14>1 9999-12-31T23:59:59Z h a - M - far", received, "[header time=\"9999-12-31T23:59:59Z\"]",
       "far"},
      {"ten minutes ahead is taken", "<14>1 2024-05-01T12:44:56Z h a - M - near", received + 600, "", "near"},
      {"ten minutes and a second ahead", "<14>1 2024-05-01T12:44:57Z h a - M - near", received,
       "[header time=\"2024-05-01T12:44:57Z\"]", "near"},
      {"a huge offset", "<14>1 2024-05-01T12:34:56-999999:00 h a - M - off", received,
       "[header time=\"2024-05-01T12:34:56-999999:00\"]", "off"},
      {"a huge offset the other way", "<14>1 2024-05-01T12:34:56+999999:00 h a - M - off", received,
       "[header time=\"2024-05-01T12:34:56+999999:00\"]", "off"},
      {"1989", "<14>1 1989-12-31T23:59:59Z h a - M - old", received, "[header time=\"1989-12-31T23:59:59Z\"]",
       "old"},
      {"1990 is taken", "<14>1 1990-01-01T00:00:00Z h a - M - old", 631152000, "", "old"},
      {"after the sender's elements, quotes escaped", "<14>1 9999-01-01T00:00:00\"]Z h a - M [x a=\"1\"] m", received,
       "[x a=\"1\"][header time=\"9999-01-01T00:00:00\\\"\\]Z\"]", "m"},
      {"a nine-digit BSD day", "<13>Jan 123456789 10:00:00 box app: hi", received,
       "[header time=\"Jan 123456789 1\"]", "app: hi"},
      {"a BSD time an hour ahead", "<13>May  1 13:34:56 box app: hi", received, "[header time=\"May  1 13:34:56\"]",
       "hi"},
      {"a BSD time on time", "<13>May  1 12:34:56 box app: hi", received, "", "hi"},
      {"no header time at all", "<14>1 - h a - M - none", received, "", "none"},
  };
  for (const Bound& c : cases) {
    SCOPED_TRACE(c.name);
    const TelemetryEvent e = Parse(c.text, received);
    EXPECT_EQ(c.ts, e.ts_unix);
    EXPECT_EQ(c.structured, e.structured);
    EXPECT_EQ(c.message, e.message);
  }
}

TEST(SyslogParse, Rfc3339Offsets) {
  const int64_t base = 1714566896;  // 2024-05-01T12:34:56Z
  EXPECT_EQ(base, Rfc3339ToUnix("2024-05-01T12:34:56Z"));
  EXPECT_EQ(base, Rfc3339ToUnix("2024-05-01T12:34:56.1234567Z"));
  EXPECT_EQ(base + 7 * 3600, Rfc3339ToUnix("2024-05-01T12:34:56.123-07:00"));
  EXPECT_EQ(base - 2 * 3600, Rfc3339ToUnix("2024-05-01T12:34:56+02:00"));
  EXPECT_EQ(base - 5 * 3600 - 30 * 60, Rfc3339ToUnix("2024-05-01T12:34:56+05:30"));
  EXPECT_EQ(base, Rfc3339ToUnix("2024-05-01T12:34:56"));
  EXPECT_EQ(0, Rfc3339ToUnix("-"));
  EXPECT_EQ(0, Rfc3339ToUnix(""));
  EXPECT_EQ(0, Rfc3339ToUnix("2024-05-01"));
  EXPECT_EQ(0, Rfc3339ToUnix("yesterday"));
  // Out-of-range fields roll over.
  EXPECT_EQ(CivilToUnix(2025, 1, 1, 0, 0, 0), CivilToUnix(2024, 13, 1, 0, 0, 0));
  EXPECT_EQ(CivilToUnix(2024, 3, 1, 0, 0, 0), CivilToUnix(2024, 2, 30, 0, 0, 0));
  EXPECT_EQ(951782400, CivilToUnix(2000, 2, 29, 0, 0, 0));
  EXPECT_EQ(0, CivilToUnix(1970, 1, 1, 0, 0, 0));
  // An RFC 5424 time that does not read keeps the receive time.
  EXPECT_EQ(77, Parse("<14>1 garbage h a - - - m", 77).ts_unix);
}

TEST(SyslogParse, MessageSignatureFoldsNumbersAndAddresses) {
  const std::string a = MessageSignature("Connection from 10.1.2.3 port 5522 closed after 12 s (id 0x9f8e7d6c)");
  EXPECT_EQ(a, MessageSignature("connection   from 192.168.100.200 port 1 closed after 99999 s (id 0x1a2b3c4d)"));
  EXPECT_NE(a, MessageSignature("Connection from 10.1.2.3 port 5522 opened after 12 s (id 0x9f8e7d6c)"));
  EXPECT_EQ(8u, a.size());
  EXPECT_EQ(std::string::npos, a.find_first_not_of("0123456789abcdef"));
  EXPECT_EQ("", MessageSignature(""));
  EXPECT_EQ("", MessageSignature(" \t\r\n "));
  // Words of hex letters are words: "bad" and "cafe" stay apart.
  EXPECT_NE(MessageSignature("bad cafe"), MessageSignature("bee face"));
  // The FNV-1a hash of the normal form "user # logged in".
  EXPECT_EQ(MessageSignature("user # logged in"), MessageSignature("User 42 logged  in  "));
}

}  // namespace
