// The custom dashboard pages, the wallboard and the push readings API over a
// real console server on 127.0.0.1 with the session gate and a product
// database (SQLite and MariaDB): every tier reads the list, a dashboard and
// its editor while only a senior changes anything; names over 190 UTF-16
// units are refused with the note; the editor's acts store what they say
// (and say so only when stored); a wallboard address works without a
// cookie until it is replaced or revoked; a store that refuses the change
// shows the sentence and writes no audit row; the refresh API answers a
// custom dashboard's bodies; a custom home dashboard is "/"; pushed values
// reach the result store only with the one sensor's token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/dashboards/dashboard_layout.h"
#include "pages/dashboards/dashboard_store.h"
#include "pages/index/push_api.h"
#include "pages/index/push_value.h"
#include "web/server/request_timing.h"
#include "tests/pages/index_pages_fixture.h"

namespace {

using indextest::Count;
using indextest::IndexPages;

class DashPages : public IndexPages {
 protected:
  int64_t Audits(const std::string& like) {
    return Int("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='settings.save' AND detail LIKE '" + like + "'");
  }
  std::string Layout(int64_t id) {
    nv_dashboard_t row;
    EXPECT_TRUE(GetDashboard(Db().Db(), &row, id));
    return row.layout;
  }
  std::vector<nv_dash_widget_t> Widgets(int64_t id) {
    std::vector<nv_dash_widget_t> w;
    ParseDashboardLayout(Layout(id), &w, nullptr);
    return w;
  }
  // A dashboard of n labels "L0".."Ln-1".
  int64_t Labels(const std::string& name, int n) {
    const int64_t id = CreateDashboard(Db().Db(), name);
    std::vector<nv_dash_widget_t> ws;
    for (int i = 0; i < n; ++i) {
      nv_dash_widget_t w;
      w.type = "label";
      w.title = "L" + std::to_string(i);
      ws.push_back(w);
    }
    EXPECT_EQ(0, SaveDashboardLayout(Db().Db(), id, WriteDashboardLayout(ws)));
    return id;
  }
  std::string Titles(int64_t id) {
    std::string out;
    for (const nv_dash_widget_t& w : Widgets(id)) out += w.title + ",";
    return out;
  }
  std::string WallToken(const std::string& body) {
    const size_t at = body.find("/wall?t=");
    if (at == std::string::npos) return std::string();
    return body.substr(at + 8, 64);
  }
};

TEST_P(DashPages, EveryTierReadsButOnlyASeniorChanges) {
  const int64_t id = CreateDashboard(Db().Db(), "NOC <wall> & \"x\"");
  ASSERT_GT(id, 0);
  const std::string layout = Layout(id);
  for (const char* tier : {"junior", "mid"}) {
    const std::string cookie = SignIn(tier);
    nv_http_reply_t list = Get("/dash", cookie);
    ASSERT_EQ(200, list.status) << tier;
    EXPECT_NE(std::string::npos, list.body.find("NOC &lt;wall&gt; &amp; &quot;x&quot;")) << list.body;
    EXPECT_EQ(std::string::npos, list.body.find("NOC <wall>"));
    EXPECT_NE(std::string::npos, list.body.find("Changing dashboards needs the senior tier."));
    EXPECT_EQ(std::string::npos, list.body.find("value=\"create\""));
    nv_http_reply_t one = Get("/dash?id=" + std::to_string(id), cookie);
    ASSERT_EQ(200, one.status);
    EXPECT_NE(std::string::npos, one.body.find("data-dash-api=\"/api/dashboard?d=" + std::to_string(id) + "\""));
    EXPECT_NE(std::string::npos, one.body.find(std::string("data-nv-tier=\"") + tier + "\""));
    EXPECT_EQ(std::string::npos, one.body.find("{{"));
    nv_http_reply_t edit = Get("/dash/edit?id=" + std::to_string(id), cookie);
    ASSERT_EQ(200, edit.status);
    EXPECT_NE(std::string::npos, edit.body.find("<fieldset class=\"nv-bare-fieldset\" disabled>"));
    for (const std::string& post :
         {std::string("act=create&dname=new"), "act=del&id=" + std::to_string(id), "act=home&id=" + std::to_string(id)}) {
      nv_http_reply_t r = Post("/dash", cookie, post);
      EXPECT_EQ(403, r.status) << tier << post;
      EXPECT_NE(std::string::npos, r.body.find("requires the <code>senior</code>")) << r.body;
    }
    for (const char* act : {"act=save&dname=zz&w0_type=label", "act=rm:0", "act=wall_on", "act=del"}) {
      EXPECT_EQ(403, Post("/dash/edit?id=" + std::to_string(id), cookie, act).status) << tier << act;
    }
  }
  EXPECT_EQ(2, Int("SELECT COUNT(*) FROM nrvn_s_dashboard"));
  nv_dashboard_t row;
  ASSERT_TRUE(GetDashboard(Db().Db(), &row, id));
  EXPECT_EQ("NOC <wall> & \"x\"", row.dname);
  EXPECT_EQ(layout, row.layout);
  EXPECT_TRUE(row.wall_hash.empty());
  EXPECT_EQ(0, row.is_home);
  EXPECT_EQ(0, Int("SELECT COUNT(*) FROM nrvn_s_audit_log"));
  // No such dashboard, a missing id on the editor.
  const std::string cookie = SignIn("junior");
  for (const char* q : {"/dash?id=abc", "/dash?id=9999", "/dash?id=-1"}) {
    nv_http_reply_t r = Get(q, cookie);
    EXPECT_EQ(200, r.status) << q;
    EXPECT_NE(std::string::npos, r.body.find("No such dashboard.")) << q;
  }
  for (const char* q : {"/dash/edit", "/dash/edit?id=0", "/dash/edit?id=9999", "/dash/edit?id=x"}) {
    nv_http_reply_t r = Get(q, cookie);
    EXPECT_EQ(302, r.status) << q;
    EXPECT_EQ("/dash", r.HeaderValue("Location")) << q;
  }
}

TEST_P(DashPages, TheListCreatesWithinTheNameLimitMakesHomeAndDeletes) {
  const std::string cookie = SignIn("senior");
  // 191 ASCII and 96 characters outside the Basic Multilingual Plane are
  // one over; 190 is taken.
  std::string astral;
  for (int i = 0; i < 96; ++i) astral += "%F0%9F%98%80";
  for (const std::string& name : {std::string(191, 'a'), astral}) {
    nv_http_reply_t r = Post("/dash", cookie, "act=create&dname=" + name);
    ASSERT_EQ(200, r.status) << r.body.substr(0, 200);
    EXPECT_NE(std::string::npos,
              r.body.find("<div class=\"dashw-note\" role=\"alert\">The dashboard name is too long (190 characters at "
                          "most).</div>"));
    EXPECT_NE(std::string::npos, r.body.find("All dashboards"));
  }
  EXPECT_EQ(1, Int("SELECT COUNT(*) FROM nrvn_s_dashboard"));
  nv_http_reply_t made = Post("/dash", cookie, "act=create&dname=" + std::string(190, 'b'));
  EXPECT_EQ(302, made.status);
  EXPECT_EQ("/dash", made.HeaderValue("Location"));
  const int64_t id = Int("SELECT dbid FROM nrvn_s_dashboard WHERE is_builtin=0");
  ASSERT_GT(id, 0);
  EXPECT_EQ(1, Audits("created dashboard \"" + std::string(190, 'b') + "\""));
  // An empty name creates nothing; an unknown act only redirects.
  EXPECT_EQ(302, Post("/dash", cookie, "act=create&dname=").status);
  EXPECT_EQ(302, Post("/dash", cookie, "act=nonsense").status);
  EXPECT_EQ(2, Int("SELECT COUNT(*) FROM nrvn_s_dashboard"));

  // Home: "/" shows the custom dashboard with its actions.
  EXPECT_EQ(302, Post("/dash", cookie, "act=home&id=" + std::to_string(id)).status);
  EXPECT_EQ(1, Audits("set dashboard " + std::to_string(id) + " as the home page"));
  nv_http_reply_t home = Get("/", cookie);
  ASSERT_EQ(200, home.status);
  EXPECT_NE(std::string::npos, home.body.find("data-dash-api=\"/api/dashboard?d=" + std::to_string(id) + "\""));
  EXPECT_NE(std::string::npos, home.body.find("href=\"/dash/edit?id=" + std::to_string(id) + "\">Edit</a>"));
  // A home id naming nothing says so and changes nothing.
  nv_http_reply_t none = Post("/dash", cookie, "act=home&id=9999");
  EXPECT_EQ(200, none.status);
  EXPECT_NE(std::string::npos, none.body.find("No such dashboard."));
  EXPECT_EQ(id, Int("SELECT dbid FROM nrvn_s_dashboard WHERE is_home=1"));

  // The builtin is never deleted (silently); deleting home makes the builtin home.
  const int64_t builtin = Int("SELECT dbid FROM nrvn_s_dashboard WHERE is_builtin=1");
  EXPECT_EQ(302, Post("/dash", cookie, "act=del&id=" + std::to_string(builtin)).status);
  EXPECT_EQ(0, Audits("deleted dashboard %"));
  EXPECT_EQ(302, Post("/dash", cookie, "act=del&id=" + std::to_string(id)).status);
  EXPECT_EQ(1, Audits("deleted dashboard " + std::to_string(id)));
  EXPECT_EQ(1, Int("SELECT COUNT(*) FROM nrvn_s_dashboard"));
  EXPECT_EQ(builtin, Int("SELECT dbid FROM nrvn_s_dashboard WHERE is_home=1"));
  // "/" is the console's own home page again.
  nv_http_reply_t back = Get("/", cookie);
  EXPECT_NE(std::string::npos, back.body.find("data-home-refresh=\"/api/dashboard\""));
  // A cross-site post changes nothing.
  nv_http_reply_t cross = Post("/dash", cookie, "act=create&dname=evil", "Origin: http://evil.example\r\n");
  EXPECT_EQ(403, cross.status);
  EXPECT_EQ(1, Int("SELECT COUNT(*) FROM nrvn_s_dashboard"));
}

TEST_P(DashPages, TheEditorsActsStoreWhatTheySay) {
  const std::string cookie = SignIn("senior");
  const int64_t id = Labels("five", 5);
  const std::string uri = "/dash/edit?id=" + std::to_string(id);
  // Moves at the edges and a row outside the list change nothing.
  for (const char* act : {"act=up:0", "act=dn:4", "act=rm:9", "act=rm:-1", "act=up:x"}) {
    nv_http_reply_t r = Post(uri, cookie, act);
    EXPECT_EQ(200, r.status) << act;
    EXPECT_EQ("L0,L1,L2,L3,L4,", Titles(id)) << act;
  }
  EXPECT_EQ(200, Post(uri, cookie, "act=up:2").status);
  EXPECT_EQ(200, Post(uri, cookie, "act=rm:0").status);
  EXPECT_EQ("L2,L1,L3,L4,", Titles(id));

  // Rows w0, w1 and w3: the first missing type ends the list.
  nv_http_reply_t saved = Post(uri, cookie,
                               "act=save&dname=Renamed&refresh_s=45&w0_type=label&w0_title=A&w0_slot=rail&w1_type=stat"
                               "&w1_did=3&w1_code=ping_rtt&w1_slot=nowhere&w3_type=label&w3_title=D");
  ASSERT_EQ(200, saved.status);
  EXPECT_NE(std::string::npos, saved.body.find("role=\"status\">Saved.</div>"));
  std::vector<nv_dash_widget_t> w = Widgets(id);
  ASSERT_EQ(2u, w.size());
  EXPECT_EQ("rail", w[0].slot);
  EXPECT_EQ("stat", w[1].type);
  EXPECT_EQ(3, w[1].did);
  EXPECT_EQ("left", w[1].slot);
  nv_dashboard_t row;
  ASSERT_TRUE(GetDashboard(Db().Db(), &row, id));
  EXPECT_EQ("Renamed", row.dname);
  EXPECT_EQ(45, row.refresh_s);
  EXPECT_NE(std::string::npos, saved.body.find("<title>Renamed - edit"));
  // Too long a name stores nothing.
  nv_http_reply_t longName = Post(uri, cookie, "act=save&dname=" + std::string(191, 'x') + "&w0_type=label");
  EXPECT_NE(std::string::npos, longName.body.find("The dashboard name is too long (190 characters at most)."));
  EXPECT_EQ(2u, Widgets(id).size());
  // 256 rows are read, not 128.
  std::string many = "act=save&dname=many";
  for (int i = 0; i < 300; ++i) many += "&w" + std::to_string(i) + "_type=label&w" + std::to_string(i) + "_title=t";
  EXPECT_EQ(200, Post(uri, cookie, many).status);
  EXPECT_EQ(256u, Widgets(id).size());
  EXPECT_EQ(0, Audits("%"));

  // Add, then the builtin's reset and delete refusal.
  nv_http_reply_t added = Post(uri, cookie, "act=add&n_type=label&n_title=new");
  EXPECT_NE(std::string::npos, added.body.find("A dashboard holds 256 widgets at most."));
  ASSERT_EQ(200, Post(uri, cookie, "act=rm:255").status);
  added = Post(uri, cookie, "act=add&n_type=chart&n_did=2&n_code=ping_rtt&n_hours=6");
  EXPECT_NE(std::string::npos, added.body.find("Widget added."));
  EXPECT_EQ("chart", Widgets(id).back().type);
  EXPECT_EQ(6, Widgets(id).back().hours);
  nv_http_reply_t reset = Post(uri, cookie, "act=reset");
  EXPECT_EQ(std::string::npos, reset.body.find("nv-banner\" role=\"status\""));
  const int64_t builtin = Int("SELECT dbid FROM nrvn_s_dashboard WHERE is_builtin=1");
  const std::string builtinUri = "/dash/edit?id=" + std::to_string(builtin);
  nv_http_reply_t refused = Post(builtinUri, cookie, "act=del");
  EXPECT_NE(std::string::npos, refused.body.find("The builtin dashboard cannot be deleted (reset it instead)."));
  EXPECT_EQ(200, Post(builtinUri, cookie, "act=rm:0").status);
  nv_http_reply_t shipped = Post(builtinUri, cookie, "act=reset");
  EXPECT_NE(std::string::npos, shipped.body.find("Layout reset to the shipped default."));
  EXPECT_EQ(kBuiltinDashboardLayout, Layout(builtin));
  EXPECT_EQ(1, Audits("reset the builtin dashboard layout"));
  nv_http_reply_t madeHome = Post(uri, cookie, "act=home");
  EXPECT_NE(std::string::npos, madeHome.body.find("This is the home dashboard now."));
  EXPECT_EQ(1, Audits("set dashboard " + std::to_string(id) + " as the home page"));
  nv_http_reply_t gone = Post(uri, cookie, "act=del");
  EXPECT_EQ(302, gone.status);
  EXPECT_EQ("/dash", gone.HeaderValue("Location"));
  EXPECT_EQ(1, Audits("deleted dashboard " + std::to_string(id)));
  EXPECT_EQ(builtin, Int("SELECT dbid FROM nrvn_s_dashboard WHERE is_home=1"));
}

TEST_P(DashPages, AWallboardAddressWorksWithoutACookieUntilReplacedOrRevoked) {
  const std::string cookie = SignIn("senior");
  const int64_t id = Labels("Wall <one>", 2);
  const std::string uri = "/dash/edit?id=" + std::to_string(id);
  nv_http_reply_t on = Post(uri, cookie, "act=wall_on");
  ASSERT_EQ(200, on.status);
  EXPECT_NE(std::string::npos, on.body.find("The URL below is shown ONCE; treat it as a password."));
  const std::string first = WallToken(on.body);
  ASSERT_EQ(64u, first.size());
  EXPECT_EQ(std::string::npos, Db().Text("SELECT wall_hash FROM nrvn_s_dashboard WHERE dbid=" + std::to_string(id)).find(first));
  EXPECT_EQ(1, Audits("issued a wallboard access token for dashboard " + std::to_string(id)));
  EXPECT_EQ(0, Int("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE detail LIKE '%" + first + "%'"));
  // The address is shown once: the edit page read again has none.
  EXPECT_EQ(std::string::npos, Get(uri, cookie).body.find(first));

  nv_http_reply_t wall = Get("/wall?t=" + first);
  ASSERT_EQ(200, wall.status);
  EXPECT_NE(std::string::npos, wall.body.find("<title>Wall &lt;one&gt; &mdash; Norvane</title>"));
  EXPECT_NE(std::string::npos, wall.body.find("<meta http-equiv=\"refresh\" content=\"30\">"));
  EXPECT_NE(std::string::npos, wall.body.find("L1"));
  EXPECT_EQ(std::string::npos, wall.body.find("{{"));
  EXPECT_EQ(std::string::npos, wall.body.find("senior-user"));
  // The second address replaces the first.
  const std::string second = WallToken(Post(uri, cookie, "act=wall_on").body);
  ASSERT_EQ(64u, second.size());
  EXPECT_NE(first, second);
  for (const std::string& t : {first, std::string(), std::string("abc"), second.substr(0, 63),
                               second.substr(0, 63) + (second[63] == '0' ? "1" : "0")}) {
    nv_http_reply_t r = Get("/wall?t=" + t);
    EXPECT_EQ(200, r.status) << t;
    EXPECT_NE(std::string::npos, r.body.find("<p>Not found.</p>")) << t;
  }
  EXPECT_EQ(200, Get("/wall?t=" + second).status);
  EXPECT_NE(std::string::npos, Get("/wall?t=" + second).body.find("Wall &lt;one&gt;"));
  // Neither the wall token nor a push token reaches the request line or any
  // other output (the answers are read until the server closes, after the
  // request's line is written).
  // The console trace is on, as in console mode: it names the fields only.
  index_.SetConsoleTrace(true);
  ::testing::internal::CaptureStdout();
  const std::string shown = SendToClose("GET", "/wall?t=" + second, "");
  const std::string pushed = SendToClose("POST", "/api/push", "", "token=Secret-push-token-0123&value=1");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, shown.find("Wall &lt;one&gt;"));
  EXPECT_NE(std::string::npos, pushed.find("unauthorized"));
  EXPECT_NE(std::string::npos, out.find("[req] ")) << out;
  EXPECT_NE(std::string::npos, out.find(" GET /wall\n")) << out;
  EXPECT_EQ(std::string::npos, out.find(second)) << out;
  EXPECT_EQ(std::string::npos, out.find("Secret-push-token")) << out;
  EXPECT_NE(std::string::npos, out.find("CWGUIModelViewControllerNV_Index::ProcessInput()\nmethod: 1; url: /wall; ip: "))
      << out;
  EXPECT_NE(std::string::npos, out.find("querykeyvaluepairs: 1\nquery: t\n")) << out;
  EXPECT_NE(std::string::npos, out.find("method: 2; url: /api/push; ip: ")) << out;
  EXPECT_NE(std::string::npos, out.find("form: token (22 bytes)\nform: value (1 bytes)\n")) << out;
  index_.SetConsoleTrace(false);
  // Only GET and HEAD reach the wallboard.
  EXPECT_EQ(405, Post("/wall?t=" + second, "", "").status);
  nv_http_reply_t off = Post(uri, cookie, "act=wall_off");
  EXPECT_NE(std::string::npos, off.body.find("Wallboard token revoked."));
  EXPECT_EQ(1, Audits("revoked the wallboard token for dashboard " + std::to_string(id)));
  EXPECT_NE(std::string::npos, Get("/wall?t=" + second).body.find("<p>Not found.</p>"));
  // A second revoke has nothing to revoke and writes no audit row.
  nv_http_reply_t again = Post(uri, cookie, "act=wall_off");
  EXPECT_NE(std::string::npos, again.body.find("This dashboard has no wallboard token."));
  EXPECT_EQ(1, Audits("revoked the wallboard token%"));
}

