// The discovery controller's routes on a real console server: every URI
// with its methods and gate as the console declares them, answered through
// the server's gate (no session, each tier, a wrong method, a read-only
// token, a post from another site), the "/discovery" redirect's filters,
// one "[req]" line per request, the assets with their ETags and 304s, and
// the licence texts behind the session gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/pages/console_pages_fixture.h"
#include "tests/web/gzip_inflate.h"

namespace {

using pagestest::ConsolePages;

// The route chain as the console publishes it: URI, methods (P POST only,
// G GET and HEAD, A GET, HEAD and POST) and the least tier.
struct nv_expected_route_t {
  const char* uri;
  char methods;
  int tier;
};

const std::vector<nv_expected_route_t>& Expected() {
  static const std::vector<nv_expected_route_t> rows = [] {
    std::vector<nv_expected_route_t> r = {
        {"/discovery", 'A', 0}, {"/devices", 'A', 0}, {"/nv-devices.css", 'G', 0}, {"/nv-devices.js", 'G', 0},
        {"/api/group/create", 'P', 2}, {"/api/subgroup/create", 'P', 2}, {"/api/device/delete", 'P', 3},
        {"/api/device/retire", 'P', 2}, {"/api/device/unretire", 'P', 2}, {"/api/group/update", 'P', 2},
        {"/api/group/delete", 'P', 2}, {"/api/device/setparent", 'P', 2}, {"/api/map/device/sensors", 'G', 0},
        {"/nv-map.css", 'G', 0}, {"/nv-bnr.png", 'G', 0}, {"/favicon.ico", 'G', 0},
        {"/settings", 'A', 2}, {"/nv-fonts.css", 'G', 0},
    };
    static std::vector<std::string> fonts;
    for (const char* f : {"publicsans-400", "publicsans-400i", "publicsans-600", "publicsans-700", "publicsans-800",
                          "plexmono-400", "plexmono-500", "plexmono-600"}) {
      fonts.push_back(std::string("/nv-font-") + f + ".woff2");
      fonts.push_back(std::string("/nv-font-") + f + ".woff");
    }
    for (const std::string& f : fonts) r.push_back({f.c_str(), 'G', 0});
    const std::vector<nv_expected_route_t> late = {
        {"/nv-font-publicsans-LICENSE.txt", 'G', 0}, {"/nv-font-plexmono-LICENSE.txt", 'G', 0},
        {"/nv-polyfill.js", 'G', 0}, {"/nv-ui.js", 'G', 0}, {"/nv-tree.js", 'G', 0}, {"/nv-map.js", 'G', 0},
        {"/nv-sensors.js", 'G', 0}, {"/nv-settings.js", 'G', 0}, {"/nv-monitor.css", 'G', 0},
        {"/nv-dashboard.css", 'G', 0}, {"/nv-heat.css", 'G', 0}, {"/nv-dashboard.js", 'G', 0},
        {"/nv-discopts.js", 'G', 0}, {"/api/device/move", 'P', 2}, {"/api/device/positions", 'G', 0},
        {"/api/device/position", 'P', 2}, {"/api/device", 'P', 2}, {"/api/vmware/enumerate", 'P', 2},
        {"/api/discovery/start", 'P', 2}, {"/api/discovery/status", 'G', 0}, {"/api/discovery/options", 'G', 0},
        {"/api/status", 'A', 0}, {"/api/devicetypes", 'G', 0}, {"/api/maintenance/list", 'G', 0},
        {"/api/maintenance/add", 'P', 2}, {"/api/maintenance/delete", 'P', 2}, {"/api/tls/status", 'G', 0},
        {"/api/tls/install", 'P', 3}, {"/api/token/list", 'G', 0}, {"/api/token/create", 'P', 3},
        {"/api/token/revoke", 'P', 3}, {"/api/devicetype/params", 'G', 0}, {"/api/devicetype/param/add", 'P', 3},
        {"/api/devicetype/param/remove", 'P', 3}, {"/api/devicetype/threshold/set", 'P', 3},
        {"/api/devicetype/threshold/clear", 'P', 3}, {"/api/notify/channels", 'A', 3},
        {"/api/notify/channel/save", 'P', 3}, {"/api/notify/channel/remove", 'P', 3},
        {"/api/notify/channel/test", 'P', 3}, {"/api/trapcommunities", 'G', 3},
        {"/api/trapcommunities/save", 'P', 3}, {"/discovery/tree", 'A', 0},
    };
    r.insert(r.end(), late.begin(), late.end());
    return r;
  }();
  return rows;
}

bool IsAsset(const std::string& uri) {
  return (uri.rfind("/nv-", 0) == 0 && uri.find("LICENSE") == std::string::npos) || uri == "/favicon.ico";
}
bool IsApi(const std::string& uri) { return uri.rfind("/api/", 0) == 0; }
const char* Word(int tier) { return tier == 3 ? "senior" : tier == 2 ? "mid" : "junior"; }

class DiscoveryRouteTable : public ConsolePages {};

TEST_P(DiscoveryRouteTable, TheTableDeclaresEveryRouteWithItsMethodsAndGate) {
  size_t n = 0;
  const nv_discovery_route_t* r = DiscoveryRoutes(&n);
  ASSERT_EQ(Expected().size(), n);
  for (size_t i = 0; i < n; ++i) {
    const nv_expected_route_t& e = Expected()[i];
    SCOPED_TRACE(e.uri);
    EXPECT_STREQ(e.uri, r[i].uri);
    const uint32_t methods = e.methods == 'P' ? kWebPost : e.methods == 'G' ? kWebRead : kWebReadWrite;
    EXPECT_EQ(methods, r[i].methods);
    EXPECT_EQ(e.tier, r[i].minTier);
    EXPECT_EQ(IsAsset(e.uri) ? WebRouteClass::kAsset : WebRouteClass::kSession, r[i].routeClass);
  }
}

TEST_P(DiscoveryRouteTable, TheServerAnswersEachRouteByItsGate) {
  const std::string cookie[4] = {"", SignIn("junior"), SignIn("mid"), SignIn("senior")};
  std::string readOnly;
  int64_t atid = 0;
  const int64_t senior = Db().Scalar("SELECT uid FROM nrvn_s_user WHERE username='senior-user'");
  ASSERT_EQ(0, CreateApiToken(Db().Db(), "ro", senior, false, 0, 1, &readOnly, &atid));
  readOnly = "Bearer " + readOnly;

  for (const nv_expected_route_t& e : Expected()) {
    const std::string uri = e.uri;
    SCOPED_TRACE(uri);
    const bool post = e.methods == 'P';
    const std::string method = post ? "POST" : "GET";
    if (!IsAsset(uri)) {
      // No session: the gate answers before any controller.
      const nv_http_reply_t none = Send(method, uri);
      if (IsApi(uri)) {
        EXPECT_EQ(401, none.status);
        EXPECT_EQ("{\"ok\":false,\"error\":\"auth\"}", none.body);
      } else {
        EXPECT_EQ(302, none.status);
        EXPECT_EQ("/login", none.HeaderValue("Location"));
      }
    }
    // Each tier: refused below the least tier, let through from it.
    for (int tier = 1; tier <= 3; ++tier) {
      const nv_http_reply_t a = Send(method, uri, cookie[tier]);
      SCOPED_TRACE(Word(tier));
      if (tier < e.tier) {
        EXPECT_EQ(403, a.status);
        if (IsApi(uri)) EXPECT_EQ(std::string("{\"ok\":false,\"error\":\"requires_") + Word(e.tier) + "\"}", a.body);
        else EXPECT_NE(std::string::npos, a.body.find("Not permitted")) << a.body;
      } else {
        EXPECT_NE(401, a.status);
        EXPECT_NE(403, a.status) << a.body;
        EXPECT_NE(405, a.status);
      }
    }
    // A method the route does not serve: 405 before the controller.
    const nv_http_reply_t wrong = Send(post ? "GET" : e.methods == 'G' ? "POST" : "PUT", uri, cookie[3]);
    EXPECT_EQ(405, wrong.status) << wrong.body;
    if (post) {
      EXPECT_EQ("POST", wrong.HeaderValue("Allow"));
      // A read-only token may not write; another site may not post with the cookie.
      const nv_http_reply_t ro = Post(uri, readOnly);
      EXPECT_EQ(403, ro.status);
      EXPECT_EQ("{\"ok\":false,\"error\":\"read_only_token\"}", ro.body);
      const nv_http_reply_t cross = Post(uri, cookie[3], "", "Origin: https://attacker.example\r\n");
      EXPECT_EQ(403, cross.status);
      EXPECT_EQ("{\"ok\":false,\"error\":\"cross_site\"}", cross.body);
    }
  }
}

// A POST with no body at all is answered by its handler with JSON, as one
// with empty fields would be: none is left to the server's not-found page.
TEST_P(DiscoveryRouteTable, EveryPostWithoutABodyIsAnsweredByItsHandler) {
  const std::string senior = SignIn("senior");
  for (const nv_expected_route_t& e : Expected()) {
    if (e.methods != 'P') continue;
    SCOPED_TRACE(e.uri);
    const nv_http_reply_t r = Post(e.uri, senior);
    EXPECT_NE(404, r.status) << r.body.substr(0, 200);
    EXPECT_EQ(0u, r.body.find('{')) << r.status << " " << r.body.substr(0, 200);
  }
}

TEST_P(DiscoveryRouteTable, EveryRequestLogsOneRequestLine) {
  // Sign-ins that are over before the capture starts, so their own lines
  // cannot land in a case's output.
  const std::string senior = SignInToClose("senior");
  const std::string junior = SignInToClose("junior");
  ASSERT_FALSE(senior.empty());
  ASSERT_FALSE(junior.empty());
  struct nv_case_t {
    std::string method, uri, cookie;
    std::string line;
  };
  const std::vector<nv_case_t> cases = {
      {"GET", "/api/status", "", "401 GET /api/status"},
      {"GET", "/api/status", senior, "200 GET /api/status"},
      {"GET", "/api/discovery/start", senior, "405 GET /api/discovery/start"},
      {"GET", "/nv-ui.js", "", "200 GET /nv-ui.js"},
      {"GET", "/discovery?filter=monitored", senior, "302 GET /discovery"},
      {"POST", "/settings", junior, "403 POST /settings"},
  };
  for (const nv_case_t& c : cases) {
    testing::internal::CaptureStdout();
    const std::string answer = SendToClose(c.method, c.uri, c.cookie);
    const std::string out = testing::internal::GetCapturedStdout();
    SCOPED_TRACE(c.uri);
    const std::regex line("\\[req\\] \\d+ms " + c.line + "\n");
    size_t count = 0;
    for (size_t at = out.find("[req] "); at != std::string::npos; at = out.find("[req] ", at + 1)) ++count;
    EXPECT_EQ(1u, count) << out;
    EXPECT_TRUE(std::regex_search(out, line)) << out << answer.substr(0, answer.find('\r'));
  }
}

TEST_P(DiscoveryRouteTable, TheDiscoveryRedirectKeepsItsFilter) {
  const std::string mid = SignIn("mid");
  const struct {
    const char* query;
    const char* location;
  } cases[] = {
      {"", "/devices"},
      {"?filter=discovered", "/devices?show=unmonitored"},
      {"?filter=DISCOVERED", "/devices?show=unmonitored"},
      {"?filter=monitored", "/devices?show=monitored"},
      {"?filter=other", "/devices"},
      {"?FILTER=monitored", "/devices"},
  };
  for (const auto& c : cases) {
    const nv_http_reply_t r = Get(std::string("/discovery") + c.query, mid);
    EXPECT_EQ(302, r.status) << c.query;
    EXPECT_EQ(c.location, r.HeaderValue("Location")) << c.query;
  }
}

// One header on every page: the display name, else the user name.
TEST_P(DiscoveryRouteTable, ThePagesHeaderShowsTheDisplayNameElseTheUserName) {
  const std::string senior = SignIn("senior");
  for (const char* display : {"Sam <Ops> & co", ""}) {
    Db().Run(std::string("UPDATE nrvn_s_user SET display_name = '") + display + "' WHERE username = 'senior-user'");
    const std::string shown = *display ? "Sam &lt;Ops&gt; &amp; co" : "senior-user";
    for (const char* uri : {"/devices", kDiscoveryPageUri, "/settings"}) {
      const nv_http_reply_t r = Get(uri, senior);
      EXPECT_EQ(200, r.status) << uri;
      EXPECT_NE(std::string::npos, r.body.find("<div class=\"nv-user\">" + shown + "</div>"))
          << uri << " " << display << "\n" << r.body.substr(0, 1500);
    }
  }
}

TEST_P(DiscoveryRouteTable, AssetsCarryATagAndAnswer304ToIt) {
  for (const char* uri : {"/nv-ui.js", "/nv-monitor.css", "/nv-bnr.png", "/nv-font-publicsans-400.woff2"}) {
    SCOPED_TRACE(uri);
    const nv_http_reply_t first = Get(uri);
    ASSERT_EQ(200, first.status);
    const std::string tag = first.HeaderValue("ETag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ("public, max-age=31536000, immutable", first.HeaderValue("Cache-Control"));
    const nv_http_reply_t again = Get(uri, "", "If-None-Match: \"0000000000000000\", " + tag + "\r\n");
    EXPECT_EQ(304, again.status);
    EXPECT_TRUE(again.body.empty());
    const nv_http_reply_t stale = Get(uri, "", "If-None-Match: \"0000000000000000\"\r\n");
    EXPECT_EQ(200, stale.status);
    EXPECT_EQ(first.body, stale.body);
  }
  EXPECT_EQ("image/png", Get("/nv-bnr.png").HeaderValue("Content-Type"));
  // The icon browsers ask for on the sign-in page, before any session.
  const nv_http_reply_t icon = Get("/favicon.ico");
  ASSERT_EQ(200, icon.status);
  EXPECT_EQ("image/x-icon", icon.HeaderValue("Content-Type"));
  ASSERT_GE(icon.body.size(), 6u);
  EXPECT_EQ(std::string("\0\0\1\0", 4), icon.body.substr(0, 4));
  EXPECT_EQ("font/woff2", Get("/nv-font-publicsans-400.woff2").HeaderValue("Content-Type"));
  // The licence texts need a session.
  const nv_http_reply_t licence = Get("/nv-font-publicsans-LICENSE.txt");
  EXPECT_EQ(302, licence.status);
  const nv_http_reply_t signedIn = Get("/nv-font-publicsans-LICENSE.txt", SignIn("junior"));
  EXPECT_EQ(200, signedIn.status);
  EXPECT_EQ("text/plain; charset=utf-8", signedIn.HeaderValue("Content-Type"));
}

TEST_P(DiscoveryRouteTable, TextAnswersAreCompressedWhenTheBrowserAcceptsIt) {
  const nv_http_reply_t plain = Get("/nv-ui.js");
  ASSERT_EQ(200, plain.status);
  ASSERT_GT(plain.body.size(), 1024u);
  EXPECT_EQ("", plain.HeaderValue("Content-Encoding"));
  EXPECT_EQ("Accept-Encoding", plain.HeaderValue("Vary"));
  const nv_http_reply_t packed = Get("/nv-ui.js", "", "Accept-Encoding: gzip, deflate, br\r\n");
  EXPECT_EQ("gzip", packed.HeaderValue("Content-Encoding"));
  EXPECT_LT(packed.body.size(), plain.body.size());
  EXPECT_NE(plain.HeaderValue("ETag"), packed.HeaderValue("ETag"));
  // Each form answers 304 to its own tag.
  EXPECT_EQ(304, Get("/nv-ui.js", "", "Accept-Encoding: gzip\r\nIf-None-Match: " + packed.HeaderValue("ETag") + "\r\n").status);
  EXPECT_EQ("", Get("/nv-ui.js", "", "Accept-Encoding: gzip;q=0\r\n").HeaderValue("Content-Encoding"));
  // A page written in code.
  const std::string mid = SignIn("mid");
  const nv_http_reply_t page = Get("/discovery/tree", mid, "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(200, page.status);
  EXPECT_EQ("gzip", page.HeaderValue("Content-Encoding"));
  EXPECT_EQ(std::to_string(page.body.size()), page.HeaderValue("Content-Length"));
  // Every poller of "/api/status" that takes gzip gets the one feed's gzip
  // stream, which reads back as the feed the others get; a HEAD gets its
  // headers only.
  for (int i = 0; i < 20; ++i) {
    Db().Run("INSERT INTO nrvn_s_device (guid, display_name, status, is_monitored, is_custom, parent_device_id, "
             "tree_sequence, node_kind) VALUES ('feed-" + std::to_string(i) + "', 'host " + std::to_string(i) +
             "', 'discovered', 1, 0, 0, " + std::to_string(i) + ", 'server')");
  }
  // The feed without its "now" (a feed built a second later differs in it).
  const auto withoutNow = [](const std::string& feed) { return feed.substr(std::min(feed.size(), feed.find(','))); };
  const nv_http_reply_t feed = Get("/api/status", mid);
  ASSERT_EQ(200, feed.status);
  ASSERT_GT(feed.body.size(), 1024u);
  EXPECT_NE(std::string::npos, feed.body.find("\"status\":\"discovered\",\"label\":\"Discovered\""));
  EXPECT_EQ("", feed.HeaderValue("Content-Encoding"));
  for (int i = 0; i < 3; ++i) {
    const nv_http_reply_t r = Get("/api/status", mid, "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("application/json", r.HeaderValue("Content-Type"));
    EXPECT_EQ("gzip", r.HeaderValue("Content-Encoding"));
    EXPECT_EQ("Accept-Encoding", r.HeaderValue("Vary"));
    EXPECT_EQ(std::to_string(r.body.size()), r.HeaderValue("Content-Length"));
    EXPECT_LT(r.body.size(), feed.body.size());
    EXPECT_EQ(withoutNow(feed.body), withoutNow(Inflate(r.body)));
  }
  const nv_http_reply_t head = Send("HEAD", "/api/status", mid, "", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(200, head.status);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ("", head.HeaderValue("Content-Encoding"));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, DiscoveryRouteTable, ::testing::Values(CDBU::kSqlite), enginetest::DialectName);

}  // namespace
