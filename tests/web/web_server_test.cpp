// The web server frame against a real civetweb on 127.0.0.1: routing to
// controllers, request limits, form and upload parsing, response headers,
// the timing line and the log-message path.
#include <civetweb.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/web_http_client.h"
#include "web/server/controller.h"
#include "web/server/request_timing.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"
#include "web/server/web_log_filter.h"
#include "web/server/web_server.h"

namespace {

// Every method, no identity, the upload body limit: the frame's own tests.
// The protection headers every plain-HTTP answer ends with.
constexpr char kFrameHeaders[] =
    "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
    "Referrer-Policy: same-origin\r\n";
const nv_route_access_t kOpen{WebRouteClass::kPublic, 0xFFu, 0, kWebUploadBodyMax};

std::atomic<uint64_t> gTicks{1000};
uint64_t StepTicks() { return gTicks.fetch_add(7); }  // every request "takes" 7 ms

std::mutex gMsgMu;
std::vector<std::pair<int, std::string>> gMessages;
void CaptureMessage(int level, const char* text) {
  std::lock_guard<std::mutex> lock(gMsgMu);
  gMessages.emplace_back(level, text);
}

// What a controller saw of its last request.
struct Seen {
  std::string uri;
  int method = -1;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> fields;  // in creation order
  struct Upload { std::string file, field, bytes; int64_t size; };
  std::vector<Upload> uploads;
  int readForm = -1;
  std::string formVar16;
  int missingVar = 0;
};

// Runs Answer inside a timing mark and tells the test when the request,
// timing line included, is over.
class TestController : public CWGUIModelViewController {
 public:
  int ProcessInput(CWebRequest* rq) final {
    {
      nv_request_timing_t mark(rq, StepTicks);
      Seen s;
      s.uri = rq->Uri();
      s.method = rq->Method();
      for (int i = 0; i < rq->QueryCount(); ++i) s.query.emplace_back(rq->QueryAt(i).name, rq->QueryAt(i).value);
      Answer(rq, &s);
      std::lock_guard<std::mutex> lock(mu_);
      seen_ = s;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++done_;
    }
    cv_.notify_all();
    return 0;
  }
  virtual void Answer(CWebRequest* rq, Seen* s) = 0;

  // Waits for the next request to be over (each request is taken once).
  Seen Next() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return done_ > taken_; });
    taken_ = done_;
    return seen_;
  }
  // Requests over since the last Next, without waiting.
  int Pending() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_ - taken_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int done_ = 0;
  int taken_ = 0;
  Seen seen_;
};

class JsonController : public TestController {
  void Answer(CWebRequest* rq, Seen*) override { rq->SendJson("{\"ok\":true}", 11); }
};

class SilentController : public TestController {
  void Answer(CWebRequest*, Seen*) override {}
};

class RedirectController : public TestController {
  void Answer(CWebRequest* rq, Seen*) override { rq->Redirect("/login", nullptr); }
};

class StatusController : public TestController {
  void Answer(CWebRequest* rq, Seen*) override {
    rq->SendJsonStatus("{\"ok\":false}", 12, 409, "X-Extra: 1");
  }
};

class AssetController : public TestController {
  void Answer(CWebRequest* rq, Seen*) override {
    const unsigned char* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(WebAssetGet("nv-ui.js", &data, &size));
    rq->SendAsset(reinterpret_cast<const char*>(data), static_cast<int>(size), "text/javascript",
                  WebAssetEtag("nv-ui.js").c_str());
  }
};

class CryController : public TestController {
  void Answer(CWebRequest* rq, Seen*) override {
    mg_cry(rq->Connection(), "bad\x01thing\x7f happened   ");
    rq->SendJson("{}", 2);
  }
};

