// The e-mail channel against a real SMTP server on 127.0.0.1 (aiosmtpd, run
// by smtp_sink.py) in plain, STARTTLS and TLS modes with AUTH PLAIN and
// LOGIN: what arrives, the outcome texts of refusals, the rule that keeps a
// password off a clear connection, a silent server, the bound and the stop.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "alerts/delivery/channel_dispatch.h"
#include "alerts/delivery/email_channel.h"
#include "collect/collect_stop.h"
#include "tests/alerts/delivery/mail_test_support.h"
#include "tests/peers/smtp_sink.h"
#include "tests/protocols/http/test_peers.h"

namespace {

using mailtest::DecodeWords;

using smtptest::CSmtpSink;
using smtptest::nv_sink_options_t;

class EmailChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1); }
  static void TearDownTestSuite() { unsetenv("SSL_CERT_FILE"); }
  static nv_sink_options_t Options(const std::string& mode, const std::string& user = "",
                                   const char* cert = "server") {
    nv_sink_options_t o;
    o.mode = mode;
    o.cert = CTestCerts::Get().File((std::string(cert) + ".pem").c_str());
    o.key = CTestCerts::Get().File((std::string(cert) + ".key").c_str());
    if (!user.empty()) {
      o.user = user;
      o.password = "s3cret";
    }
    return o;
  }
  static std::string Config(const CSmtpSink& s, const std::string& rest) {
    // The first entry of a key wins: the case's own settings come first.
    return rest + ";to=ops@example.test;smtp_host=127.0.0.1;timeout_s=5;smtp_port=" + std::to_string(s.Port());
  }
  static std::string Where(const CSmtpSink& s) { return "127.0.0.1:" + std::to_string(s.Port()); }
};

// The header block of a received message (unfolded) and its body.
std::string Header(const std::string& message, const std::string& name) {
  const size_t end = message.find("\r\n\r\n");
  const std::string head = message.substr(0, end);
  const std::string needle = "\r\n" + name + ": ";
  size_t at = ("\r\n" + head).find(needle);
  if (at == std::string::npos) return "";
  std::string value;
  size_t i = at + needle.size() - 2;
  for (;;) {
    const size_t eol = head.find("\r\n", i);
    value += head.substr(i, eol == std::string::npos ? std::string::npos : eol - i);
    if (eol == std::string::npos || eol + 2 >= head.size() || (head[eol + 2] != ' ' && head[eol + 2] != '\t')) break;
    i = eol + 2;
  }
  return value;
}

TEST_F(EmailChannelTest, APlainMessageArrivesWithSafeHeadersAndItsLongLineEncoded) {
  CSmtpSink sink;
  ASSERT_TRUE(sink.Start(Options("plain")));
  std::string text;
  const std::string subject = "[Norvane] RAISED error - Gerät\r\nBcc: victim@example.test";
  const std::string body = "Event: raised\n" + std::string(1500, 'x') + "\nend";
  EXPECT_EQ(0, DispatchToChannel("email", Config(sink, "to= a@example.test , b@example.test,,"), subject, body,
                                 &text));
  EXPECT_EQ("SMTP ok (plain)", text);
  const auto messages = sink.Messages();
  ASSERT_EQ(1u, messages.size());
  const std::string& m = messages[0];
  EXPECT_EQ("a@example.test,b@example.test", Header(m, "X-Envelope-To"));
  EXPECT_EQ("norvane@localhost", Header(m, "X-Envelope-From"));
  EXPECT_EQ("Norvane <norvane@localhost>", Header(m, "From"));
  EXPECT_EQ("[Norvane] RAISED error - GerätBcc: victim@example.test", DecodeWords(Header(m, "Subject")));
  EXPECT_EQ("", Header(m, "Bcc"));
  EXPECT_TRUE(std::regex_match(Header(m, "Date"),
                               std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                          "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}")))
      << Header(m, "Date");
  EXPECT_EQ("quoted-printable", Header(m, "Content-Transfer-Encoding"));
  EXPECT_NE(std::string::npos, m.find("Event: raised\r\n" + std::string(75, 'x') + "=\r\n"));
}

TEST_F(EmailChannelTest, EncryptedConversationsLogInWithEitherMechanism) {
  struct Case {
    const char* mode;
    const char* settings;
    const char* text;
  } cases[] = {
      {"starttls", "encrypt=starttls;auth=plain", "SMTP ok (starttls, auth)"},
      {"starttls", "encrypt=starttls;auth=login", "SMTP ok (starttls, auth)"},
      {"tls", "encrypt=tls;auth=login", "SMTP ok (tls, auth)"},
      {"starttls", "", "SMTP ok (starttls, auth)"},  // a user name without encrypt still gets STARTTLS
  };
  for (const Case& c : cases) {
    CSmtpSink sink;
    ASSERT_TRUE(sink.Start(Options(c.mode, "robot")));
    std::string text;
    EXPECT_EQ(0, DeliverEmail(Config(sink, std::string(c.settings) + ";smtp_user=robot;smtp_pass=s3cret"), "s",
                              "body", &text))
        << c.settings;
    EXPECT_EQ(c.text, text) << c.settings;
    EXPECT_EQ(1u, sink.Messages().size()) << c.settings;
  }
}