TEST_P(DashPages, TheRefreshAnswersACustomDashboardsBodies) {
  const std::string cookie = SignIn("junior");
  const int64_t id = Labels("json", 2);
  std::vector<nv_dash_widget_t> ws = Widgets(id);
  nv_dash_widget_t k;
  k.type = "kpis";
  ws.push_back(k);
  ws[0].text = "<b>bold</b>";
  ASSERT_EQ(0, SaveDashboardLayout(Db().Db(), id, WriteDashboardLayout(ws)));
  nv_http_reply_t r = Get("/api/dashboard?d=" + std::to_string(id) + "&heat=LOSS", cookie);
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("application/json", r.HeaderValue("Content-Type").substr(0, 16));
  EXPECT_EQ(0u, r.body.find("{\"w0_html\":\""));
  EXPECT_NE(std::string::npos, r.body.find("\"w1_html\":"));
  EXPECT_NE(std::string::npos, r.body.find("\"kpis_html\":"));
  EXPECT_EQ(std::string::npos, r.body.find("<b>"));
  for (const char* d : {"0", "abc", "9999", "-3"}) {
    EXPECT_EQ("{\"error\":\"no such dashboard\"}", Get(std::string("/api/dashboard?d=") + d, cookie).body) << d;
  }
}

TEST_P(DashPages, AStoreThatRefusesTheChangeShowsTheSentenceAndWritesNoAuditRow) {
  if (GetParam() != CDBU::kSqlite) GTEST_SKIP() << "the refusing trigger is SQLite's";
  const std::string cookie = SignIn("senior");
  const int64_t id = Labels("stuck", 2);
  Exec("CREATE TRIGGER nv_test_refuse_up BEFORE UPDATE ON nrvn_s_dashboard BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Exec("CREATE TRIGGER nv_test_refuse_in BEFORE INSERT ON nrvn_s_dashboard BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Exec("CREATE TRIGGER nv_test_refuse_del BEFORE DELETE ON nrvn_s_dashboard BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::string uri = "/dash/edit?id=" + std::to_string(id);
  struct Case {
    const char* post;
    const char* sentence;
  };
  const Case cases[] = {
      {"act=save&dname=x&w0_type=label", "Nothing was saved: the database could not store the change. Try again."},
      {"act=save&dname=x", "Nothing was saved: the database could not store the change. Try again."},
      {"act=rm:0", "The widgets were not changed: the database could not store the change. Try again."},
      {"act=add&n_type=label", "The widget was not added: the database could not store the change. Try again."},
      {"act=wall_on", "No wallboard address was issued: the database could not store the change. Try again."},
      {"act=home", "The home dashboard was not changed: the database could not store the change. Try again."},
      {"act=del", "The dashboard was not deleted: the database could not store the change. Try again."},
  };
  for (const Case& c : cases) {
    nv_http_reply_t r = Post(uri, cookie, c.post);
    EXPECT_EQ(200, r.status) << c.post;
    EXPECT_NE(std::string::npos, r.body.find(c.sentence)) << c.post;
    EXPECT_EQ(std::string::npos, r.body.find("Saved.")) << c.post;
    EXPECT_EQ(std::string::npos, r.body.find("/wall?t=")) << c.post;
  }
  nv_http_reply_t made = Post("/dash", cookie, "act=create&dname=new");
  EXPECT_EQ(200, made.status);
  EXPECT_NE(std::string::npos,
            made.body.find("The dashboard was not created: the database could not store the change. Try again."));
  nv_http_reply_t del = Post("/dash", cookie, "act=del&id=" + std::to_string(id));
  EXPECT_NE(std::string::npos, del.body.find("The dashboard was not deleted:"));
  nv_http_reply_t home = Post("/dash", cookie, "act=home&id=" + std::to_string(id));
  EXPECT_NE(std::string::npos, home.body.find("The home dashboard was not changed:"));
  EXPECT_EQ(0, Int("SELECT COUNT(*) FROM nrvn_s_audit_log"));
  EXPECT_EQ("L0,L1,", Titles(id));
}

NV_ENGINE_DIALECTS(DashPages);

class PushApi : public IndexPages {
 protected:
  int64_t PushSensor(int64_t did, const std::string& token, int enabled = 1) {
    if (pid_ == 0) pid_ = Db().AddType("push", "push_value", "Pushed value");
    const int64_t dpid = Db().AddSensor(did, pid_, 60);
    Exec("UPDATE nrvn_s_device_parameter SET enabled=" + std::to_string(enabled) +
         ", collection_config_override='{\"token\":\"" + token + "\"}' WHERE dpid=" + std::to_string(dpid));
    return dpid;
  }
  std::vector<nv_reading_t> Latest(int64_t did) {
    std::vector<nv_reading_t> out;
    results_.ReadReadings(0, did, "push_value", UnixTimeNow(), &out);
    return out;
  }
  int64_t pid_ = 0;
};

TEST_P(PushApi, ValuesReachTheResultStoreOnlyWithTheOneSensorsToken) {
  const int64_t a = Db().AddDevice("pusher", "192.0.2.10");
  const int64_t b = Db().AddDevice("shared", "192.0.2.11");
  const std::string token = "Tok3n-0123456789abcdef";
  PushSensor(a, token);
  PushSensor(b, "shared-0123456789abcd");
  PushSensor(b, "shared-0123456789abcd");
  PushSensor(b, "disabled-0123456789ab", 0);
  // Refusals: GET, empty, wrong case, a token two sensors share, a disabled
  // sensor's; none needs a cookie, none stores anything.
  EXPECT_EQ("{\"ok\":false,\"error\":\"unauthorized\"}", Get("/api/push?token=" + token + "&value=1").body);
  for (const std::string& t : {std::string(), std::string("tok3n-0123456789abcdef"), std::string("shared-0123456789abcd"),
                               std::string("disabled-0123456789ab"), token.substr(0, 21)}) {
    nv_http_reply_t r = Post("/api/push", "", "token=" + t + "&value=1");
    EXPECT_EQ(200, r.status) << t;
    EXPECT_EQ("{\"ok\":false,\"error\":\"unauthorized\"}", r.body) << t;
  }
  EXPECT_EQ(0u, results_.KeyCount());
  // A good token: one value with its instance, the label taken from it.
  nv_http_reply_t one = Post("/api/push", "", "token=" + token + "&value=12.5&instance=eth0");
  EXPECT_EQ("{\"ok\":true,\"accepted\":1}", one.body);
  std::vector<nv_reading_t> got = Latest(a);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("eth0", got[0].instance);
  EXPECT_EQ("eth0", got[0].label);
  EXPECT_DOUBLE_EQ(12.5, got[0].value);
  // A body wins over the fields; one object of three has no value.
  const std::string body =
      "[{\"instance\":\"a\",\"value\":1},{\"instance\":\"b\"},{\"instance\":\"c\",\"value\":3.5,\"label\":\"C\"}]";
  nv_http_reply_t three = Post("/api/push", "", "token=" + token + "&value=99&body=" +
                                                    "%5B%7B%22instance%22%3A%22a%22%2C%22value%22%3A1%7D%2C%7B%22instance"
                                                    "%22%3A%22b%22%7D%2C%7B%22instance%22%3A%22c%22%2C%22value%22%3A3.5"
                                                    "%2C%22label%22%3A%22C%22%7D%5D");
  EXPECT_EQ("{\"ok\":true,\"accepted\":2}", three.body) << body;
  got = Latest(a);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ("C", got[2].label);
  // No reading: nothing, a value that is not a number (field or body).
  for (const std::string& rest : {std::string(), std::string("&value=abc"), std::string("&value=nan"),
                                  std::string("&value=%20inf"), std::string("&body=value%3Dabc")}) {
    nv_http_reply_t r = Post("/api/push", "", "token=" + token + rest);
    EXPECT_EQ("{\"ok\":false,\"error\":\"no_reading\"}", r.body) << rest;
  }
  EXPECT_EQ(3u, Latest(a).size());
  EXPECT_DOUBLE_EQ(12.5, Latest(a)[0].value);
}

NV_ENGINE_DIALECTS(PushApi);

TEST(PushFieldValue, ReadsTheLeadingDecimalNumberOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {{"12.5", true, 12.5}, {" -3e2kg", true, -300}, {"+.5", true, 0.5}, {"7 C", true, 7},
                        {"0x1F", true, 0},    {"abc", false, 0},      {"", false, 0},     {"-", false, 0},
                        {".", false, 0},      {"nan", false, 0},      {"inf", false, 0},  {"1e999", false, 0}};
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(c.ok, PushFieldValue(c.text, &v)) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(c.value, v) << c.text;
    }
  }
}