class FormController : public TestController {
  void Answer(CWebRequest* rq, Seen* s) override {
    s->readForm = rq->ReadForm();
    if (rq->Status() != 0) return;  // refused: the answer is written
    for (auto* f = rq->Form()->fields.First(); f; f = f->next) {
      std::string v(f->value.TotalLength(), '\0');
      f->value.Read(v.data(), f->value.TotalLength());
      s->fields.emplace_back(f->name, v);
    }
    for (int i = 0; i < rq->UploadCount(); ++i) {
      WebUploadRecord* u = rq->UploadAt(i);
      std::string b(u->data.TotalLength(), '\0');
      u->data.Read(b.data(), u->data.TotalLength());
      s->uploads.push_back({u->fileName, u->fieldName, b, u->size});
    }
    char buf[16];
    if (rq->FormVar("long", buf, sizeof(buf)) == 0) s->formVar16 = buf;
    s->missingVar = rq->FormVar("absent", buf, sizeof(buf));
    rq->SendJson("{\"ok\":true}", 11);
  }
};

class WebServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new CWebServer;
    ASSERT_EQ(0, server_->ListeningPortsText("127.0.0.1", 0, false));
    server_->SetMessageCallback(CaptureMessage);
    ASSERT_EQ(0, server_->Start());
    mg_server_port sp[4];
    int n = mg_get_server_ports(server_->Context(), 4, sp);
    ASSERT_GE(n, 1);
    port_ = sp[0].port;
    server_->AddHandler("/api/json", &json_, kOpen);
    server_->AddHandler("/silent", &silent_, kOpen);
    server_->AddHandler("/go", &redirect_, kOpen);
    server_->AddHandler("/api/conflict", &status_, kOpen);
    server_->AddHandler("/nv-ui.js", &asset_, kOpen);
    server_->AddHandler("/api/cry", &cry_, kOpen);
    server_->AddHandler("/api/form", &form_, kOpen);
    server_->AddHandler(Uri389().c_str(), &long389_, kOpen);
    server_->AddHandler(Uri390().c_str(), &long390_, kOpen);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string Uri389() { return "/" + std::string(388, 'a'); }
  static std::string Uri390() { return "/" + std::string(389, 'b'); }

  static CWebServer* server_;
  static int port_;
  static JsonController json_, long389_, long390_;
  static SilentController silent_;
  static RedirectController redirect_;
  static StatusController status_;
  static AssetController asset_;
  static CryController cry_;
  static FormController form_;
};

CWebServer* WebServerTest::server_ = nullptr;
int WebServerTest::port_ = 0;
JsonController WebServerTest::json_, WebServerTest::long389_, WebServerTest::long390_;
SilentController WebServerTest::silent_;
RedirectController WebServerTest::redirect_;
StatusController WebServerTest::status_;
AssetController WebServerTest::asset_;
CryController WebServerTest::cry_;
FormController WebServerTest::form_;

TEST_F(WebServerTest, PlainHttpOptionsAreThePortsAndEmptyCrossOriginOnly) {
  char** o = server_->Options();
  ASSERT_NE(nullptr, o);
  std::vector<std::string> got;
  for (int i = 0; o[i]; ++i) got.push_back(o[i]);
  EXPECT_EQ((std::vector<std::string>{"listening_ports", "127.0.0.1:0", "num_threads", "256", "request_timeout_ms",
                                      "5000", "enable_keep_alive", "yes", "keep_alive_timeout_ms", "3000",
                                      "tcp_nodelay", "1", "access_control_allow_origin", "",
                                      "access_control_allow_methods", "", "access_control_allow_headers", ""}),
            got);
}

TEST_F(WebServerTest, JsonRouteAnswers200WithCivetwebNoCacheHeadersAndTimingLine) {
  testing::internal::CaptureStdout();
  nv_http_reply_t r = HttpGet(port_, "/api/json?a=1");
  Seen s = json_.Next();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("HTTP/1.1 200 OK", r.statusLine);
  EXPECT_EQ("application/json", r.HeaderValue("Content-Type"));
  EXPECT_EQ("11", r.HeaderValue("Content-Length"));
  EXPECT_NE(std::string::npos, r.HeaderValue("Cache-Control").find("no-cache"));
  EXPECT_EQ("{\"ok\":true}", r.body);
  EXPECT_EQ("/api/json", s.uri);
  EXPECT_EQ(1, s.method);
  EXPECT_NE(std::string::npos, out.find("[req] 7ms 200 GET /api/json\n")) << out;
}

