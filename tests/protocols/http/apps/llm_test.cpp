// The language-model request bodies and answer readers as tables, and the
// "llm" collector against nginx's TLS endpoints and a scripted server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "protocols/http/apps/llm_texts.h"
#include "protocols/http/apps/web_app_collectors.h"
#include "protocols/http/http_auth.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/protocols/http/test_peers.h"

namespace {

TEST(LlmTexts, BodiesAndPaths) {
  EXPECT_EQ(
      BuildLlmRequestBody(0, "gpt-3.5-turbo", "ping", 8),
      R"({"model":"gpt-3.5-turbo","messages":[{"role":"user","content":"ping"}],"max_tokens":8,"temperature":0})");
  EXPECT_EQ(BuildLlmRequestBody(1, "claude-3-5-haiku-latest", "ping", 8),
            R"({"model":"claude-3-5-haiku-latest","max_tokens":8,"messages":[{"role":"user","content":"ping"}]})");
  EXPECT_EQ(BuildLlmRequestBody(2, "gemini-pro", "ping", 16),
            R"({"contents":[{"parts":[{"text":"ping"}]}],"generationConfig":{"maxOutputTokens":16,"temperature":0}})");
  EXPECT_EQ(BuildLlmRequestBody(0, "m", "say \"hi\"\n", 8),
            R"({"model":"m","messages":[{"role":"user","content":"say \"hi\"\n"}],"max_tokens":8,"temperature":0})");
  EXPECT_EQ(LlmDefaultPath(0, "x"), "/v1/chat/completions");
  EXPECT_EQ(LlmDefaultPath(1, "x"), "/v1/messages");
  EXPECT_EQ(LlmDefaultPath(2, "gemini-pro"), "/v1beta/models/gemini-pro:generateContent");
  struct {
    const char* api;
    int dialect;
  } apis[] = {{"openai", 0}, {"", 0}, {"Claude", 0}, {"claude", 1}, {"anthropic", 1}, {"gemini", 2}, {"google", 2}};
  for (const auto& a : apis) EXPECT_EQ(LlmDialect(a.api), a.dialect) << a.api;
}

