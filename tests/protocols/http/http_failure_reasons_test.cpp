// Each failure of the "http" collector publishes a reason sentence that says
// why, against real sockets on 127.0.0.1: a closed port, a server that
// closes without a status line, an answer without the JSON value or text
// asked for, a TLS port that speaks no TLS, and a sensor that lacks its path;
// an answer cut by a reset, a close or a silence is read as none; and a
// token the credential asks for that could not be had is said.
#include <gtest/gtest.h>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "protocols/http/apps/web_app_collectors.h"
#include "protocols/http/http_auth.h"
#include "protocols/http/http_collector.h"
#include "tests/protocols/http/test_peers.h"

namespace {

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(HttpFailureReasons, TheNoteSaysWhy) {
  CScriptedServer silent([](const std::string&) { return std::vector<std::string>(); });
  CScriptedServer json([](const std::string&) { return std::vector<std::string>{Ok(R"({"v":12})")}; });
  const std::string closed = std::to_string(FreeLocalPort());
  const std::string quiet = std::to_string(silent.port);
  const std::string answering = std::to_string(json.port);
  const struct {
    std::string cfg;
    std::string start;  // the reason's first words
    std::string has;    // a part that says why
  } cases[] = {
      {"port=" + closed, "Refused: 127.0.0.1 (TCP port " + closed + ")", "nothing listens on that port"},
      {"port=" + quiet, "No HTTP answer: 127.0.0.1 (TCP port " + quiet + ") closed the connection", "without answering"},
      {"port=" + answering + ";metric=json;jsonpath=missing", "Not found: the answer of 127.0.0.1 (TCP port " +
           answering + ") (status 200) has no usable value at missing", ""},
      {"port=" + answering + ";metric=text;find=temperature", "Not found: the answer of 127.0.0.1", "'temperature'"},
      {"port=" + answering + ";tls=1", "TLS handshake failed with 127.0.0.1 (TCP port " + answering + ")", "TLS"},
      {"port=" + answering + ";metric=json", "Not asked: this http sensor reads JSON but names no jsonpath", ""},
  };
  for (const auto& c : cases) {
    CollectJob job;
    job.method = "http";
    job.address = "127.0.0.1";
    job.cfg = c.cfg;
    std::vector<nv_reading_t> out;
    int timeout = 3000;
    ClearCollectNote();
    EXPECT_EQ(-1, CollectHttp(&timeout, job, &out)) << c.cfg;
    CollectNote note;
    TakeCollectNote(&note);
    EXPECT_EQ(CollectNote::kFailed, note.code) << c.cfg;
    EXPECT_EQ(0u, note.reason.find(c.start)) << c.cfg << ": " << note.reason;
    EXPECT_NE(std::string::npos, note.reason.find(c.has)) << c.cfg << ": " << note.reason;
  }
}

// Servers that break off their answer (a reset or a close inside the status
// line, the headers or the body, or a silence after part of the headers),
// beside one that answers in slow pieces: only a whole answer is read. A
// status reading needs the header block, a JSON reading the body as well;
// "up" reads a broken answer as down.
TEST(HttpFailureReasons, AnAnswerCutShortIsNoReading) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::string whole = head + "Content-Length: 8\r\n\r\n{\"v\":12}";
  const std::string bodyHead = head + "Content-Length: 40\r\n\r\n";
  using Pieces = std::vector<std::string>;
  const struct {
    const char* what;
    Pieces pieces;
    CScriptedServer::Ending ending;
    std::string status;  // the reason of the status reading ({where} filled in); empty: it reads 200
    std::string json;    // the same for the JSON reading; empty: it reads 12
  } cases[] = {
      {"a reset inside the status line", {"HTTP/1.1 2"}, CScriptedServer::kReset,
       "Reset: the connection to {where} was reset after 10 bytes of the answer, inside its status line", "="},
      {"a reset inside the headers", {head}, CScriptedServer::kReset,
       "Reset: the connection to {where} was reset after 49 bytes of the answer, inside its headers", "="},
      {"a reset inside the body", {bodyHead, "{\"v\":1"}, CScriptedServer::kReset, "",
       "Reset: the connection to {where} was reset after 77 bytes of the answer, before the end of its body (6 of "
       "the 40 bytes its Content-Length announced)"},
      {"a reset after the body", {whole}, CScriptedServer::kReset, "", ""},
      {"a close inside the headers", {head}, CScriptedServer::kClose,
       "Cut short: the connection to {where} was closed after 49 bytes of the answer, inside its headers", "="},
      {"a close inside the body", {bodyHead, "{\"v\":1"}, CScriptedServer::kClose, "",
       "Cut short: the connection to {where} was closed after 77 bytes of the answer, before the end of its body (6 "
       "of the 40 bytes its Content-Length announced)"},
      {"a silence inside the headers", {head}, CScriptedServer::kHold,
       "Too slow: {where} sent 49 bytes of the answer but not the end of its headers within the time-out of 300 ms",
       "="},
      {"an answer in slow pieces", {"HTTP/1.1 200 OK\r\n", "Content-Length: 8\r\n", "\r\n{\"v\"", ":12}"},
       CScriptedServer::kClose, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Pieces pieces = c.pieces;
    CScriptedServer server([pieces](const std::string&) { return pieces; }, 0, c.ending);
    const std::string where = "127.0.0.1 (TCP port " + std::to_string(server.port) + ")";
    auto reason = [&](std::string text) {
      const size_t at = text.find("{where}");
      if (at != std::string::npos) text.replace(at, 7, where);
      return text;
    };
    const std::string json = c.json == "=" ? c.status : c.json;
    for (const char* metric : {"status", "json", "up"}) {
      CollectJob job;
      job.method = "http";
      job.address = "127.0.0.1";
      job.cfg = "port=" + std::to_string(server.port) + ";metric=" + metric + ";jsonpath=v";
      std::vector<nv_reading_t> out;
      // A short time-out where the time-out is the answer; elsewhere a long
      // one the server's own end comes well within.
      int timeout = c.ending == CScriptedServer::kHold ? 300 : 20000;
      ClearCollectNote();
      const int rc = CollectHttp(&timeout, job, &out);
      CollectNote note;
      TakeCollectNote(&note);
      const std::string& want = std::string(metric) == "json" ? json : c.status;
      if (std::string(metric) == "up") {
        // Down for every broken answer, up for a whole one.
        ASSERT_EQ(0, rc) << metric;
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(c.status.empty() ? 1.0 : 0.0, out[0].value) << metric;
      } else if (want.empty()) {
        ASSERT_EQ(0, rc) << metric << ": " << note.reason;
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(std::string(metric) == "json" ? 12.0 : 200.0, out[0].value) << metric;
      } else {
        EXPECT_EQ(-1, rc) << metric << " read " << (out.empty() ? 0 : out[0].value);
        EXPECT_EQ(reason(want), note.reason) << metric;
      }
    }
  }
}

}  // namespace

