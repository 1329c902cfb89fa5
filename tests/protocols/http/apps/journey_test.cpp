// The journey steps parser and cookie reader as tables, and the "journey"
// collector against nginx's login site (plain and TLS) and a scripted server.
#include "protocols/http/apps/journey.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "protocols/http/apps/web_app_collectors.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/service/netns_fixture.h"

namespace {

TEST(JourneySteps, ParseCases) {
  struct Case {
    const char* text;
    const char* error;  // empty: parses
    size_t steps;
  } cases[] = {
      {"/health", "", 1},
      {"GET /login|POST /login body user=a&pass=b expect 302|GET /home match Welcome", "", 3},
      {"GET /a expect 302x", "", 1},
      {"GET /a expect abc", "step 1: expect wants 100..599", 0},
      {"GET /a expect 99", "step 1: expect wants 100..599", 0},
      {"GET /a expect 600", "step 1: expect wants 100..599", 0},
      {"PUT /x", "step 1: expected a /path", 0},
      {"GET", "step 1: expected a /path", 0},
      {"GET \"\"", "step 1: expected a /path", 0},
      {"GET /a|", "step 2: empty step", 0},
      {"GET /a||GET /b", "step 2: empty step", 0},
      {"", "no steps", 0},
      {"GET /a body", "step 1: body needs a value", 0},
      {"GET /a expect", "step 1: expect needs a status code", 0},
      {"GET /a match", "step 1: match needs text", 0},
      {"GET /a follow 1", "step 1: unknown token", 0},
      {"GET /a\r\nX: y", "step 1: expected a /path", 0},
      {"GET \"/a b\"", "step 1: expected a /path", 0},
  };
  for (const Case& c : cases) {
    std::vector<JourneyStep> steps;
    std::string error;
    const bool ok = ParseJourneySteps(c.text, &steps, &error);
    EXPECT_EQ(ok, *c.error == '\0') << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(steps.size(), c.steps) << c.text;
  }
  std::vector<JourneyStep> steps;
  std::string error;
  ASSERT_TRUE(ParseJourneySteps("POST /f body \"a b\"expect 201 match \"x|", &steps, &error) == false);
  ASSERT_TRUE(ParseJourneySteps("POST /f body \"a b\"expect 201 expect 302x match ok body c", &steps, &error)) << error;
  EXPECT_EQ(steps[0].method, "POST");
  EXPECT_EQ(steps[0].body, "c");
  EXPECT_EQ(steps[0].expect, 302);
  EXPECT_EQ(steps[0].match, "ok");
  ASSERT_TRUE(ParseJourneySteps("POST /f body \"user=a b\"", &steps, &error));
  EXPECT_EQ(steps[0].body, "user=a b");
  ASSERT_TRUE(ParseJourneySteps("/h", &steps, &error));
  EXPECT_EQ(steps[0].method, "GET");
  EXPECT_EQ(steps[0].expect, -1);
}

TEST(JourneySteps, Tokens) {
  std::vector<std::string> t;
  SplitStepTokens(" GET\t/a  \"b c\"d \"open", &t);
  EXPECT_EQ(t, (std::vector<std::string>{"GET", "/a", "b c", "d", "open"}));
}

TEST(JourneyCookies, SetCookieSpellings) {
  struct Case {
    const char* head;
    const char* cookie;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nSet-Cookie:sid=abc\r\n\r\n", "Cookie: sid=abc"},
      {"HTTP/1.1 200 OK\r\nSET-COOKIE: sid=abc; Path=/\r\n\r\n", "Cookie: sid=abc"},
      {"HTTP/1.1 200 OK\r\nset-cookie: \t b=2 ; HttpOnly\r\nSet-Cookie: a=\r\n\r\n", "Cookie: a=; b=2"},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: =x\r\nSet-Cookie: noeq\r\nSet-Cookie:   \r\n\r\n", ""},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: sid=1\r\nSet-Cookie: sid=2\r\n\r\n", "Cookie: sid=2"},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: s=a\rX: y\r\n\r\n", ""},
      {"HTTP/1.1 200 OK\r\n\r\nSet-Cookie: body=1\r\n", ""},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: nohead=1\n", "Cookie: nohead=1"},
  };
  for (const Case& c : cases) {
    CookieJar jar;
    ApplySetCookies(c.head, &jar);
    EXPECT_EQ(CookieHeaderLine(jar), c.cookie) << c.head;
  }
}

class JourneyCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1);
    CNginxFixture::Get();
  }
  void SetUp() override {
    if (!CNginxFixture::Get().ok) {
      if (NginxRequired()) FAIL() << "nginx did not start";
      GTEST_SKIP() << "nginx did not start (install nginx-light)";
    }
  }
  static CollectOutcome Run(const std::string& cfg) {
    return CollectWithNote(CollectJourney, NetJob("journey", "127.0.0.1", cfg), 0);
  }
  static std::string Login() {
    return "steps=GET /app/login|POST /app/login body user=a&pass=b expect 302|GET /app/home match Welcome";
  }
};

TEST_F(JourneyCollectorTest, LoginJourneyOverPlainAndTls) {
  const CNginxFixture& n = CNginxFixture::Get();
  CollectOutcome o = Run("port=" + std::to_string(n.http) + ";" + Login());
  EXPECT_EQ(o.rc, 0) << o.note;
  EXPECT_GT(o.value, 0);
  // Without the login the page behind it is refused.
  o = Run("port=" + std::to_string(n.http) + ";steps=GET /app/home");
  EXPECT_EQ(o.rc, -1);
  EXPECT_NE(o.note.find("403"), std::string::npos) << o.note;
  // The posted login goes only to a server whose certificate checks out.
  o = Run("tls=1;host=localhost;port=" + std::to_string(n.https) + ";" + Login());
  EXPECT_EQ(o.rc, 0) << o.note;
  for (int port : {n.stranger, n.wrongName}) {
    o = Run("tls=1;host=localhost;port=" + std::to_string(port) + ";" + Login());
    EXPECT_EQ(o.rc, -1) << port;
    o = Run("tls=1;host=localhost;tls_verify=0;port=" + std::to_string(port) + ";" + Login());
    EXPECT_EQ(o.rc, 0) << o.note;
  }
  // Without a posted body nothing is judged.
  o = Run("tls=1;host=localhost;port=" + std::to_string(n.stranger) + ";steps=GET /app/login match login");
  EXPECT_EQ(o.rc, 0) << o.note;
  // A match across the chunks of a chunked body.
  o = Run("port=" + std::to_string(n.http) + ";steps=GET /chunked.shtml match :\"x\"}");
  EXPECT_EQ(o.rc, 0) << o.note;
  o = Run("port=" + std::to_string(n.http) + ";steps=GET /chunked.shtml match absent");
  EXPECT_EQ(o.rc, -1);
}

