// The notification texts against golden files, and the text rules that
// matter: one-line fields, the cut of a long message, links and the batch.
#include <gtest/gtest.h>

#include "alerts/notify/console_base_url.h"
#include "alerts/notify/notification_texts.h"
#include "tests/alerts/notify/golden_text.h"

namespace {

using notifytest::ExpectGolden;

constexpr int64_t kT = 1718270000;  // 2024-06-13 09:13:20 UTC

EventNotifyFacts SyslogFacts() {
  EventNotifyFacts f;
  f.severity = "warning";
  f.syslog_level = 4;
  f.ev_kind = 1;
  f.source = "sshd";
  f.kind = "auth-fail";
  f.device_address = "10.0.0.7";
  f.host = "web01";
  f.source_address = "10.0.0.7";
  f.message = "Failed password for root from 203.0.113.9 port 52214 ssh2\nsecond line kept";
  f.did = 42;
  f.occurrences = 3;
  f.raised_at = kT;
  f.last_seen = kT + 125;
  f.console_base_url = "https://nv.example:8443";
  return f;
}

TEST(NotificationTexts, TestNotification) {
  notifytest::UtcScope utc;
  EXPECT_EQ("[Norvane] TEST info - Norvane", NotificationSubject("test", "info", "Norvane", ""));
  ExpectGolden("test_notification.txt", NotificationBody("test", "info", "Norvane", "test", "", "", "", ""));
}

TEST(NotificationTexts, RaisedErrorWithReason) {
  const std::string reason = SingleLineText("connection refused\r\nby peer");
  const std::string subject = NotificationSubject("raised", "error", "10.0.0.5", reason);
  EXPECT_EQ("[Norvane] RAISED error (collection failed) - 10.0.0.5", subject);
  ExpectGolden("raised_error.txt", subject + "\n\n" +
                                       NotificationBody("raised", "error", "10.0.0.5", "http_response_time", "1250",
                                                        "ms", reason, "http_response_time from probe 3"));
  // A value with an empty unit is written unchanged.
  EXPECT_NE(std::string::npos, NotificationBody("raised", "warning", "d", "p", "1250", "", "", "").find("Value: 1250"));
}

TEST(NotificationTexts, EventWithLevelAndLink) {
  notifytest::UtcScope utc;
  const EventNotifyFacts f = SyslogFacts();
  ExpectGolden("event_syslog.txt", EventNotificationSubject(f) + "\n\n" + EventNotificationBody(f));
  EventNotifyFacts none = f;
  none.did = 0;
  none.syslog_level = -1;
  none.ev_kind = 4;
  const std::string body = EventNotificationBody(none);
  EXPECT_NE(std::string::npos, body.find("Event kind: STATE\nSeverity: warning\n")) << body;
  EXPECT_NE(std::string::npos, body.find("\nhttps://nv.example:8443/events\n")) << body;
}

TEST(NotificationTexts, EventFieldsFromTheSenderStayOnTheirLines) {
  EventNotifyFacts f = SyslogFacts();
  f.device_address.clear();
  f.host = "evil\r\nBcc: x\x1b";
  f.source = "app\nSeverity: critical";
  f.kind.clear();
  const std::string subject = EventNotificationSubject(f);
  EXPECT_EQ(std::string::npos, subject.find_first_of("\r\n\x1b"));
  EXPECT_EQ("[Norvane] SYSLOG warning - evil  Bcc: x - app Severity: critical:", subject);
  const std::string body = EventNotificationBody(f);
  EXPECT_NE(std::string::npos, body.find("\nHost: evil  Bcc: x\n")) << body;
  EXPECT_NE(std::string::npos, body.find("\nApplication: app Severity: critical\n")) << body;
  EXPECT_EQ(std::string::npos, body.find("\nSeverity: critical")) << body;
  EXPECT_NE(std::string::npos, body.find("\nsecond line kept\n")) << body;  // the message keeps its lines
}

TEST(NotificationTexts, LabelsPlacesAndTheMessageCut) {
  EventNotifyFacts f;
  EXPECT_EQ("[Norvane] EVENT  - unknown source - event", EventNotificationSubject(f));
  f.source = "app";
  EXPECT_NE(std::string::npos, EventNotificationSubject(f).find(" - app:"));
  // 2,500 bytes of two-byte characters: cut within 2000 bytes on a character boundary.
  f.message.clear();
  for (int i = 0; i < 1250; ++i) f.message += "\xc3\xa9";
  f.message = "x" + f.message;
  const std::string body = EventNotificationBody(f);
  const size_t at = body.find("\nMessage:\n") + 10;
  const std::string shown = body.substr(at, body.find(" ...[truncated]\n", at) - at);
  EXPECT_EQ(1999u, shown.size());
  EXPECT_EQ(f.message.substr(0, 1999), shown);
  EXPECT_EQ("-", FormatLocalTimestamp(0));
}

TEST(NotificationTexts, ThreeHundredDeviceBatch) {
  notifytest::UtcScope utc;
  std::vector<EventNotifyFacts> list;
  for (int i = 0; i < 300; ++i) {
    EventNotifyFacts f;
    f.severity = i == 7 ? "critical" : i == 9 ? "error" : "warning";  // the first of the equal worst
    f.ev_kind = 4;
    f.device_address = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    f.host = i % 2 ? "sw-" + std::to_string(i) : "";
    f.raised_at = kT + i;
    f.console_base_url = "https://nv.example:8443";
    list.push_back(f);
  }
  const std::string body = DeviceDownBatchBody(list);
  EXPECT_EQ("[Norvane] STATE critical - 300 devices down", DeviceDownBatchSubject(list));
  ExpectGolden("device_down_batch.txt", DeviceDownBatchSubject(list) + "\n\n" + body);
  const size_t start = body.find("all.\n\n") + 6, end = body.find("  ...and ");
  EXPECT_LE(end - start, 2000u);
  std::vector<EventNotifyFacts> one(list.begin(), list.begin() + 1);
  EXPECT_EQ(0u, DeviceDownBatchBody(one).find("1 device is down.\n\n"));
}

TEST(ConsoleBaseUrl, ConfiguredHostAndPort) {
  EXPECT_EQ("https://nv.example", BuildConsoleBaseUrl("https://nv.example//", "h", 8443));
  EXPECT_EQ("https://h:443", BuildConsoleBaseUrl("", "h", 0));
  EXPECT_EQ("https://h:8443", BuildConsoleBaseUrl(nullptr, "h", 8443));
  EXPECT_EQ("", BuildConsoleBaseUrl("", "", 8443));
  EXPECT_EQ("https://[fd00::5]:8443", BuildConsoleBaseUrl("", "fd00::5", 8443));
  SetConsoleBaseUrl("https://x");
  EXPECT_EQ("https://x", ConsoleBaseUrl());
  SetConsoleBaseUrl("");
}

// Without a configured URL a mail links the console at an address the
// reader's browser can reach, not the machine's short name.
TEST(ConsoleBaseUrl, ListenHostIsTheBindAddressElseAnOwnAddressElseTheName) {
  struct {
    std::string bind;
    std::vector<std::string> own;
    std::string host;
  } cases[] = {
      {"10.99.0.1", {"10.99.0.1", "192.0.2.4"}, "10.99.0.1"},
      {"", {"10.99.0.1"}, "10.99.0.1"},
      {"0.0.0.0", {"127.0.0.1", "10.99.0.1"}, "10.99.0.1"},
      {"::", {"::1", "fd00::5"}, "fd00::5"},
      {"", {}, "nvhost"},
      {"", {"127.0.0.1"}, "nvhost"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.host, ConsoleListenHost(c.bind, c.own, "nvhost")) << c.bind;
}

}  // namespace
