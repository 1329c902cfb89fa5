// The authentication lines and token flows, against a scripted token and
// login server on 127.0.0.1 that records what it was sent, and the
// sentence of a token that could not be had.
#include "protocols/http/http_auth.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "collect/collect_job.h"
#include "tests/protocols/http/test_peers.h"

namespace {

CollectJob Job(const std::string& key, const std::string& secret, const std::string& meta) {
  CollectJob j;
  j.method = "http";
  j.cloud_key = key;
  j.cloud_secret = secret;
  j.cloud_meta = meta;
  return j;
}

std::string Answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The line for job and why there is none.
std::pair<std::string, std::string> LineAndWhy(const CollectJob& job) {
  std::string why = "stale";
  std::string line = ApplyHttpAuth(job, &why);
  return {line, why};
}

std::string BodyOf(const std::string& request) {
  size_t b = request.find("\r\n\r\n");
  return b == std::string::npos ? "" : request.substr(b + 4);
}

TEST(HttpAuthTexts, EncodingsAndUrls) {
  EXPECT_EQ(Base64Encode("u:p"), "dTpw");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode(""), "");
  std::string body;
  FormAppendField(&body, "scope", "");
  FormAppendField(&body, "a", "a b&c");
  FormAppendField(&body, "b", "x-._~");
  EXPECT_EQ(body, "a=a%20b%26c&b=x-._~");

  std::string host, path;
  int port = 0;
  bool tls = false;
  EXPECT_FALSE(ParseHttpUrl("HTTPS://host/x", &host, &port, &tls, &path));
  ASSERT_TRUE(ParseHttpUrl("https://host:8443", &host, &port, &tls, &path));
  EXPECT_EQ(host, "host");
  EXPECT_EQ(port, 8443);
  EXPECT_TRUE(tls);
  EXPECT_EQ(path, "/");
  ASSERT_TRUE(ParseHttpUrl("http://host/a/b?c=d", &host, &port, &tls, &path));
  EXPECT_EQ(port, 80);
  EXPECT_FALSE(tls);
  EXPECT_EQ(path, "/a/b?c=d");
  EXPECT_FALSE(ParseHttpUrl("http:///x", &host, &port, &tls, &path));
  // A user name or password in the url is not sent, nor said.
  EXPECT_FALSE(ParseHttpUrl("https://t0ken@auth.example/token", &host, &port, &tls, &path));

  EXPECT_EQ(LoginJsonBody("{}", "a\"b", "p\\\n"), R"({"user":"a\"b","password":"p\\\n"})");
  EXPECT_EQ(LoginJsonBody(R"({"user_field":"login","pass_field":"pw"})", "u", "p"), R"({"login":"u","pw":"p"})");
  EXPECT_EQ(OAuth2TokenRequestBody(R"({"grant":"password","client_id":"c","username":"u","password":"p w"})", "s"),
            "grant_type=password&client_id=c&client_secret=s&username=u&password=p%20w");
  EXPECT_EQ(OAuth2TokenRequestBody(R"({"grant":"refresh_token"})", "s"), "");
}

TEST(HttpAuthTexts, FixedKindsNeedNoNetwork) {
  EXPECT_EQ(ApplyHttpAuth(Job("u", "", R"({"kind":"basic"})")), "");
  EXPECT_EQ(ApplyHttpAuth(Job("u", "p", R"({"kind":"basic"})")), "Authorization: Basic dTpw");
  EXPECT_EQ(ApplyHttpAuth(Job("", "t", "")), "Authorization: Bearer t");
  EXPECT_EQ(ApplyHttpAuth(Job("", "t", R"({"kind":"apikey"})")), "Authorization: Bearer t");
  EXPECT_EQ(ApplyHttpAuth(Job("pem", "key", R"({"kind":"cert"})")), "");
  EXPECT_EQ(ApplyHttpAuth(Job("", "t\r\nX-Evil: 1", "")), "");
}

class HttpAuthFlows : public ::testing::Test {
 protected:
  void SetUp() override { AuthTokenCacheClear(); }
  std::string Url(const CScriptedServer& s, const char* path) {
    return "http://127.0.0.1:" + std::to_string(s.port) + path;
  }
};