TEST_F(JourneyCollectorTest, ScriptedAnswers) {
  CScriptedServer peer([](const std::string& req) -> std::vector<std::string> {
    if (req.rfind("GET /one", 0) == 0)
      return {"HTTP/1.1 200 OK\r\nSet-Cookie:sid=1\r\nSET-COOKIE: b=x; Path=/\r\n\r\nok"};
    if (req.rfind("GET /two", 0) == 0)
      return {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nSet-Cookie: sid=2\r\n\r\n"};
    if (req.rfind("GET /nohead", 0) == 0) return {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"};
    if (req.rfind("GET /pieces", 0) == 0)
      return {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nWel\r\n", "4\r\ncome\r\n", "0\r\n\r\n"};
    return {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
  });
  const std::string p = "port=" + std::to_string(peer.port) + ";";
  CollectOutcome o = Run(p + "steps=GET /one|GET /two|/three");
  ASSERT_EQ(o.rc, 0) << o.note;
  std::vector<std::string> r = peer.Requests();
  ASSERT_EQ(r.size(), 3u);  // the redirect is not followed
  EXPECT_EQ(r[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(r[0].find("\r\nUser-Agent: Norvane/1.0\r\n"), std::string::npos);
  EXPECT_NE(r[1].find("\r\nCookie: b=x; sid=1\r\n"), std::string::npos) << r[1];
  EXPECT_NE(r[2].find("\r\nCookie: b=x; sid=2\r\n"), std::string::npos) << r[2];
  EXPECT_EQ(r[2].rfind("GET /three HTTP/1.1\r\n", 0), 0u);

  EXPECT_EQ(Run(p + "steps=GET /two expect 200").rc, -1);
  EXPECT_EQ(Run(p + "steps=GET /two expect 302x").rc, 0);
  EXPECT_EQ(Run(p + "steps=GET /pieces match Welcome").rc, 0);
  o = Run(p + "steps=GET /nohead match ok");
  EXPECT_EQ(o.rc, -1);
  EXPECT_NE(o.note.find("was closed after 36 bytes of the answer, inside its headers"), std::string::npos) << o.note;
  // A posted body: its form type and length, the quotes left out.
  ASSERT_EQ(Run(p + "steps=POST /form body \"a=1 2\"").rc, 0);
  r = peer.Requests();
  EXPECT_NE(r.back().find("Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 5\r\n"),
            std::string::npos)
      << r.back();
  EXPECT_EQ(r.back().substr(r.back().size() - 5), "a=1 2");
  // An entry after the steps becomes the last step's path tail.
  o = Run(p + "steps=GET /a;timeout=5");
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(peer.Requests().back().rfind("GET /a;timeout=5 HTTP/1.1", 0), 0u);

  // Parse errors and refused texts send nothing and say why.
  const int before = peer.Count();
  struct Bad {
    std::string cfg;
    const char* note;
  } bad[] = {{p + "steps=GET /a\r\nX: y", "step 1: expected a /path"},
             {p + "steps=GET /a|", "step 2: empty step"},
             {p + "steps=GET /a expect abc", "step 1: expect wants 100..599"},
             {p + "steps=PUT /x", "step 1: expected a /path"},
             {p + "host=a b;steps=/a", "host setting"}};
  for (const Bad& b : bad) {
    o = Run(b.cfg);
    EXPECT_EQ(o.rc, -1) << b.cfg;
    EXPECT_NE(o.note.find(b.note), std::string::npos) << o.note;
  }
  EXPECT_EQ(peer.Count(), before);
  // A port of its own without tls is plain HTTP.
  EXPECT_EQ(Run(p + "steps=/health").rc, 0);
  EXPECT_EQ(peer.Requests().back().rfind("GET /health HTTP/1.1\r\n", 0), 0u);
}

TEST(JourneyPorts, TlsAndPortChoiceOnStandardPorts) {
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [] {
        auto ok = [](const std::string&) { return std::vector<std::string>{"HTTP/1.1 200 OK\r\n\r\nok"}; };
        CScriptedServer on8443(ok, 8443), on443(ok, 443), on80(ok, 80);
        auto run = [](const std::string& cfg) {
          return CollectWithNote(CollectJourney, NetJob("journey", "127.0.0.1", cfg), 0).rc;
        };
        EXPECT_EQ(run("port=8443;steps=/a"), 0);  // plain HTTP on 8443
        ASSERT_EQ(on8443.Count(), 1);
        EXPECT_EQ(on8443.Requests()[0].rfind("GET /a HTTP/1.1", 0), 0u);
        EXPECT_EQ(run("tls=1;port=;steps=/b"), -1);  // HTTPS on 443: a TLS hello
        ASSERT_EQ(on443.Count(), 1);
        EXPECT_EQ(on443.Requests()[0][0], '\x16');
        EXPECT_EQ(run("port=443;steps=/c"), -1);  // 443 alone means TLS
        ASSERT_EQ(on443.Count(), 2);
        EXPECT_EQ(on443.Requests()[1][0], '\x16');
        EXPECT_EQ(run("steps=/d"), 0);  // neither: plain HTTP on 80
        ASSERT_EQ(on80.Count(), 1);
        EXPECT_EQ(on80.Requests()[0].rfind("GET /d HTTP/1.1", 0), 0u);
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
