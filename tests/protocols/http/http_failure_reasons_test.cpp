// Each failure of the "http" collector publishes a reason sentence that says
// why, against real sockets on 127.0.0.1: a closed port, a server that
// closes without a status line, an answer without the JSON value or text
// asked for, a TLS port that speaks no TLS, and a sensor that lacks its path.
#include <gtest/gtest.h>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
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
      {"port=" + quiet, "No HTTP answer: 127.0.0.1 (TCP port " + quiet + ") sent no status line", "3000 ms"},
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

}  // namespace
