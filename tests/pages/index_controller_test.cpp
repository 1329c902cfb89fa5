// The index controller over a real console server on 127.0.0.1 with the
// session gate, the sign-in routes and a product database (SQLite and
// MariaDB): callers without a session are sent to the sign-in page or
// refused 401, the home page shows the eight panels of the fleet with every
// name escaped and the caller's display name in the header, the refresh API
// answers the same panels as JSON (the loss heat map in any case of "loss"),
// a POST-only URI asked with GET gets the home page, the least tier of each
// action is checked before anything runs, and a cross-site POST is refused.
#include <gtest/gtest.h>

#include <string>

#include "tests/pages/index_pages_fixture.h"

namespace {

using indextest::Count;
using indextest::IndexPages;

TEST_P(IndexPages, CallersWithoutASessionAreSentToSignInOrRefused) {
  nv_http_reply_t home = Get("/");
  EXPECT_EQ(302, home.status);
  EXPECT_EQ("/login", home.HeaderValue("Location").substr(0, 6));
  nv_http_reply_t alerts = Get("/alerts");
  EXPECT_EQ(302, alerts.status);
  EXPECT_EQ(401, Get("/api/alert/archive").status);
  nv_http_reply_t api = Get("/api/dashboard");
  EXPECT_EQ(401, api.status);
  EXPECT_NE(std::string::npos, api.body.find("\"error\":\"auth\"")) << api.body;
  nv_http_reply_t ack = Post("/api/alert/ack", "", "aid=1");
  EXPECT_EQ(401, ack.status) << ack.body;
  // The page script needs no session; a missing one would be 404.
  nv_http_reply_t js = Get("/nv-dash.js");
  EXPECT_EQ(200, js.status);
  EXPECT_EQ("text/javascript", js.HeaderValue("Content-Type").substr(0, 15));
  EXPECT_NE(std::string::npos, js.body.find("data-home-refresh"));
}

TEST_P(IndexPages, TheHomePageShowsTheEightPanelsEscapedWithTheDisplayName) {
  Exec("UPDATE nrvn_s_user SET display_name='Jo <b>\"Ops\"</b>' WHERE username='junior-user'");
  Exec("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
       "monitored_by_probe_id) VALUES ('g-1', 'core <sw> & \"x\"', '192.0.2.1', 'down', 1, 0, 0)");
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) VALUES (1, 0, 'critical', "
       "'active', 'link <down> & out', 1700000000)");
  const std::string cookie = SignIn("junior");
  nv_http_reply_t r = Get("/", cookie);
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ("text/html", r.HeaderValue("Content-Type").substr(0, 9));
  for (const char* panel : {"kpis", "hygiene", "heatmap", "health", "attention", "events", "alerts", "links"}) {
    EXPECT_EQ(1, Count(r.body, std::string("data-panel=\"") + panel + "\"")) << panel;
  }
  EXPECT_NE(std::string::npos, r.body.find("Jo &lt;b&gt;&quot;Ops&quot;&lt;/b&gt;"));
  EXPECT_EQ(std::string::npos, r.body.find("<b>\"Ops\""));
  EXPECT_EQ(std::string::npos, r.body.find("<sw>"));
  EXPECT_EQ(std::string::npos, r.body.find("link <down>"));
  EXPECT_NE(std::string::npos, r.body.find("link &lt;down&gt; &amp; out")) << r.body;
  EXPECT_NE(std::string::npos, r.body.find("data-nv-tier=\"junior\""));
  EXPECT_NE(std::string::npos, r.body.find("<script src=\"/nv-dash.js\"></script>"));
  // Any other URI of the controller, and a POST-only URI asked with GET,
  // gets the same page.
  for (const char* uri : {"/api/alert/ack", "/api/alert/bulkarchive"}) {
    nv_http_reply_t h = Get(uri, cookie);
    EXPECT_EQ(200, h.status) << uri;
    EXPECT_EQ("text/html", h.HeaderValue("Content-Type").substr(0, 9)) << uri;
    EXPECT_EQ(1, Count(h.body, "data-panel=\"kpis\"")) << uri;
  }
}

TEST_P(IndexPages, TheRefreshAnswersThePanelsAsJson) {
  const std::string cookie = SignIn("mid");
  nv_http_reply_t r = Get("/api/dashboard", cookie);
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ("application/json", r.HeaderValue("Content-Type").substr(0, 16));
  for (const char* key : {"kpis_html", "hygiene_html", "heatmap_html", "attention_html", "events_html",
                          "alerts_html", "links_html", "health_html"}) {
    EXPECT_NE(std::string::npos, r.body.find(std::string("\"") + key + "\":")) << key;
  }
  // The loss heat map is chosen in any case of the word.
  const std::string lossPressed = "data-heat=\\\"loss\\\" aria-pressed=\\\"true";
  EXPECT_EQ(std::string::npos, r.body.find(lossPressed)) << r.body.substr(0, 400);
  for (const char* q : {"?heat=LOSS", "?heat=loss", "?heat=Loss"}) {
    nv_http_reply_t l = Get(std::string("/api/dashboard") + q, cookie);
    EXPECT_NE(std::string::npos, l.body.find(lossPressed)) << q;
  }
  nv_http_reply_t none = Get("/api/dashboard?d=abc", cookie);
  EXPECT_EQ(200, none.status);
  EXPECT_EQ("{\"error\":\"no such dashboard\"}", none.body);
}

TEST_P(IndexPages, EachActionChecksItsLeastTierFirst) {
  const std::string junior = SignIn("junior");
  struct {
    const char* uri;
    const char* refusal;  // for a junior; null: allowed
  } cases[] = {
      {"/api/alert/ack", nullptr},
      {"/api/alert/bulkack", nullptr},
      {"/api/alert/clear", "requires_mid"},
      {"/api/alert/bulkclear", "requires_mid"},
      {"/api/alert/bulkarchive", "requires_mid"},
      {"/api/alert/archivedelete", "requires_senior"},
  };
  for (const auto& c : cases) {
    nv_http_reply_t r = Post(c.uri, junior, "aid=1&aids=1");
    if (c.refusal) {
      EXPECT_EQ(403, r.status) << c.uri;
      EXPECT_NE(std::string::npos, r.body.find(std::string("\"error\":\"") + c.refusal + "\"")) << c.uri << r.body;
    } else {
      EXPECT_EQ(200, r.status) << c.uri << r.body;
      EXPECT_NE(std::string::npos, r.body.find("\"ok\":true")) << c.uri << r.body;
    }
  }
  const std::string senior = SignIn("senior");
  nv_http_reply_t del = Post("/api/alert/archivedelete", senior, "aids=1");
  EXPECT_EQ(200, del.status) << del.body;
  EXPECT_EQ("{\"ok\":true,\"deleted\":0,\"comments\":0}", del.body);
  // A POST from another site is refused before any handler.
  nv_http_reply_t cross = Post("/api/alert/ack", senior, "aid=1", "Origin: http://evil.example\r\n");
  EXPECT_EQ(403, cross.status) << cross.body;
  EXPECT_NE(std::string::npos, cross.body.find("cross_site")) << cross.body;
}

NV_ENGINE_DIALECTS(IndexPages);

}  // namespace
