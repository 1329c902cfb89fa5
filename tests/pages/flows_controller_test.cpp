// The flows controller on a real console server over SQLite and MariaDB:
// each route's gate (no session, a tier too low, a method a write route
// does not take, a URI in another case), and the flows page for each tier
// with its user escaped, its tier and the collector panel listing the
// remote probes that collect flows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/flows/flows_controller.h"
#include "pages/flows/flows_routes.h"
#include "tests/pages/console_pages_fixture.h"

namespace {

using pagestest::ConsolePages;

class FlowsConsole : public ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    flows_.SetDatabaseSource([](void* c) { return static_cast<FlowsConsole*>(c)->Db().Db(); }, this);
    size_t n = 0;
    const nv_flows_route_t* r = FlowsRoutes(&n);
    for (size_t i = 0; i < n; ++i) server_->AddHandler(r[i].uri, &flows_, FlowsRouteAccess(r[i]));
  }
  void TearDown() override {
    if (server_) server_->Stop();
    ConsolePages::TearDown();
  }
  int64_t Count(const std::string& sql) { return Db().Scalar(sql); }

  CWGUIModelViewControllerNV_Flows flows_{nullptr};
};

// A body every write handler refuses before it stores anything.
constexpr char kRefusedBody[] = "addr=10.0.0.9/24&flow_topn=0";

TEST_P(FlowsConsole, EveryRouteKeepsItsGate) {
  const std::string junior = SignIn("junior");
  const std::string mid = SignIn("mid");
  const std::string senior = SignIn("senior");
  size_t n = 0;
  const nv_flows_route_t* routes = FlowsRoutes(&n);
  ASSERT_EQ(16u, n);
  for (size_t i = 0; i < n; ++i) {
    const std::string uri = routes[i].uri;
    SCOPED_TRACE(uri);
    const bool post = routes[i].methods == kWebPost;
    const nv_http_reply_t none = Send(post ? "POST" : "GET", uri);
    if (routes[i].handler == FlowsHandler::kScript) {
      EXPECT_EQ(200, none.status);
      EXPECT_NE(std::string::npos, none.head.find("javascript")) << none.head;
      continue;
    }
    EXPECT_EQ(uri.rfind("/api/", 0) == 0 ? 401 : 302, none.status);
    if (post) {
      EXPECT_EQ(405, Get(uri, senior).status);
    }
    const int tier = routes[i].minTier;
    const std::string& below = tier == 3 ? mid : junior;
    if (tier > 1) {
      const nv_http_reply_t low = post ? Post(uri, below, kRefusedBody) : Get(uri, below);
      EXPECT_EQ(403, low.status);
      EXPECT_NE(std::string::npos, low.body.find(tier == 3 ? "requires_senior" : "requires_mid")) << low.body;
    }
    // answered past the gate by the route's own handler
    const nv_http_reply_t ok = post ? Post(uri, senior, kRefusedBody) : Get(uri, tier == 3 ? senior : junior);
    EXPECT_EQ(200, ok.status) << ok.body.substr(0, 200);
  }
  // Another case of the letters is another URI.
  EXPECT_EQ(404, Get("/API/FLOWS/TALKERS", senior).status);
  EXPECT_EQ(404, Get("/Flows", senior).status);
  // Nothing above added a device or wrote a setting.
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'flow_%'"));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_device WHERE primary_address='10.0.0.9'"));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action <> 'login'"));
}

TEST_P(FlowsConsole, ThePageShowsItsUserTierAndTheProbesThatCollectFlows) {
  Db().Run("UPDATE nrvn_s_user SET display_name='<b>O''Neil' WHERE username='mid-user'");
  for (const char* sql :
       {"INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, flow_enable, flow_nf_port) VALUES (1, 'p1', "
        "'local', 1, 'online', 1, 2055)",
        "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, flow_enable, flow_nf_port, flow_sf_port) "
        "VALUES (2, 'p2', 'branch <east>', 0, 'online', 1, 9995, 0)",
        "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, flow_enable) VALUES (3, 'p3', 'site-offline', "
        "0, 'offline', 1)",
        "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, flow_enable) VALUES (4, 'p4', 'site-disabled', "
        "0, 'disabled', 1)",
        "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, flow_enable) VALUES (5, 'p5', 'site-flow-off', "
        "0, 'online', 0)",
        "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (6, 'p6', 'site-flow-null', 0, "
        "'online')",
        "INSERT INTO nrvn_s_probe_addr (pbid, addr, kind) VALUES (2, '10.2.0.9', 'lan')",
        "INSERT INTO nrvn_s_probe_addr (pbid, addr, kind) VALUES (2, '10.2.0.1', 'lan')"}) {
    Db().Run(sql);
  }
  flows_.SetListenerPorts(2055, 0, "192.0.2.1", 0);
  FlowListenerConfig listener;
  listener.bind = "10.0.0.5";
  flows_.SetListenerConfig(listener);
  for (const char* tier : {"junior", "mid", "senior"}) {
    SCOPED_TRACE(tier);
    const nv_http_reply_t r = Get("/flows", SignIn(tier));
    ASSERT_EQ(200, r.status) << r.body.substr(0, 300);
    const std::string& page = r.body;
    EXPECT_NE(std::string::npos, page.find(std::string("data-nv-tier=\"") + tier + "\""));
    EXPECT_EQ(std::string::npos, page.find("{{")) << page.substr(page.find("{{"), 80);
    const size_t main = page.find("<main");
    ASSERT_NE(std::string::npos, main);
    EXPECT_NE(std::string::npos, page.find("data-flows-page>"
                                           "<section class=\"panel fl-coll\">", main));
    EXPECT_NE(std::string::npos, page.find("<code class=\"tgt\">192.0.2.1:2055</code>"));
    EXPECT_NE(std::string::npos, page.find("The collector listens on <code>10.0.0.5</code> only."));
    EXPECT_NE(std::string::npos,
              page.find("<span class=\"pname\">branch &lt;east&gt;</span><code class=\"tgt\">10.2.0.1:9995</code>"));
    EXPECT_NE(std::string::npos, page.find("also: <code class=\"addr\">10.2.0.9</code>"));
    EXPECT_NE(std::string::npos, page.find("<li class=\"probe off\"><span class=\"pname\">site-offline</span><span "
                                           "class=\"pstate\">(offline)</span>"));
    for (const char* hidden : {"site-disabled", "site-flow-off", "site-flow-null", "pname\">local<"})
      EXPECT_EQ(std::string::npos, page.find(hidden)) << hidden;
    EXPECT_EQ(std::string(tier) == "senior", page.find("<a href=\"/settings#st-flow\">") != std::string::npos);
    if (std::string(tier) == "mid") {
      EXPECT_NE(std::string::npos, page.find("<div class=\"nv-user\">&lt;b&gt;O&#39;Neil</div>"));
      EXPECT_EQ(std::string::npos, page.find("<b>O'Neil"));
    }
  }
}

NV_ENGINE_DIALECTS(FlowsConsole);

}  // namespace