TEST(LlmTexts, FlatReaders) {
  struct Case {
    const char* text;
    const char* object;
    const char* member;
    bool found;
    int value;
  } cases[] = {
      {R"({"usage":{"prompt_tokens": 12}})", "usage", "prompt_tokens", true, 12},
      {R"({"usage":{"prompt_tokens":"12"}})", "usage", "prompt_tokens", false, 0},
      {R"({"prompt_tokens":3,"usage":{"x":1}})", "usage", "prompt_tokens", false, 0},
      {R"({"usage":{"a":{"b":1},"n":-4}})", "usage", "n", true, -4},
      {R"({"usage":{"n":1)", "usage", "n", false, 0},
      {R"({"usage":1,"n":2})", "usage", "n", false, 0},
      {R"({"n":	7})", "", "n", true, 7},
      {R"({"n"})", "", "n", false, 0},
      {R"({"n":99999999999})", "", "n", true, 2147483647},
  };
  for (const Case& c : cases) {
    int v = 0;
    EXPECT_EQ(JsonIntInObject(c.text, c.object, c.member, &v), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_TRUE(JsonArrayNonEmpty("{\"choices\": [\r\n  \t{\"x\":1}]}", "choices"));
  EXPECT_FALSE(JsonArrayNonEmpty("{\"choices\": [\r\n  ]}", "choices"));
  EXPECT_FALSE(JsonArrayNonEmpty("{\"choices\": [", "choices"));
  EXPECT_FALSE(JsonArrayNonEmpty("{\"other\": [1]}", "choices"));
}

TEST(LlmTexts, TokenMappingAndMetrics) {
  const std::string openai = R"({"choices":[1],"usage":{"prompt_tokens":5,"completion_tokens":40,"total_tokens":45}})";
  const std::string claude = R"({"content":[1],"usage":{"input_tokens":4,"output_tokens":2}})";
  const std::string gemini =
      R"({"candidates":[1],"usageMetadata":{"promptTokenCount":6,"candidatesTokenCount":7,"totalTokenCount":13}})";
  struct Case {
    int dialect;
    const std::string* body;
    const char* metric;
    bool ok;
    double value;
  } cases[] = {
      {0, &openai, "prompt_tokens", true, 5},
      {0, &openai, "completion_tokens", true, 40},
      {0, &openai, "total_tokens", true, 45},
      {0, &openai, "tokens_per_sec", true, 50},
      {0, &openai, "up", true, 1},
      {0, &openai, "latency_ms", true, 800},
      {0, &openai, "bogus", false, 0},
      {1, &claude, "prompt_tokens", true, 4},
      {1, &claude, "completion_tokens", true, 2},
      {1, &claude, "total_tokens", true, 6},
      {2, &gemini, "prompt_tokens", true, 6},
      {2, &gemini, "completion_tokens", true, 7},
      {2, &gemini, "total_tokens", true, 13},
      {0, &claude, "prompt_tokens", false, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(LlmMetricValue(c.dialect, *c.body, c.metric, 800, &v), c.ok) << c.metric;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.metric;
    }
  }
  const std::string onlyInput = R"({"content":[1],"usage":{"input_tokens":4}})";
  double v = 0;
  EXPECT_FALSE(LlmMetricValue(1, onlyInput, "total_tokens", 800, &v));
  EXPECT_TRUE(LlmMetricValue(0, openai, "tokens_per_sec", 0, &v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(LlmAnswerPresent(1, claude));
  EXPECT_FALSE(LlmAnswerPresent(0, claude));
}

class LlmCollectorTest : public ::testing::Test {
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
    AuthTokenCacheClear();
  }
  static CollectOutcome Run(const std::string& cfg, const std::string& key = "", const std::string& secret = "",
                            const std::string& meta = "") {
    CollectJob job = NetJob("llm", "127.0.0.1", cfg);
    job.cloud_key = key;
    job.cloud_secret = secret;
    job.cloud_meta = meta;
    return CollectWithNote(CollectLlm, job, 3000);
  }
  static std::string Tls(int port, const std::string& rest) {
    return "host=localhost;port=" + std::to_string(port) + ";" + rest;
  }
};

TEST_F(LlmCollectorTest, NginxEndpointsOverVerifiedTls) {
  const CNginxFixture& n = CNginxFixture::Get();
  const std::string bearer = R"({"kind":"bearer"})";
  // The bearer credential on the chat endpoint, the key on the messages one.
  CollectOutcome o = Run(Tls(n.https, "metric=total_tokens"), "", "tok1", bearer);
  EXPECT_EQ(o.rc, 0) << o.note;
  EXPECT_EQ(o.value, 8);
  o = Run(Tls(n.https, "api_key=tok1;metric=completion_tokens"));
  EXPECT_EQ(o.rc, 0) << o.note;
  EXPECT_EQ(o.value, 3);
  o = Run(Tls(n.https, "api=claude;api_key=key1;metric=total_tokens"));
  EXPECT_EQ(o.rc, 0) << o.note;
  EXPECT_EQ(o.value, 6);
  o = Run(Tls(n.https, "api=claude;api_key=wrong;metric=up"));
  EXPECT_EQ(o.rc, -1);
  EXPECT_NE(o.note.find("401"), std::string::npos) << o.note;
  o = Run(Tls(n.https, "metric=latency_ms;tls="), "", "tok1", bearer);
  EXPECT_EQ(o.rc, 0) << o.note;
  EXPECT_GT(o.value, 0);
  EXPECT_EQ(Run(Tls(n.https, "tls=yes"), "", "tok1", bearer).rc, 0);
  // A secret never goes to a server whose certificate does not check out.
  for (int port : {n.stranger, n.wrongName}) {
    EXPECT_EQ(Run(Tls(port, "api_key=tok1;metric=up")).rc, -1) << port;
    EXPECT_EQ(Run(Tls(port, "api_key=tok1;metric=up;tls_verify=0")).rc, 0) << port;
    EXPECT_EQ(Run(Tls(port, "metric=up"), "", "tok1", bearer).rc, -1) << port;
    EXPECT_EQ(Run(Tls(port, "metric=up"), "", "tok1", R"({"kind":"bearer","tls_verify":"0"})").rc, 0) << port;
  }
  // Without a secret nothing is judged (and nginx refuses the request).
  o = Run(Tls(n.stranger, "metric=up"));
  EXPECT_EQ(o.rc, -1);
  EXPECT_NE(o.note.find("401"), std::string::npos) << o.note;
}

TEST_F(LlmCollectorTest, ScriptedDialectsHeadersAndAnswers) {
  std::string answer;
  CScriptedServer peer([&](const std::string&) -> std::vector<std::string> { return {answer}; });
  const std::string p = "tls=0;port=" + std::to_string(peer.port) + ";";
  auto ok = [](const std::string& body) { return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body; };
  auto head = [](const std::string& r) { return r.substr(0, r.find("\r\n\r\n") + 2); };
  auto body = [](const std::string& r) { return r.substr(r.find("\r\n\r\n") + 4); };

  answer = ok(R"({"choices":[{"x":1}],"usage":{"completion_tokens":3}})");
  CollectOutcome o = Run(p + "metric=completion_tokens");
  ASSERT_EQ(o.rc, 0) << o.note;
  EXPECT_EQ(o.value, 3);
  std::string r = peer.Requests().back();
  const std::string b0 =
      R"({"model":"gpt-3.5-turbo","messages":[{"role":"user","content":"ping"}],"max_tokens":8,"temperature":0})";
  EXPECT_EQ(head(r),
            "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Norvane/1.0\r\n"
            "Content-Type: application/json\r\nAccept: application/json\r\nContent-Length: " +
                std::to_string(b0.size()) + "\r\nConnection: close\r\n");
  EXPECT_EQ(body(r), b0);

  // openai with a credential and a key: the credential's line only.
  ASSERT_EQ(Run(p + "api_key=k9", "", "cred7", R"({"kind":"bearer"})").rc, 0);
  r = peer.Requests().back();
  EXPECT_NE(r.find("\r\nAuthorization: Bearer cred7\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("k9"), std::string::npos);
  ASSERT_EQ(Run(p + "api_key=k9").rc, 0);
  EXPECT_NE(peer.Requests().back().find("\r\nAccept: application/json\r\nAuthorization: Bearer k9\r\n"),
            std::string::npos);

  // claude with a key: its version and key lines, not the credential's.
  answer = ok(R"({"content":[{"text":"p"}],"usage":{"input_tokens":4}})");
  ASSERT_EQ(Run(p + "api=claude;api_key=k9;metric=prompt_tokens", "", "cred7", R"({"kind":"bearer"})").rc, 0);
  r = peer.Requests().back();
  EXPECT_EQ(r.rfind("POST /v1/messages HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(r.find("\r\nAccept: application/json\r\nanthropic-version: 2023-06-01\r\nx-api-key: k9\r\n"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.find("cred7"), std::string::npos);
  EXPECT_EQ(body(r),
            R"({"model":"claude-3-5-haiku-latest","max_tokens":8,"messages":[{"role":"user","content":"ping"}]})");
  EXPECT_EQ(Run(p + "api=claude;metric=total_tokens").rc, -1);  // only input tokens

  // gemini: the model in the path, the key in its header; an explicit path wins.
  answer = ok(R"({"candidates":[{}],"usageMetadata":{"totalTokenCount":13}})");
  o = Run(p + "api=gemini;model=gemini-pro;api_key=g1;metric=total_tokens;max_tokens=4");
  ASSERT_EQ(o.rc, 0) << o.note;
  EXPECT_EQ(o.value, 13);
  r = peer.Requests().back();
  EXPECT_EQ(r.rfind("POST /v1beta/models/gemini-pro:generateContent HTTP/1.1\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("\r\nx-goog-api-key: g1\r\n"), std::string::npos);
  EXPECT_EQ(body(r),
            R"({"contents":[{"parts":[{"text":"ping"}]}],"generationConfig":{"maxOutputTokens":4,"temperature":0}})");
  ASSERT_EQ(Run(p + "api=gemini;model=gemini-pro;path=/x/gen").rc, 0);
  r = peer.Requests().back();
  EXPECT_EQ(r.rfind("POST /x/gen HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(r.find("gemini-pro"), std::string::npos);

  // Answers: arrays empty or after line breaks, a quoted number, refusals.
  struct Answer {
    std::string text;
    const char* metric;
    int rc;
    double value;
  } answers[] = {
      {ok(R"({"choices":[]})"), "up", -1, 0},
      {ok("{\"choices\": [\r\n\t {\"m\":1}]}"), "up", 0, 1},
      {ok(R"({"choices":[1],"usage":{"prompt_tokens":"5"}})"), "prompt_tokens", -1, 0},
      {ok(R"({"choices":[1],"usage":{"prompt_tokens":5}})"), "nonsense", -1, 0},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n{\"choices\":[1]}", "up", -1, 0},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n{\"choices\":[1]}", "latency_ms", -1, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", "up", -1, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n{\"choi\r\n9\r\nces\":[1]}\r\n0\r\n\r\n", "up", 0, 1},
  };
  for (const Answer& a : answers) {
    answer = a.text;
    o = Run(p + "metric=" + a.metric);
    EXPECT_EQ(o.rc, a.rc) << a.text << " " << o.note;
    if (a.rc == 0) {
      EXPECT_EQ(o.value, a.value);
    } else {
      EXPECT_FALSE(o.note.empty());
    }
  }

  // A refusal fails every metric.
  answer = "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n\r\n"
           R"({"choices":[1],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";
  for (const char* metric :
       {"up", "latency_ms", "prompt_tokens", "completion_tokens", "total_tokens", "tokens_per_sec"}) {
    o = Run(p + "metric=" + metric);
    EXPECT_EQ(o.rc, -1) << metric;
    EXPECT_NE(o.note.find("status 401"), std::string::npos) << o.note;
  }

  // A prompt holding a quote is sent as valid JSON.
  answer = ok(R"({"choices":[1]})");
  ASSERT_EQ(Run(p + "prompt=say \"hi\" \\ now;metric=up").rc, 0);
  const std::string path = ::testing::TempDir() + "/llm_body.json";
  std::ofstream(path) << body(peer.Requests().back());
  EXPECT_EQ(std::system(("python3 -m json.tool " + path + " >/dev/null").c_str()), 0) << body(peer.Requests().back());
  std::remove(path.c_str());

  // Texts that would change the request are refused before anything is sent;
  // the key is never in a note.
  const int before = peer.Count();
  for (const char* bad : {"host=a b", "path=/a b", "path=x", "api=gemini;model=m x", "api_key=k 9"}) {
    o = Run(p + bad);
    EXPECT_EQ(o.rc, -1) << bad;
    EXPECT_NE(o.note.find("setting"), std::string::npos) << o.note;
    EXPECT_EQ(o.note.find("k 9"), std::string::npos);
  }
  EXPECT_EQ(peer.Count(), before);
}

}  // namespace
