// Each HTTP-based check (prometheus, journey, llm, ct) says why its exchange
// gave no answer, as one table of the four checks times the faults: a port
// nothing listens on, a server that resets the connection, one that closes
// it without an answer, one that answers in another protocol, answers broken
// off inside their headers or body, nginx's plain port spoken to with TLS,
// and a server that accepts and never answers, in plain HTTP and in TLS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/http/apps/web_app_collectors.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/protocols/http/test_peers.h"

namespace {

using Collector = int (*)(void*, const CollectJob&, std::vector<nv_reading_t>*);

struct WebCheck {
  const char* method;
  Collector fn;
  std::string cfg;     // before port= and tls=
  std::string prefix;  // the check's own words before the exchange's reason
  bool ownTimeout;     // the time-out is the sensor's timeout= in seconds, not the method's
};

TEST(WebAppFailureReasons, EachCheckSaysWhyTheExchangeGaveNoAnswer) {
  const CNginxFixture& nginx = CNginxFixture::Get();
  if (!nginx.ok) {
    if (NginxRequired()) FAIL() << "nginx did not start";
    GTEST_SKIP() << "nginx did not start (install nginx-light)";
  }
  const WebCheck checks[] = {
      {"prometheus", CollectPrometheus, "metric=node_load1", "", false},
      {"journey", CollectJourney, "", "step 1 (GET /): ", true},
      {"llm", CollectLlm, "api=openai", "", false},
      {"ct", CollectCt, "api_host=127.0.0.1;domain=example.test", "", false},
  };
  const auto nothing = [](const std::string&) { return std::vector<std::string>(); };
  CScriptedServer reset(nothing, 0, CScriptedServer::kReset), silent(nothing, 0, CScriptedServer::kHold);
  CScriptedServer hangsUp(nothing);
  CScriptedServer babbles([](const std::string&) { return std::vector<std::string>{"SSH-2.0-OpenSSH_9.2\r\n"}; });
  // Answers broken off: inside the headers by a reset, a close or a
  // silence, inside the body by a reset.
  const std::string head = "HTTP/1.1 200 OK\r\nServer: t\r\n";
  const std::string bodyHead = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const auto headers = [head](const std::string&) { return std::vector<std::string>{head}; };
  CScriptedServer resetInHeaders(headers, 0, CScriptedServer::kReset), closedInHeaders(headers);
  CScriptedServer silentInHeaders(headers, 0, CScriptedServer::kHold);
  CScriptedServer resetInBody([bodyHead](const std::string&) { return std::vector<std::string>{bodyHead, "{\"a"}; }, 0,
                              CScriptedServer::kReset);
  const std::string inHeaders = std::to_string(head.size()) + " bytes of the answer";
  const int closed = FreeLocalPort();
  struct Fault {
    const char* what;
    int port;
    bool tls;
    bool waits;          // the reason is the time-out itself: a short one; else a long one the event ends
    std::string reason;  // {where} and {t} filled in
  } faults[] = {
      {"nothing listens", closed, false, false,
       "Refused: {where} refused the connection; nothing listens on that port"},
      {"a reset", reset.port, false, false, "Reset: {where} reset the connection before it answered"},
      {"a close without an answer", hangsUp.port, false, false,
       "No HTTP answer: {where} closed the connection without answering"},
      {"an answer that is not HTTP", babbles.port, false, false,
       "Unreadable answer: {where} answered with something that is not HTTP"},
      {"TLS to nginx's plain port", nginx.http, true, false,
       "TLS handshake failed with {where}: the server speaks no TLS or no version this probe offers"},
      {"a reset inside the headers", resetInHeaders.port, false, false,
       "Reset: the connection to {where} was reset after " + inHeaders + ", inside its headers"},
      {"a close inside the headers", closedInHeaders.port, false, false,
       "Cut short: the connection to {where} was closed after " + inHeaders + ", inside its headers"},
      {"a silence inside the headers", silentInHeaders.port, false, true,
       "Too slow: {where} sent " + inHeaders + " but not the end of its headers within the time-out of {t} ms"},
      {"a reset inside the body", resetInBody.port, false, false,
       "Reset: the connection to {where} was reset after " + std::to_string(bodyHead.size() + 3) +
           " bytes of the answer, before the end of its body (3 of the 100 bytes its Content-Length announced)"},
      {"a silent server", silent.port, false, true,
       "No HTTP answer: {where} sent no status line within the time-out of {t} ms"},
      {"a silent server, TLS", silent.port, true, true,
       "No answer: {where} accepted the connection but did not finish the TLS handshake within the time-out of {t} ms"},
  };
  for (const WebCheck& check : checks) {
    for (const Fault& f : faults) {
      const int timeoutMs = f.waits ? (check.ownTimeout ? 1000 : 300) : 20000;
      std::string want = check.prefix + f.reason;
      const std::string where = "127.0.0.1 (TCP port " + std::to_string(f.port) + ")";
      want.replace(want.find("{where}"), 7, where);
      if (want.find("{t}") != std::string::npos) want.replace(want.find("{t}"), 3, std::to_string(timeoutMs));
      std::string cfg = check.cfg + ";port=" + std::to_string(f.port) + ";tls=" + (f.tls ? "1" : "0");
      // The journey's steps run to the end of the settings.
      if (check.ownTimeout) cfg += ";timeout=" + std::to_string(timeoutMs / 1000) + ";steps=/";
      const CollectOutcome o = CollectWithNote(check.fn, NetJob(check.method, "127.0.0.1", cfg), timeoutMs);
      EXPECT_EQ(-1, o.rc) << check.method << ", " << f.what;
      EXPECT_EQ(want, o.note) << check.method << ", " << f.what;
    }
  }
}

}  // namespace