TEST_F(WebServerTest, UriOf389CharactersIsCopiedAndOneOf390ArrivesEmpty) {
  ASSERT_EQ(200, HttpGet(port_, Uri389()).status);
  EXPECT_EQ(Uri389(), long389_.Next().uri);
  ASSERT_EQ(200, HttpGet(port_, Uri390()).status);
  EXPECT_EQ("", long390_.Next().uri);
}

TEST_F(WebServerTest, QueryKeepsTheFirst64DecodedPairsExactly) {
  std::string q;
  for (int i = 0; i < 65; ++i) q += (i ? "&" : "") + std::string("k") + std::to_string(i) + "=v%20" + std::to_string(i);
  ASSERT_EQ(200, HttpGet(port_, "/api/json?" + q).status);
  Seen s = json_.Next();
  ASSERT_EQ(64u, s.query.size());
  EXPECT_EQ("k0", s.query[0].first);
  EXPECT_EQ("v 0", s.query[0].second);
  EXPECT_EQ("k63", s.query[63].first);
}

TEST_F(WebServerTest, ControllerThatWritesNothingLeavesTheRequestToCivetwebAndLogsStatus0) {
  testing::internal::CaptureStdout();
  nv_http_reply_t r = HttpGet(port_, "/silent");
  silent_.Next();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(404, r.status);  // no document root: civetweb finds nothing
  EXPECT_NE(std::string::npos, out.find("[req] 7ms 0 GET /silent\n")) << out;
}

TEST_F(WebServerTest, TheRequestLineEscapesControlCharactersOfThePathSoNoLineCanBeForged) {
  struct Case {
    const char* path;
    const char* logged;
  } cases[] = {
      {"/silent/a%0D%0A[req]%200ms%20200%20GET%20/forged", "/silent/a\\x0D\\x0A[req] 0ms 200 GET /forged\n"},
      {"/silent/b%0Ac", "/silent/b\\x0Ac\n"},
      {"/silent/d%09e%7F", "/silent/d\\x09e\\x7F\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    // No route: the server answers 404, prints its line, then closes; the
    // answer is read until that close, so the line is out by then.
    const int fd = LoopbackConnect(port_);
    ASSERT_GE(fd, 0);
    const std::string request = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    close(fd);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, answer.find("HTTP/1.1 404")) << answer;
    EXPECT_NE(std::string::npos, out.find(std::string(" 404 GET ") + c.logged)) << out;
    // Nothing of the path starts a line of its own.
    EXPECT_EQ(std::string::npos, out.find("\n[req] 0ms 200 GET /forged")) << out;
    EXPECT_EQ(std::string::npos, out.find("\nc\n")) << out;
    EXPECT_EQ(std::string::npos, out.find('\r')) << out;
  }
}

// Many kept-alive connections at once: every request leaves exactly one
// line, whole, and each connection's lines come in the order of its
// requests; all are out once the server has closed the connections.
TEST_F(WebServerTest, EveryRequestOfManyConnectionsAtOnceLeavesOneWholeLineInOrder) {
  constexpr int kConnections = 8;
  constexpr int kRequests = 150;
  testing::internal::CaptureStdout();
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      CKeptConnection kept(port_);
      if (!kept.Open()) {
        ++failures;
        return;
      }
      for (int k = 0; k < kRequests; ++k) {
        const bool last = k == kRequests - 1;
        const std::string target = "/order/" + std::to_string(c) + "/" + std::to_string(k);
        const nv_http_reply_t r = kept.Exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\n" +
                                                (last ? "Connection: close\r\n" : "") + "\r\n");
        if (r.status != 404) ++failures;
      }
      // The server's close comes after the connection's lines are out.
      if (!kept.ClosedByServer()) ++failures;
    });
  }
  for (std::thread& t : clients) t.join();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(0, failures.load());
  std::vector<std::vector<int>> order(kConnections);
  const std::regex line("^\\[req\\] \\d+ms 404 GET /order/(\\d+)/(\\d+)$");
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    ASSERT_NE(std::string::npos, end) << "a line without its end: " << out.substr(at, 200);
    const std::string text = out.substr(at, end - at);
    at = end + 1;
    std::smatch m;
    if (text.find("/order/") == std::string::npos) continue;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    order[std::stoul(m[1].str())].push_back(std::stoi(m[2].str()));
  }
  std::vector<int> expected(kRequests);
  for (int k = 0; k < kRequests; ++k) expected[k] = k;
  for (int c = 0; c < kConnections; ++c) EXPECT_EQ(expected, order[c]) << "connection " << c;
}

