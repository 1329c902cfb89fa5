// Mail composition as pure text: recipients, safe header values, RFC 2047
// words, the local offset and Date, the long-line rule, and the outcome texts.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "alerts/delivery/mail_message.h"
#include "alerts/delivery/smtp_send.h"
#include "tests/alerts/delivery/mail_test_support.h"
#include "tests/alerts/notify/golden_text.h"

namespace {

using mailtest::DecodeWords;
using notifytest::TzScope;

TEST(MailMessage, RecipientsAreSplitTrimmedAndCleaned) {
  EXPECT_EQ((std::vector<std::string>{"a@x.test", "b@y.test"}), SplitMailRecipients(" a@x.test ;\tb@y.test ,, "));
  EXPECT_TRUE(SplitMailRecipients(" ; , ;; ").empty());
  EXPECT_EQ((std::vector<std::string>{"a@x.testBcc: c@z.test"}), SplitMailRecipients("a@x.test\r\nBcc: c@z.test"));
}

TEST(MailMessage, HeaderValuesLoseControlBytesAndNonAsciiIsEncoded) {
  EXPECT_EQ("okBcc: x", HeaderSafeText("ok\r\nBcc: x\x7f\x01"));
  EXPECT_EQ("plain subject", EncodeHeaderValue("plain subject"));
  const std::string longHost = "[Norvane] SYSLOG warning - " + std::string(1500, 'h');
  EXPECT_EQ(longHost, DecodeWords(EncodeHeaderValue(longHost)));  // folded, not one 1,500-byte line
  const std::string text = "[Norvane] RAISED error - Gerät in Zürich " + std::string(60, 'x') + " 日本語";
  const std::string encoded = EncodeHeaderValue(text);
  EXPECT_EQ(text, DecodeWords(encoded));
  size_t start = 0;
  while (start < encoded.size()) {
    size_t end = encoded.find("\r\n ", start);
    if (end == std::string::npos) end = encoded.size();
    EXPECT_LE(end - start, 75u) << encoded;  // every encoded word within its limit
    start = end + 3;
  }
}

TEST(MailMessage, LocalOffsetAndDateFollowTheZone) {
  const int64_t winter = 1704067200;  // 2024-01-01 00:00:00 UTC
  struct Case {
    const char* tz;
    int offset;
    const char* date;
  } cases[] = {
      {"UTC", 0, "Mon, 01 Jan 2024 00:00:00 +0000"},
      {"America/New_York", -18000, "Sun, 31 Dec 2023 19:00:00 -0500"},
      {"Asia/Kolkata", 19800, "Mon, 01 Jan 2024 05:30:00 +0530"},
      {"Pacific/Kiritimati", 50400, "Mon, 01 Jan 2024 14:00:00 +1400"},
  };
  for (const Case& c : cases) {
    TzScope tz(c.tz);
    EXPECT_EQ(c.offset, LocalUtcOffsetSeconds(winter)) << c.tz;
    EXPECT_EQ(c.date, FormatMailDate(winter)) << c.tz;
  }
}

TEST(MailMessage, AnOverLongSevenBitLineIsSentQuotedPrintable) {
  TzScope tz("UTC");
  nv_mail_message_t m;
  m.from = "norvane@localhost";
  m.to = {"a@x.test", "b@y.test"};
  m.subject = "s";
  m.date = 1704067200;
  m.messageId = "id@norvane";
  m.body = "first\n" + std::string(1500, 'a') + "\nlast";
  const std::string data = RenderMessageData(m);
  const std::string head =
      "Date: Mon, 01 Jan 2024 00:00:00 +0000\r\nFrom: Norvane <norvane@localhost>\r\nTo: a@x.test,\r\n b@y.test\r\n"
      "Subject: s\r\nMessage-ID: <id@norvane>\r\nMIME-Version: 1.0\r\n";
  ASSERT_EQ(0u, data.find(head)) << data;
  EXPECT_EQ(head + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
            data.substr(0, data.find("\r\n\r\n") + 4));
  size_t run = 0, longest = 0;
  for (char c : data) {
    run = (c == '\r' || c == '\n') ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, 998u);
  // A short plain body is sent as composed, 7bit.
  m.body = "Event: raised\nSeverity: error";
  EXPECT_NE(std::string::npos, RenderMessageData(m).find("7bit\r\n\r\nEvent: raised\r\nSeverity: error\r\n"));
  // Not 7-bit: sent as composed (quoted-printable) whatever its lines.
  m.body.assign(1500, 'a');
  m.body += " \xc3\xa9";
  EXPECT_EQ(RenderMailMessage(m), RenderMessageData(m));
  EXPECT_NE(std::string::npos, RenderMessageData(m).find("=C3=A9"));
  // No From header without a sender.
  m.from.clear();
  EXPECT_EQ(std::string::npos, RenderMessageData(m).find("From:"));
}

TEST(SmtpOutcome, TextsAndTheMapFromLibcurl) {
  EXPECT_EQ("no error", SmtpErrorText(0));
  EXPECT_EQ("authentication failed (user name or password rejected)", SmtpErrorText(5));
  EXPECT_EQ("STARTTLS not available on this server/port", SmtpErrorText(25));
  EXPECT_EQ("no valid recipient", SmtpErrorText(38));
  EXPECT_EQ("mailcore error 26", SmtpErrorText(26));
  struct Case {
    int curl;
    SmtpStage stage;
    long reply;
    int code;
  } cases[] = {
      {CURLE_COULDNT_CONNECT, SmtpStage::kConnect, 0, 1},
      {CURLE_OPERATION_TIMEDOUT, SmtpStage::kConnect, 0, 1},
      {CURLE_SSL_CONNECT_ERROR, SmtpStage::kConnect, 0, 2},
      {CURLE_WEIRD_SERVER_REPLY, SmtpStage::kConnect, 500, 3},
      {CURLE_PEER_FAILED_VERIFICATION, SmtpStage::kConnect, 0, 4},
      {CURLE_LOGIN_DENIED, SmtpStage::kConnect, 535, 5},
      {CURLE_USE_SSL_FAILED, SmtpStage::kConnect, 0, 25},
      {CURLE_SEND_ERROR, SmtpStage::kMail, 552, 27},
      {CURLE_SEND_ERROR, SmtpStage::kMail, 550, 28},
      {CURLE_WEIRD_SERVER_REPLY, SmtpStage::kData, 554, 30},
      {CURLE_SEND_ERROR, SmtpStage::kMail, 530, 31},
      {CURLE_URL_MALFORMAT, SmtpStage::kConnect, 0, 34},
      {CURLE_SEND_ERROR, SmtpStage::kRecipient, 550, 38},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, SmtpOutcomeCode(c.curl, c.stage, c.reply)) << c.curl;
}

}  // namespace