namespace {

// A token the device's credential asks for that could not be had fails the
// "http" and "llm" readings with the token endpoint's sentence -- a reset
// inside its headers, nothing listening there -- and the device is not
// asked without it (its answer would be to a request it was not sent).
TEST(HttpFailureReasons, ATokenThatCouldNotBeHadFailsTheReadingWithWhy) {
  CScriptedServer device([](const std::string&) { return std::vector<std::string>{Ok(R"({"v":12})")}; });
  CScriptedServer cut([](const std::string&) { return std::vector<std::string>{"HTTP/1.1 200 OK\r\nServer: t\r\n"}; },
                      0, CScriptedServer::kReset);
  const int closed = FreeLocalPort();
  const struct {
    int port;
    std::string reason;  // {where}: the token endpoint and its port
  } tokens[] = {
      {cut.port, "Reset: the connection to {where} was reset after 28 bytes of the answer, inside its headers"},
      {closed, "Refused: {where} refused the connection; nothing listens on that port"},
  };
  for (const auto& t : tokens) {
    std::string reason = t.reason;
    reason.replace(reason.find("{where}"), 7,
                   "the token endpoint at 127.0.0.1 (TCP port " + std::to_string(t.port) + ")");
    for (const char* method : {"http", "llm"}) {
      SCOPED_TRACE(std::string(method) + " " + reason);
      AuthTokenCacheClear();
      CollectJob job;
      job.method = method;
      job.address = "127.0.0.1";
      job.cfg = "port=" + std::to_string(device.port) + ";tls=0;metric=up";
      job.cloud_key = "app";
      job.cloud_secret = "s3cr3t";
      job.cloud_meta = R"({"kind":"oauth2","token_url":"http://127.0.0.1:)" + std::to_string(t.port) + "/token\"}";
      std::vector<nv_reading_t> out;
      int timeout = 20000;
      ClearCollectNote();
      const int rc = std::string(method) == "http" ? CollectHttp(&timeout, job, &out) : CollectLlm(&timeout, job, &out);
      CollectNote note;
      TakeCollectNote(&note);
      EXPECT_EQ(-1, rc);
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(reason, note.reason);
    }
  }
  EXPECT_EQ(0, device.Count());
  EXPECT_EQ(2, cut.Count());
}

}  // namespace