// Query texts and header values reach the process log only through the
// request line and civetweb's messages; neither may let a CR, LF or NUL of
// the sender start a line of its own. Each case reads its answer until the
// server closes, so its lines are out by then.
TEST_F(WebServerTest, ControlCharactersInTheQueryAndHeaderValuesForgeNoLogLine) {
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::string target;
    std::string headers;  // extra header lines, each ending in CRLF
  } cases[] = {
      {"query CR LF", "/api/json?q=a%0D%0A[auth]%20forged", ""},
      {"query LF", "/api/json?q=a%0A[auth]%20forged&r=%0A[auth]%20forged", ""},
      {"query NUL", "/api/json?q=a%00%0A[auth]%20forged", ""},
      {"query of a missing page", "/silent?x=%0D%0A[auth]%20forged", ""},
      {"query name", "/api/json?a%0D%0A[auth]%20forged=1", ""},
      {"User-Agent bare CR", "/api/json", "User-Agent: nv\r[auth] forged\r\n"},
      {"Referer NUL", "/api/json", "Referer: http://x/" + nul + "[auth] forged\r\n"},
      {"Origin encoded CR LF", "/api/json", "Origin: http://x%0D%0A[auth]%20forged\r\n"},
      {"X-Forwarded-For NUL LF", "/api/json", "X-Forwarded-For: 10.0.0.1" + nul + "\n[auth] forged\r\n"},
      {"Authorization CR LF", "/api/json", "Authorization: Bearer x\r\n[auth] forged\r\n"},
      {"Cookie bare LF", "/silent", "Cookie: nv=1\n[auth] forged\r\n"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(gMsgMu);
      gMessages.clear();
    }
    testing::internal::CaptureStdout();
    const nv_http_reply_t r = HttpGet(port_, c.target, c.headers);
    // A request the server took is over by its close; one it refused never
    // reached a controller.
    if (json_.Pending() > 0) json_.Next();
    if (silent_.Pending() > 0) silent_.Next();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.statusLine.empty()) << c.what;
    EXPECT_NE(0u, out.rfind("[auth]", 0)) << c.what << ": " << out;
    EXPECT_EQ(std::string::npos, out.find("\n[auth]")) << c.what << ": " << out;
    EXPECT_EQ(std::string::npos, out.find('\r')) << c.what << ": " << out;
    EXPECT_EQ(std::string::npos, out.find('\0')) << c.what << ": " << out;
    std::lock_guard<std::mutex> lock(gMsgMu);
    for (const auto& m : gMessages) {
      const std::string& text = m.second;
      EXPECT_EQ(std::string::npos, text.find_first_of(std::string("\r\n") + nul)) << c.what << ": " << text;
    }
  }
}

// A file field's name is logged as it arrives: its control characters are
// written escaped.
TEST_F(WebServerTest, TheLoggedNameOfAFileFieldIsEscaped) {
  const std::string b = "nvbound";
  const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"up\x01" "x\x1b" "ok\"; filename=\"a.txt\"\r\n"
                           "Content-Type: text/plain\r\n\r\nhello\r\n--" + b + "--\r\n";
  testing::internal::CaptureStdout();
  const nv_http_reply_t r = HttpPost(port_, "/api/form", "multipart/form-data; boundary=" + b, body);
  form_.Next();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(200, r.status);
  EXPECT_NE(std::string::npos, out.find("-up\\x01x\\x1Bok-")) << out;
  EXPECT_EQ(std::string::npos, out.find('\x01')) << out;
  EXPECT_EQ(std::string::npos, out.find('\x1b')) << out;
}