TEST_F(HttpAuthFlows, OAuth2TokenIsFetchedOnceDecodedAndCached) {
  CScriptedServer server([](const std::string&) {
    return std::vector<std::string>{Answer("200 OK", "", R"({"access_token":"a\/b.c","token_type":"Bearer"})")};
  });
  std::string meta = R"({"kind":"oauth2","client_id":"cid","scope":"read all","token_url":")" + Url(server, "/token") + "\"}";
  EXPECT_EQ(ApplyHttpAuth(Job("app", "s x", meta)), "Authorization: Bearer a/b.c");
  EXPECT_EQ(ApplyHttpAuth(Job("app", "s x", meta)), "Authorization: Bearer a/b.c");
  ASSERT_EQ(server.Count(), 1);
  std::string req = server.Requests()[0];
  EXPECT_EQ(req.rfind("POST /token HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(req.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_NE(req.find("Accept: application/json\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(req), "grant_type=client_credentials&client_id=cid&client_secret=s%20x&scope=read%20all");
  // Another secret for the same key and URL is a token of its own.
  EXPECT_EQ(ApplyHttpAuth(Job("app", "other", meta)), "Authorization: Bearer a/b.c");
  EXPECT_EQ(server.Count(), 2);
}

TEST_F(HttpAuthFlows, ShortLivedTokensAreFetchedEveryTime) {
  CScriptedServer server([](const std::string&) {
    return std::vector<std::string>{Answer("200 OK", "", R"({"access_token":"t","expires_in":20})")};
  });
  std::string meta = R"({"kind":"oauth2","token_url":")" + Url(server, "/t") + "\"}";
  EXPECT_EQ(ApplyHttpAuth(Job("k", "s", meta)), "Authorization: Bearer t");
  EXPECT_EQ(ApplyHttpAuth(Job("k", "s", meta)), "Authorization: Bearer t");
  EXPECT_EQ(server.Count(), 2);
}

TEST_F(HttpAuthFlows, RefusedOrUnfitTokensGiveNoLineAndSayWhy) {
  CScriptedServer server([](const std::string& req) {
    if (req.find("POST /ctl") == 0) return std::vector<std::string>{Answer("200 OK", "", R"({"access_token":"a\u000ab"})")};
    if (req.find("POST /empty") == 0) return std::vector<std::string>{Answer("200 OK", "", R"({"access_token":""})")};
    return std::vector<std::string>{Answer("401 Unauthorized", "", R"({"error":"invalid_client"})")};
  });
  const std::string where = "the token endpoint at 127.0.0.1 (TCP port " + std::to_string(server.port) + ")";
  for (const char* path : {"/ctl", "/empty", "/refused"}) {
    std::string meta = R"({"kind":"oauth2","token_url":")" + Url(server, path) + "\"}";
    const std::string status = std::string(path) == "/refused" ? "401" : "200";
    EXPECT_EQ(LineAndWhy(Job("k", "s", meta)),
              std::make_pair(std::string(), "No token: " + where + " answered with status " + status +
                                                " and no usable access_token"))
        << path;
  }
  EXPECT_EQ(server.Count(), 3);
  EXPECT_EQ(LineAndWhy(Job("k", "s", R"({"kind":"oauth2","grant":"refresh_token","token_url":")" + Url(server, "/x") + "\"}")),
            std::make_pair(std::string(), std::string("Not asked: the credential's grant \"refresh_token\" is neither "
                                                      "client_credentials nor password")));
  for (const char* url : {"ftp://127.0.0.1/x", "http://t0ken@127.0.0.1/x"}) {
    const auto got = LineAndWhy(Job("k", "s", std::string(R"({"kind":"oauth2","token_url":")") + url + "\"}"));
    EXPECT_EQ(got, std::make_pair(std::string(), std::string("Not asked: the credential's token_url must be an "
                                                             "http:// or https:// URL of a host, without a user name "
                                                             "or password")))
        << url;
  }
  EXPECT_EQ(LineAndWhy(Job("k", "s", R"({"kind":"oauth2"})")),
            std::make_pair(std::string(), std::string("Not asked: the OAuth2 credential names no token_url")));
  EXPECT_EQ(server.Count(), 3);
  // A fixed line needs no token: nothing to say.
  EXPECT_EQ(LineAndWhy(Job("u", "p", R"({"kind":"basic"})")),
            std::make_pair(std::string("Authorization: Basic dTpw"), std::string()));
}

