// The webhook channel against the console's own civetweb server on
// 127.0.0.1, over HTTP and HTTPS with a test CA: the JSON it posts, its
// escapes, the answers it counts as delivered, the url rules and the TLS
// checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "alerts/delivery/channel_dispatch.h"
#include "alerts/delivery/webhook_channel.h"
#include "service/net/resolve_host.h"
#include "tests/alerts/delivery/webhook_receiver.h"
#include "tests/protocols/http/test_peers.h"

namespace {

using webhooktest::CWebhookReceiver;

std::string Pem(const char* name) {
  const CTestCerts& certs = CTestCerts::Get();
  const std::string path = certs.dir + "/" + name + "-combined.pem";
  std::ofstream out(path);
  out << ReadFileText(certs.File((std::string(name) + ".pem").c_str()))
      << ReadFileText(certs.File((std::string(name) + ".key").c_str()));
  return path;
}

class WebhookChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1); }
  static void TearDownTestSuite() { unsetenv("SSL_CERT_FILE"); }
};

TEST_F(WebhookChannelTest, TheReceiverGetsTheSubjectAndBodyAsJsonWithTheirEscapes) {
  CWebhookReceiver* receiver = CWebhookReceiver::Shared("");
  ASSERT_NE(nullptr, receiver);
  CWebhookReceiver& r = *receiver;
  std::string text;
  const std::string subject = "say \"hi\" \\ \tnow\r\x1b";
  const std::string body = "line1\nline2 \xc3\xa9";
  EXPECT_EQ(0, DispatchToChannel("webhook", "url=http://127.0.0.1:" + std::to_string(r.Port()) + "/hook", subject,
                                 body, &text));
  EXPECT_EQ("HTTP 200", text);
  const auto posts = r.Controller().Posts();
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ("{\"subject\":\"say \\\"hi\\\" \\\\ \\tnow\\u001b\",\"body\":\"line1\\nline2 \xc3\xa9\"}", posts[0].body);
  EXPECT_EQ("application/json", posts[0].contentType);
  EXPECT_EQ("127.0.0.1", posts[0].host);
}

TEST_F(WebhookChannelTest, HttpsWithPortAndQueryIsVerifiedAndPostsThePathAsGiven) {
  CWebhookReceiver* receiver = CWebhookReceiver::Shared(Pem("server"));
  ASSERT_NE(nullptr, receiver);
  CWebhookReceiver& r = *receiver;
  std::string text;
  EXPECT_EQ(0, DeliverWebhook("url=https://localhost:" + std::to_string(r.Port()) + "/in?k=1", "s", "b", &text));
  EXPECT_EQ("HTTP 200", text);
  const auto posts = r.Controller().Posts();
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ("/in", posts[0].uri);
  EXPECT_EQ("k=1", posts[0].query);
  EXPECT_EQ("localhost", posts[0].host);  // the Host header carries no port
}

TEST_F(WebhookChannelTest, AnUntrustedOrWrongNameCertificateFailsUnlessVerificationIsOff) {
  for (const char* cert : {"stranger", "other"}) {
    CWebhookReceiver* receiver = CWebhookReceiver::Shared(Pem(cert));
    ASSERT_NE(nullptr, receiver);
    CWebhookReceiver& r = *receiver;
    const std::string url = "url=https://127.0.0.1:" + std::to_string(r.Port()) + "/hook";
    std::string text;
    EXPECT_EQ(-1, DeliverWebhook(url, "s", "b", &text)) << cert;
    EXPECT_EQ("tls/connect failed", text);
    EXPECT_TRUE(r.Controller().Posts().empty()) << cert;
    EXPECT_EQ(0, DeliverWebhook(url + ";tls_verify=0", "s", "b", &text)) << cert;
    EXPECT_EQ(1u, r.Controller().Posts().size()) << cert;
  }
}

TEST_F(WebhookChannelTest, OnlyA2xxAnswerCountsAsDelivered) {
  CWebhookReceiver* receiver = CWebhookReceiver::Shared("");
  ASSERT_NE(nullptr, receiver);
  CWebhookReceiver& r = *receiver;
  const std::string base = "url=http://127.0.0.1:" + std::to_string(r.Port());
  std::string text;
  // Redirects are not followed: nothing reached the target.
  EXPECT_EQ(-1, DeliverWebhook(base + "/moved", "s", "b", &text));
  EXPECT_EQ("HTTP 302", text);
  EXPECT_EQ(-1, DeliverWebhook(base + "/gone", "s", "b", &text));
  EXPECT_EQ("HTTP 404", text);
  const int closed = FreeLocalPort();
  EXPECT_EQ(-1, DeliverWebhook("url=http://127.0.0.1:" + std::to_string(closed) + "/hook", "s", "b", &text));
  EXPECT_EQ("connect failed", text);
}

bool NoSuchHost(const std::string&, int, std::string*) { return false; }

TEST_F(WebhookChannelTest, UrlRules) {
  struct Case {
    const char* nconfig;
    const char* text;
  } cases[] = {
      {"", "webhook config missing url"},
      {"url=", "webhook config missing url"},
      {"url=ftp://h/x", "bad url"},
      {"url=HTTP://h/x", "bad url"},
      {"url=http:///x", "bad url"},
      {"url=http://h:0/x", "bad url"},
      {"url=http://h:x/", "bad url"},
      {"url=http://h/a b", "bad url"},
      {"url=http://h/a\x01", "bad url"},
      {"url=https://nowhere.test:8443/in", "dns failed: nowhere.test"},
  };
  ResolveSetTestHooks(NoSuchHost, nullptr);
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(-1, DeliverWebhook(c.nconfig, "s", "b", &text)) << c.nconfig;
    EXPECT_EQ(c.text, text) << c.nconfig;
  }
  ResolveSetTestHooks(nullptr, nullptr);
  WebhookTarget t;
  ASSERT_TRUE(ParseWebhookUrl("https://h.example:8443/in?k=1", &t));
  EXPECT_TRUE(t.tls);
  EXPECT_EQ("h.example", t.host);
  EXPECT_EQ(8443, t.port);
  EXPECT_EQ("/in?k=1", t.path);
  ASSERT_TRUE(ParseWebhookUrl("http://h", &t));
  EXPECT_EQ("/", t.path);
  EXPECT_EQ(80, t.port);
}

TEST(ChannelDispatch, TypesAreExactAndTimeoutsAreChecked) {
  std::string text = "x";
  EXPECT_EQ(-1, DispatchToChannel("Email", "", "s", "b", &text));
  EXPECT_EQ("unknown channel type: Email", text);
  EXPECT_EQ(-1, DispatchToChannel("email", "to=a@b", "s", "b", &text));
  EXPECT_EQ("email config missing to/smtp_host", text);
  for (const char* ok : {"", "5", "120", "030"}) EXPECT_TRUE(IsValidChannelTimeout(ok)) << ok;
  for (const char* bad : {"4", "121", "0030", "1x", "-5"}) EXPECT_FALSE(IsValidChannelTimeout(bad)) << bad;
}

}  // namespace