TEST_F(WebServerTest, RedirectWritesFoundWithLocationAndNoCache) {
  testing::internal::CaptureStdout();
  nv_http_reply_t r = HttpGet(port_, "/go");
  redirect_.Next();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("HTTP/1.1 302 Found", r.statusLine);
  EXPECT_EQ("Location: /login\r\nContent-Length: 0\r\nCache-Control: no-cache\r\nConnection: close\r\n" +
                std::string(kFrameHeaders),
            r.head);
  EXPECT_NE(std::string::npos, out.find("[req] 7ms 302 GET /go\n")) << out;
}

TEST_F(WebServerTest, JsonWithStatusCarriesItsOwnNoStoreLineAndExtraHeader) {
  nv_http_reply_t r = HttpExchange(port_, "DELETE /api/conflict HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(0, status_.Next().method);
  EXPECT_EQ("HTTP/1.1 409 Conflict", r.statusLine);
  EXPECT_EQ("Content-Type: application/json\r\nContent-Length: 12\r\nVary: Accept-Encoding\r\n"
            "Cache-Control: no-cache, no-store, must-revalidate\r\nX-Extra: 1\r\nConnection: close\r\n" +
                std::string(kFrameHeaders),
            r.head);
}

TEST_F(WebServerTest, EmbeddedAssetComesBackWithYearLongCacheAndEtag) {
  nv_http_reply_t r = HttpGet(port_, "/nv-ui.js");
  asset_.Next();
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("text/javascript", r.HeaderValue("Content-Type"));
  EXPECT_EQ("nosniff", r.HeaderValue("X-Content-Type-Options"));
  EXPECT_EQ("public, max-age=31536000, immutable", r.HeaderValue("Cache-Control"));
  std::string etag = r.HeaderValue("ETag");
  EXPECT_EQ(18u, etag.size());
  EXPECT_EQ(WebAssetEtag("NV-UI.JS"), etag);
  std::string date = r.HeaderValue("Date");
  EXPECT_EQ(29u, date.size()) << date;  // "Sun, 06 Nov 1994 08:49:37 GMT"
  EXPECT_EQ(" GMT", date.substr(25));
  EXPECT_EQ(std::string::npos, r.body.find("{{V}}"));
  EXPECT_NE(std::string::npos, r.body.find("NV.version = \"" + WebAssetsVersion() + "\""));
  EXPECT_EQ(std::to_string(r.body.size()), r.HeaderValue("Content-Length"));
}

TEST_F(WebServerTest, CivetwebMessageAboutARequestNamesTheClientAndIsCleaned) {
  {
    std::lock_guard<std::mutex> lock(gMsgMu);
    gMessages.clear();
  }
  ASSERT_EQ(200, HttpGet(port_, "/api/cry").status);
  cry_.Next();
  std::lock_guard<std::mutex> lock(gMsgMu);
  bool found = false;
  for (auto& [level, text] : gMessages) {
    if (text == "web server: [client 127.0.0.1] bad\\x01thing\\x7F happened") {
      found = true;
      EXPECT_EQ(kWebMsgWarning, level);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(WebServerTest, UrlencodedFieldsAreExactRepeatsAppendAndValuesAreCut) {
  nv_http_reply_t r = HttpPost(port_, "/api/form", "application/x-www-form-urlencoded",
                               "Name=A&name=b&name=c&empty=&long=0123456789abcdefghij&sp=a+b%21");
  Seen s = form_.Next();
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(0, s.readForm);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"Name", "A"}, {"name", "bc"}, {"empty", ""}, {"long", "0123456789abcdefghij"}, {"sp", "a b!"}}),
            s.fields);
  EXPECT_EQ("0123456789abcde", s.formVar16);
  EXPECT_EQ(-1, s.missingVar);
}

TEST_F(WebServerTest, UrlencodedBodyEndingInAStrayPercentIsAbortedNotLooped) {
  testing::internal::CaptureStdout();
  nv_http_reply_t r = HttpPost(port_, "/api/form", "application/x-www-form-urlencoded", "a=1&b=x%");
  Seen s = form_.Next();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(200, r.status);
  EXPECT_NE(std::string::npos, out.find("field_get(): refusing a form whose value stopped making progress "
                                        "(a stray % at the end of the body?)"))
      << out;
  ASSERT_GE(s.fields.size(), 1u);
  EXPECT_EQ("a", s.fields[0].first);
}