// A token or login endpoint that breaks its answer off, or where nothing
// listens, gives no token, and the sentence of its exchange says why.
TEST_F(HttpAuthFlows, AnEndpointThatBreaksItsAnswerSaysWhy) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  using Pieces = std::vector<std::string>;
  const struct {
    const char* what;
    Pieces pieces;
    CScriptedServer::Ending ending;
    std::string why;  // {where}: the endpoint and its port
  } cases[] = {
      {"nothing listens", {}, CScriptedServer::kHold, "Refused: {where} refused the connection; nothing listens on that port"},
      {"a reset inside the headers", {head}, CScriptedServer::kReset,
       "Reset: the connection to {where} was reset after 49 bytes of the answer, inside its headers"},
      {"a close inside the body", {head + "Content-Length: 40\r\n\r\n", R"({"access_token":"tok)"},
       CScriptedServer::kClose,
       "Cut short: the connection to {where} was closed after 91 bytes of the answer, before the end of its body (20 "
       "of the 40 bytes its Content-Length announced)"},
      {"a close without an answer", {}, CScriptedServer::kClose,
       "No HTTP answer: {where} closed the connection without answering"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Pieces pieces = c.pieces;
    std::unique_ptr<CScriptedServer> server;
    if (!pieces.empty() || c.ending != CScriptedServer::kHold)
      server = std::make_unique<CScriptedServer>([pieces](const std::string&) { return pieces; }, 0, c.ending);
    const int port = server ? server->port : FreeLocalPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/t";
    for (const char* flow : {"token", "login"}) {
      const bool oauth2 = std::string(flow) == "token";
      AuthTokenCacheClear();
      const std::string meta = oauth2 ? R"({"kind":"oauth2","token_url":")" + url + "\"}"
                                      : R"({"kind":"session","inject_header":"X-Session","token_url":")" + url + "\"}";
      std::string why = c.why;
      why.replace(why.find("{where}"), 7, std::string("the ") + flow + " endpoint at 127.0.0.1 (TCP port " +
                                              std::to_string(port) + ")");
      EXPECT_EQ(LineAndWhy(Job("k", "s3cr3t", meta)), std::make_pair(std::string(), why)) << flow;
    }
    if (server) {
      EXPECT_EQ(2, server->Count());
    }
  }
}

TEST_F(HttpAuthFlows, SessionLoginsByJsonAndByHeader) {
  CScriptedServer server([](const std::string& req) {
    if (req.find("POST /json") == 0) return std::vector<std::string>{Answer("200 OK", "", R"({"key":"sess1"})")};
    if (req.find("POST /hdr") == 0) return std::vector<std::string>{Answer("201 Created", "x-auth-token: abc\r\n", "")};
    return std::vector<std::string>{Answer("401 Unauthorized", "", R"({"key":"no"})")};
  });
  std::string meta = R"({"kind":"session","inject_header":"X-Session","token_url":")" + Url(server, "/json") + "\"}";
  EXPECT_EQ(ApplyHttpAuth(Job("a\"b", "pw", meta)), "X-Session: sess1");
  EXPECT_EQ(ApplyHttpAuth(Job("a\"b", "pw", meta)), "X-Session: sess1");
  ASSERT_EQ(server.Count(), 1);
  std::string req = server.Requests()[0];
  EXPECT_NE(req.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(req), R"({"user":"a\"b","password":"pw"})");

  meta = R"({"kind":"session","inject_header":"X-Session","login":"header","login_header":"X-Key","token_from":"header:X-Auth-Token","token_url":")" +
         Url(server, "/hdr") + "\"}";
  EXPECT_EQ(ApplyHttpAuth(Job("u", "secret", meta)), "X-Session: abc");
  ASSERT_EQ(server.Count(), 2);
  EXPECT_NE(server.Requests()[1].find("X-Key: secret\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(server.Requests()[1]), "");

  meta = R"({"kind":"session","inject_header":"X-Session","token_url":")" + Url(server, "/denied") + "\"}";
  EXPECT_EQ(LineAndWhy(Job("u", "p", meta)),
            std::make_pair(std::string(), "No session token: the login endpoint at 127.0.0.1 (TCP port " +
                                              std::to_string(server.port) + ") answered the login with status 401"));
  meta = R"({"kind":"session","inject_header":"X-Session","token_from":"json:sid","token_url":")" +
         Url(server, "/json") + "\"}";
  EXPECT_EQ(LineAndWhy(Job("u3", "p", meta)),
            std::make_pair(std::string(), "No session token: the login endpoint at 127.0.0.1 (TCP port " +
                                              std::to_string(server.port) +
                                              ") answered with status 200 but without the token at \"json:sid\""));
  meta = R"({"kind":"session","token_url":")" + Url(server, "/json") + "\"}";
  EXPECT_EQ(LineAndWhy(Job("u2", "p", meta)),
            std::make_pair(std::string(),
                           std::string("Not asked: the session credential names no inject_header to send its token in")));
  EXPECT_EQ(server.Count(), 4);
}

TEST(HttpAuthKey, CoversTheSecretAndTheFlowSettings) {
  std::string meta = R"({"kind":"oauth2","token_url":"https://h/t","client_id":"c"})";
  EXPECT_EQ(AuthTokenCacheKey(Job("k", "s", meta)), AuthTokenCacheKey(Job("k", "s", meta)));
  EXPECT_NE(AuthTokenCacheKey(Job("k", "s", meta)), AuthTokenCacheKey(Job("k", "s2", meta)));
  EXPECT_NE(AuthTokenCacheKey(Job("k", "s", meta)),
            AuthTokenCacheKey(Job("k", "s", R"({"kind":"oauth2","token_url":"https://h/t","client_id":"d"})")));
}

}  // namespace