TEST(IndexRouteAccess, EveryRegisteredUriDeclaresItsMethods) {
  size_t n = 0;
  const nv_index_route_t* routes = IndexRoutes(&n);
  ASSERT_EQ(15u, n);
  for (size_t i = 0; i < n; ++i) EXPECT_STREQ(indextest::kIndexUris[i], routes[i].uri);
  struct Want {
    const char* uri;
    WebRouteClass cls;
    uint32_t methods;
  };
  const Want wants[] = {
      {"/", WebRouteClass::kSession, kWebRead},
      {"/dash", WebRouteClass::kSession, kWebReadWrite},
      {"/dash/edit", WebRouteClass::kSession, kWebReadWrite},
      {"/api/push", WebRouteClass::kOwnCredential, kWebReadWrite},
      {"/wall", WebRouteClass::kOwnCredential, kWebRead},
      {"/api/dashboard", WebRouteClass::kSession, kWebRead},
      {"/api/alert/ack", WebRouteClass::kSession, kWebReadWrite},
      {"/alerts", WebRouteClass::kSession, kWebRead},
      {"/nv-dash.js", WebRouteClass::kPublic, kWebRead},
  };
  for (const Want& w : wants) {
    const nv_route_access_t a = IndexUriAccess(w.uri);
    EXPECT_EQ(w.cls, a.routeClass) << w.uri;
    EXPECT_EQ(w.methods, a.methods) << w.uri;
    EXPECT_EQ(0, a.minTier) << w.uri;
  }
}

}  // namespace