TEST_F(WebServerTest, OversizedPostGets413JsonBeforeTheBodyIsReadAndNoControllerRuns) {
  const int before = form_.Pending();
  nv_http_reply_t r = HttpExchange(port_,
                                   "POST /api/form HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\n"
                                   "Content-Length: 33554433\r\n\r\nabc");
  EXPECT_EQ("HTTP/1.1 413 Content Too Large", r.statusLine);
  EXPECT_EQ("application/json", r.HeaderValue("Content-Type"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"payload_too_large\"}", r.body);
  EXPECT_EQ(40u, r.body.size());
  // The server answered it itself: the route's controller never saw it.
  EXPECT_EQ(before, form_.Pending());
  // A body within the limit still reaches the controller.
  ASSERT_EQ(200, HttpPost(port_, "/api/form", "application/x-www-form-urlencoded", "a=1").status);
  Seen s = form_.Next();
  EXPECT_EQ(0, s.readForm);
}

TEST_F(WebServerTest, MultipartUploadKeepsTheBaseNameAndBytesInMemory) {
  const std::string b = "nvboundary1234";
  std::string bin("\x00\x01\r\n--x\xff", 8);
  std::string body =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nmonthly\r\n" +
      "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\Users\\ops\\report.txt\"\r\n"
                 "Content-Type: text/plain\r\n\r\n" + bin + "\r\n" +
      "--" + b + "\r\nContent-Disposition: form-data; name=\"\"; filename=\"scan.pdf\"\r\n\r\n%PDF-1\r\n" +
      "--" + b + "--\r\n";
  testing::internal::CaptureStdout();
  nv_http_reply_t r = HttpPost(port_, "/api/form", "multipart/form-data; boundary=" + b, body);
  Seen s = form_.Next();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(200, r.status);
  EXPECT_NE(std::string::npos, out.find("key value passed in for file is : -file-\n"));
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"title", "monthly"}}), s.fields);
  ASSERT_EQ(2u, s.uploads.size());
  EXPECT_EQ("report.txt", s.uploads[0].file);
  EXPECT_EQ("file", s.uploads[0].field);
  EXPECT_EQ(bin, s.uploads[0].bytes);
  EXPECT_EQ(8, s.uploads[0].size);
  EXPECT_EQ("scan.pdf", s.uploads[1].file);
  EXPECT_EQ("application/pdf", s.uploads[1].field);
  EXPECT_EQ("%PDF-1", s.uploads[1].bytes);
}

TEST_F(WebServerTest, FieldNamesAndUploadNamesKeepTheir390CharacterLimit) {
  std::string n390(390, 'n'), n391(391, 'm');
  testing::internal::CaptureStdout();
  HttpPost(port_, "/api/form", "application/x-www-form-urlencoded", n390 + "=1&" + n391 + "=2&after=3");
  Seen s = form_.Next();
  const std::string b = "nvboundary1234";
  std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + std::string(391, 'z') +
                     "\"\r\n\r\nxx\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nkept\r\n--" + b +
                     "--\r\n";
  HttpPost(port_, "/api/form", "multipart/form-data; boundary=" + b, body);
  Seen m = form_.Next();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{n390, "1"}}), s.fields);
  EXPECT_NE(std::string::npos, out.find("field_found(): refusing a POST with a 391-byte field name (limit 390)\n"));
  EXPECT_NE(std::string::npos,
            out.find("field_found(): dropping an uploaded file whose name is 391 bytes long (limit 390)\n"));
  EXPECT_TRUE(m.uploads.empty());
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"t", "kept"}}), m.fields);
}

TEST(WebServerObject, ListeningPortsAndCertificatePathKeepTheirLimits) {
  CWebServer s;
  EXPECT_EQ(0, s.ListeningPortsText("127.0.0.1", 8443, true));
  EXPECT_EQ(0, s.ListeningPortsText("127.0.0.1", 8080, false));
  EXPECT_EQ(0, s.ListeningPortsText("", 9000, false));
  EXPECT_STREQ("127.0.0.1:8443s,127.0.0.1:8080,9000", s.PortsText());
  std::string longAddr(385, '1');
  EXPECT_EQ(1, s.ListeningPortsText(longAddr.c_str(), 8080, false));  // would pass 390 characters
  EXPECT_STREQ("127.0.0.1:8443s,127.0.0.1:8080,9000", s.PortsText());

  EXPECT_EQ(0, s.SetCertificatePath(""));
  EXPECT_STREQ("", s.CertificatePath());
  std::string p390 = "/" + std::string(389, 'c'), p391 = p390 + "d";
  EXPECT_EQ(0, s.SetCertificatePath(p390.c_str()));
  EXPECT_EQ(1, s.SetCertificatePath(p391.c_str()));
  EXPECT_EQ(p390, s.CertificatePath());
}