TEST_F(EmailChannelTest, RefusalsGiveTheirTexts) {
  CSmtpSink auth;
  ASSERT_TRUE(auth.Start(Options("starttls", "robot")));
  std::string text;
  EXPECT_EQ(-1, DeliverEmail(Config(auth, "encrypt=starttls;smtp_user=robot;smtp_pass=wrong"), "s", "b", &text));
  EXPECT_EQ("smtp connect/auth failed (" + Where(auth) + "): authentication failed (user name or password rejected)",
            text);
  EXPECT_EQ(-1, DeliverEmail(Config(auth, "encrypt=starttls;from="), "s", "b", &text));
  EXPECT_EQ("smtp send failed: no sender address", text);

  CSmtpSink plain;
  ASSERT_TRUE(plain.Start(Options("plain")));
  EXPECT_EQ(-1, DeliverEmail(Config(plain, "encrypt=starttls"), "s", "b", &text));
  EXPECT_EQ("smtp connect/auth failed (" + Where(plain) + "): STARTTLS not available on this server/port", text);
  EXPECT_EQ(-1, DeliverEmail(Config(plain, "encrypt=tls"), "s", "b", &text));
  EXPECT_EQ("smtp connect/auth failed (" + Where(plain) + "): TLS not available (the server does not offer "
            "encryption on this port)",
            text);
  EXPECT_EQ(-1, DeliverEmail("smtp_host=127.0.0.1;to= ; ,;smtp_port=" + std::to_string(plain.Port()), "s", "b",
                             &text));
  EXPECT_EQ("email config has no usable recipient", text);
  EXPECT_TRUE(plain.Messages().empty());

  CSmtpSink stranger;
  ASSERT_TRUE(stranger.Start(Options("tls", "", "stranger")));
  EXPECT_EQ(-1, DeliverEmail(Config(stranger, "encrypt=tls"), "s", "b", &text));
  EXPECT_EQ("smtp connect/auth failed (" + Where(stranger) + "): the server's TLS certificate was rejected", text);
}

TEST_F(EmailChannelTest, APasswordNeverCrossesInClearUnlessTheChannelAllowsIt) {
  nv_sink_options_t o = Options("plain", "robot");
  o.authPlain = true;
  CSmtpSink sink;
  ASSERT_TRUE(sink.Start(o));
  std::string text;
  EXPECT_EQ(-1, DeliverEmail(Config(sink, "smtp_user=robot;smtp_pass=s3cret"), "s", "b", &text));
  EXPECT_EQ("smtp connect/auth failed (" + Where(sink) + "): STARTTLS not available on this server/port", text);
  EXPECT_TRUE(sink.Messages().empty());
  EXPECT_EQ(0, DeliverEmail(Config(sink, "smtp_user=robot;smtp_pass=s3cret;allow_plain_auth=1"), "s", "b", &text));
  EXPECT_EQ("SMTP ok (plain, auth)", text);
  EXPECT_EQ(1u, sink.Messages().size());
}

TEST_F(EmailChannelTest, ASilentServerEndsTheConversationAtItsTimeout) {
  CSmtpSink sink;
  ASSERT_TRUE(sink.Start(Options("silent")));
  std::string text;
  EXPECT_EQ(-1, DeliverEmail(Config(sink, "timeout_s=1"), "s", "b", &text));
  EXPECT_EQ("smtp connect/auth failed (" + Where(sink) + "): connection failed (host/port unreachable, or the server "
            "closed the connection)",
            text);
  EXPECT_EQ(0, RunningSmtpConversations());
}

TEST(SmtpBound, AConversationPastItsWaitIsAbandonedAndStillCounted) {
  std::atomic<bool> release{false};
  std::string text;
  const int r = RunSmtpBounded(
      1000,
      [&release](std::string* out) {
        while (!release.load()) usleep(10000);
        *out = "late";
        return 0;
      },
      &text);
  EXPECT_EQ(-1, r);
  EXPECT_EQ("smtp: no answer within 1 s (the conversation was abandoned)", text);
  EXPECT_EQ(1, RunningSmtpConversations());
  release = true;
  WaitSmtpThreadsDone();
  EXPECT_EQ(0, RunningSmtpConversations());
  EXPECT_EQ(0, RunSmtpBounded(1000, [](std::string* out) { *out = "fine"; return 0; }, &text));
  EXPECT_EQ("fine", text);
}

TEST_F(EmailChannelTest, TheServiceStopEndsARunningConversation) {
  CSmtpSink sink;
  ASSERT_TRUE(sink.Start(Options("silent")));
  const std::string config = Config(sink, "timeout_s=120");
  // The stop is the process's: the child runs this test alone in a program
  // started anew, not a fork of one that earlier tests left threads in.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);  // a conversation that ignored the stop would run 245 s
        std::thread stopper([] {
          usleep(300 * 1000);
          RequestCollectStop();
        });
        std::string text;
        const int r = DeliverEmail(config, "s", "b", &text);
        WaitSmtpThreadsDone();  // the stop step "abandoned e-mail deliveries"
        stopper.join();
        exit(r == -1 && text == "smtp: abandoned: the service is stopping" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
