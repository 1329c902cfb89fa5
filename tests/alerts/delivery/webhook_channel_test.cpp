// The webhook channel against the console's own civetweb server on
// 127.0.0.1, over HTTP and HTTPS with a test CA: the JSON it posts, its
// escapes, the answers it counts as delivered, the url rules and the TLS
// checks; and against scripted servers that refuse, reset or close, what a
// failed delivery says.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>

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
    EXPECT_EQ("TLS handshake failed with the webhook at 127.0.0.1 (TCP port " + std::to_string(r.Port()) +
                  "): the server's certificate chain or name did not check out, or it speaks no TLS",
              text);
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
  const std::string where = "the webhook at 127.0.0.1 (TCP port " + std::to_string(r.Port()) + ")";
  EXPECT_EQ(-1, DeliverWebhook(base + "/moved", "s", "b", &text));
  EXPECT_EQ("HTTP 302: " + where + " answered with a redirect, which is not followed", text);
  EXPECT_EQ(-1, DeliverWebhook(base + "/gone", "s", "b", &text));
  EXPECT_EQ("HTTP 404: " + where + " answered with a status that is not 2xx", text);
}

// A delivery that got no whole answer says why, naming the webhook by its
// host and port and never the path or query that carries its token: a
// port where nothing listens, a server that resets its connection inside
// the headers or the body of a 200 answer, one that closes without
// answering or answers with something that is not HTTP, and a plain port
// asked for TLS.
TEST_F(WebhookChannelTest, AFailedDeliverySaysWhatHappened) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  using Pieces = std::vector<std::string>;
  const struct {
    const char* what;
    Pieces pieces;  // no server at all when empty and ending kHold
    CScriptedServer::Ending ending;
    const char* scheme;
    std::string text;  // {where}: the webhook and its port
  } cases[] = {
      {"nothing listens", {}, CScriptedServer::kHold, "http",
       "Refused: {where} refused the connection; nothing listens on that port"},
      {"a reset inside the headers", {head}, CScriptedServer::kReset, "http",
       "Reset: the connection to {where} was reset after 49 bytes of the answer, inside its headers"},
      {"a reset inside the body", {head + "Content-Length: 11\r\n\r\n", "{\"ok\""}, CScriptedServer::kReset, "http",
       "Reset: the connection to {where} was reset after 76 bytes of the answer, before the end of its body (5 of "
       "the 11 bytes its Content-Length announced)"},
      {"a close without an answer", {}, CScriptedServer::kClose, "http",
       "No HTTP answer: {where} closed the connection without answering"},
      {"an answer that is not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n"}, CScriptedServer::kClose, "http",
       "Unreadable answer: {where} answered with something that is not HTTP"},
      {"TLS asked of a plain port", {"HTTP/1.1 400 Bad Request\r\n\r\n"}, CScriptedServer::kClose, "https",
       "TLS handshake failed with {where}: the server's certificate chain or name did not check out, or it speaks no "
       "TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Pieces pieces = c.pieces;
    const bool none = pieces.empty() && c.ending == CScriptedServer::kHold;
    std::unique_ptr<CScriptedServer> server;
    if (!none) server = std::make_unique<CScriptedServer>([pieces](const std::string&) { return pieces; }, 0, c.ending);
    const int port = server ? server->port : FreeLocalPort();
    std::string text = c.text;
    text.replace(text.find("{where}"), 7, "the webhook at 127.0.0.1 (TCP port " + std::to_string(port) + ")");
    std::string got;
    EXPECT_EQ(-1, DispatchToChannel("webhook",
                                    std::string("url=") + c.scheme + "://127.0.0.1:" + std::to_string(port) +
                                        "/hooks/s3cr3t-path?key=s3cr3t-query",
                                    "s", "b", &got));
    EXPECT_EQ(text, got);
    EXPECT_EQ(std::string::npos, got.find("s3cr3t"));
    if (server && std::string(c.scheme) == "http") {
      ASSERT_EQ(1, server->Count());
      EXPECT_EQ(0u, server->Requests()[0].find("POST /hooks/s3cr3t-path?key=s3cr3t-query HTTP/1.1\r\n"));
    }
  }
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
      {"url=http://h:70000/", "bad url"},
      {"url=http://h:-1/", "bad url"},
      {"url=http://h:/", "bad url"},
      {"url=http://h/a b", "bad url"},
      {"url=http://h/a\x01", "bad url"},
      {"url=https://t0ken@hooks.example/x",
       "bad url: a webhook url cannot carry a user name or password (a token goes in its path or query)"},
      {"url=https://user:8443@hooks.example/x",
       "bad url: a webhook url cannot carry a user name or password (a token goes in its path or query)"},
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