TEST_F(WebServerTest, StartFailureIsReportedWithThePortsText) {
  CWebServer s;
  ASSERT_EQ(0, s.ListeningPortsText("127.0.0.1", port_, false));  // taken by the fixture's server
  ASSERT_EQ(0, s.SetCertificatePath("/nonexistent/nv-test.pem"));
  std::string ports = "127.0.0.1:" + std::to_string(port_);
  testing::internal::CaptureStdout();
  int rc = s.Start();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, rc);
  EXPECT_NE(std::string::npos,
            out.find("[web] mg_start FAILED. listening_ports=\"" + ports +
                     "\" ssl_certificate=\"/nonexistent/nv-test.pem\"\n"))
      << out;
  WebServerOptionsFree(&s);
  EXPECT_EQ(nullptr, s.Options());
}

TEST(HttpStatusText, PhrasesAndClassWords) {
  const std::pair<int, const char*> cases[] = {
      {200, "OK"}, {302, "Found"}, {306, "Redirection"}, {413, "Content Too Large"},
      {418, "Client Error"}, {422, "Unprocessable Content"}, {425, "Too Early"}, {451, "Unavailable For Legal Reasons"},
      {509, "Server Error"}, {511, "Network Authentication Required"}, {102, "Informational"},
      {299, "Success"}, {600, "Unknown"}, {99, "Unknown"}};
  for (auto& [code, text] : cases) EXPECT_STREQ(text, HttpStatusText(code)) << code;
}

}  // namespace

namespace {

std::vector<std::string> gRouted;
void HookFn(int level, const char* text) { gRouted.push_back("hook " + std::to_string(level) + " " + text); }
void SinkFn(int level, const char* text) { gRouted.push_back("sink " + std::to_string(level) + " " + text); }

TEST(WebMessageRoute, CivetwebLinesGoToTheFilterHookOthersToTheSink) {
  WebMessageFn oldHook = SetWebFilterHook(HookFn);
  WebMessageFn oldSink = SetWebLogSink(SinkFn);
  gRouted.clear();
  WebServerMessageRoute(102, "web server: accept failed");
  WebServerMessageRoute(103, "HTTPS could not be set up");
  SetWebFilterHook(nullptr);
  WebServerMessageRoute(102, "web server: no hook now");
  SetWebLogSink(nullptr);
  testing::internal::CaptureStdout();
  WebServerMessageRoute(102, "web server: printed");
  WebServerMessageRoute(101, "dropped");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ((std::vector<std::string>{"hook 102 web server: accept failed", "sink 103 HTTPS could not be set up",
                                      "sink 102 web server: no hook now"}),
            gRouted);
  EXPECT_EQ("[web] civetweb: printed\n", out);
  SetWebFilterHook(oldHook);
  SetWebLogSink(oldSink);
}

TEST(WebMessageRoute, ReportPrintsAndHandsTheTextOnAndSetLogCallbackInstallsTheFilter) {
  CWebServer s;
  gRouted.clear();
  s.SetMessageCallback(SinkFn);
  testing::internal::CaptureStdout();
  s.Report(101, "HTTPS ready");
  s.Report(101, nullptr);
  EXPECT_EQ("[web] HTTPS ready\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ((std::vector<std::string>{"sink 101 HTTPS ready"}), gRouted);
  WebMessageFn previous = s.SetLogCallback();
  EXPECT_EQ(&WebServerMessageRoute, s.MessageCallback());
  EXPECT_EQ(&WebLogFilterEntry, SetWebFilterHook(previous));  // installed; the old hook goes back
}

}  // namespace
