// The events controller on a real console server over SQLite and MariaDB:
// each route's gate (no session, junior, a wrong method, a post from another
// site), the newest-events list with its limits and escapes, the alert
// floor save with its canonical source list, audit row, running floor and
// rollback, the rule save, removal and test, the CSV download and the page
// with texts from hostile senders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alerts/event_alert_sink.h"
#include "pages/events/events_controller.h"
#include "pages/events/events_routes.h"
#include "telemetry/event_store.h"
#include "telemetry/listener_registry.h"
#include "tests/pages/console_pages_fixture.h"

namespace {

using pagestest::ConsolePages;

class EventsConsole : public ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(0, store_.Open((Db().Dir() / "events.db").string().c_str()));
    sink_.Init(&store_, Db().Db(), 3);
    events_.SetDatabaseSource([](void* c) { return static_cast<EventsConsole*>(c)->Db().Db(); }, this);
    events_.SetEventStore(&store_);
    events_.SetAlertSink(&sink_);
    size_t n = 0;
    const nv_events_route_t* r = EventsRoutes(&n);
    for (size_t i = 0; i < n; ++i) server_->AddHandler(r[i].uri, &events_, EventsRouteAccess(r[i]));
    ClearListenerRegistry();
  }
  void TearDown() override {
    if (server_) server_->Stop();
    store_.Close();
    ConsolePages::TearDown();
  }
  void Put(int kind, int64_t ts, const std::string& message, int severity = 6, const std::string& host = "edge-1",
           const std::string& app = "") {
    TelemetryEvent e;
    e.kind = kind;
    e.ts_unix = ts;
    e.source_ip = "192.0.2.7";
    e.host = host;
    e.app = app;
    e.severity = severity;
    e.message = message;
    ASSERT_EQ(0, store_.Consume(e));
  }
  int64_t Count(const std::string& sql) { return Db().Scalar(sql); }

  CEventStore store_;
  CEventAlertSink sink_;
  CWGUIModelViewControllerNV_Events events_{nullptr};
};

TEST_P(EventsConsole, EveryRouteKeepsItsGate) {
  const std::string junior = SignIn("junior");
  const std::string mid = SignIn("mid");
  size_t n = 0;
  const nv_events_route_t* routes = EventsRoutes(&n);
  for (size_t i = 0; i < n; ++i) {
    const std::string uri = routes[i].uri;
    const bool script = routes[i].handler == EventsHandler::kScript;
    const bool post = routes[i].methods == kWebPost;
    const nv_http_reply_t none = Send(post ? "POST" : "GET", uri);
    if (script) {
      EXPECT_EQ(200, none.status) << uri;
      EXPECT_NE(std::string::npos, none.body.find("data-ev-live")) << uri;
      continue;
    }
    if (uri.rfind("/api/", 0) == 0) EXPECT_EQ(401, none.status) << uri;
    else EXPECT_EQ(302, none.status) << uri;
    if (post) {
      EXPECT_EQ(405, Get(uri, mid).status) << uri;
      const nv_http_reply_t low = Post(uri, junior, "floor=info&erid=1");
      EXPECT_EQ(403, low.status) << uri;
      EXPECT_NE(std::string::npos, low.body.find("requires_mid")) << uri << " " << low.body;
      const nv_http_reply_t cross = Post(uri, mid, "floor=info", "Origin: https://attacker.example\r\n");
      EXPECT_EQ(403, cross.status) << uri;
    } else {
      EXPECT_EQ(200, Get(uri, junior).status) << uri;
    }
  }
  // Nothing above wrote a setting, a rule or an audit row.
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'evalert%'"));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_event_alert_rule"));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action <> 'login'"));
}

TEST_P(EventsConsole, TheNewestEventsListKeepsItsLimitsAndEscapesSenderTexts) {
  const int64_t now = time(nullptr);
  for (int i = 0; i < 520; ++i) Put(1, now - 1000 + i, "line " + std::to_string(i));
  Put(2, now, std::string("q\"b\\c\x01 d\xc3\xa9"), 3, "h<1>", "app");
  const std::string junior = SignIn("junior");
  auto count = [](const std::string& body) {
    size_t n = 0;
    for (size_t at = body.find("{\"ts\":"); at != std::string::npos; at = body.find("{\"ts\":", at + 1)) ++n;
    return n;
  };
  for (const auto& [q, expected] : std::vector<std::pair<std::string, size_t>>{
           {"", 50}, {"?limit=0", 50}, {"?limit=-5", 50}, {"?limit=10000", 500}, {"?limit=7", 7}, {"?kind=2", 1}}) {
    const nv_http_reply_t r = Get("/api/events" + q, junior);
    ASSERT_EQ(200, r.status) << q;
    EXPECT_EQ(expected, count(r.body)) << q;
  }
  const nv_http_reply_t one = Get("/api/events?limit=1", junior);
  EXPECT_NE(std::string::npos, one.body.find("{\"ts\":" + std::to_string(now) + ",\"kind\":2,\"sev\":3,\"did\":0,"
                                             "\"host\":\"h<1>\",\"app\":\"app\",\"message\":\"q\\\"b\\\\c\\u0001 d\xc3\xa9\"}"))
      << one.body;
  EXPECT_EQ(std::string::npos, one.body.find("192.0.2.7")) << "the source address is not sent";
}

TEST_P(EventsConsole, TheFloorSaveStoresTheCanonicalListAuditsAndMovesTheRunningFloor) {
  const std::string mid = SignIn("mid");
  const nv_http_reply_t before = Get("/api/eventrule/floor", mid);
  EXPECT_EQ("{\"floor\":\"error\",\"source\":\"cnf\",\"kinds_off\":\"\"}", before.body);
  const nv_http_reply_t refused = Post("/api/eventrule/floorsave", mid, "floor=Error");
  EXPECT_EQ("{\"ok\":false,\"error\":\"floor must be critical|error|warning|info\",\"message\":\"Nothing was saved: "
            "the alerting floor is critical, error, warning or info.\"}",
            refused.body);
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'evalert%'"));

  const nv_http_reply_t saved = Post("/api/eventrule/floorsave", mid, "floor=warning&kinds_off=flow,syslog,bogus");
  EXPECT_EQ("{\"floor\":\"warning\",\"source\":\"settings\",\"kinds_off\":\"syslog,flow\"}", saved.body);
  EXPECT_EQ("syslog,flow", Db().Text("SELECT v FROM nrvn_s_appstate WHERE k='evalert_kinds_off'"));
  EXPECT_EQ("warning", Db().Text("SELECT v FROM nrvn_s_appstate WHERE k='evalert_floor'"));
  EXPECT_EQ(4, sink_.Floor());
  EXPECT_EQ("event alert floor \"warning\", sources off: \"syslog,flow\"",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='settings.save'"));
  // Saved again (the same values) and with no source off.
  EXPECT_EQ("{\"floor\":\"warning\",\"source\":\"settings\",\"kinds_off\":\"syslog,flow\"}",
            Post("/api/eventrule/floorsave", mid, "floor=warning&kinds_off=flow,syslog").body);
  const nv_http_reply_t none = Post("/api/eventrule/floorsave", mid, "floor=critical");
  EXPECT_EQ("{\"floor\":\"critical\",\"source\":\"settings\",\"kinds_off\":\"\"}", none.body);
  EXPECT_EQ(2, sink_.Floor());
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_appstate WHERE k='evalert_floor'"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE detail LIKE '%sources off: \"none\"'"));
  EXPECT_EQ("{\"floor\":\"critical\",\"source\":\"settings\",\"kinds_off\":\"\"}", Get("/api/eventrule/floor", mid).body);
}

TEST_P(EventsConsole, AFailingStatementRollsTheWholeFloorSaveBack) {
  const std::string mid = SignIn("mid");
  ASSERT_NE(std::string::npos, Post("/api/eventrule/floorsave", mid, "floor=info").body.find("\"info\""));
  if (GetParam() == CDBU::kSqlite) {
    Db().Run("CREATE TRIGGER refuse_kinds BEFORE UPDATE ON nrvn_s_appstate WHEN NEW.k='evalert_kinds_off' "
             "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  } else {
    Db().Run("CREATE TRIGGER refuse_kinds BEFORE UPDATE ON nrvn_s_appstate FOR EACH ROW BEGIN IF "
             "NEW.k='evalert_kinds_off' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='refused by the test'; END IF; "
             "END");
  }
  const nv_http_reply_t r = Post("/api/eventrule/floorsave", mid, "floor=critical&kinds_off=trap");
  Db().Run("DROP TRIGGER refuse_kinds");
  EXPECT_NE(std::string::npos, r.body.find("{\"ok\":false,\"error\":\"save_failed\",\"message\":\"Nothing was saved: "))
      << r.body;
  EXPECT_EQ("info", Db().Text("SELECT v FROM nrvn_s_appstate WHERE k='evalert_floor'"));
  EXPECT_EQ("", Db().Text("SELECT v FROM nrvn_s_appstate WHERE k='evalert_kinds_off'"));
  EXPECT_EQ(6, sink_.Floor());
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='settings.save'"));
}

TEST_P(EventsConsole, RulesAreSavedRemovedAndTestedWithTheirAuditRows) {
  const std::string mid = SignIn("mid");
  const nv_http_reply_t saved =
      Post("/api/eventrule/save", mid, "rname=Core%20link&priority=10&kind=1&app=sshd&floor=4&enabled=1");
  ASSERT_EQ(200, saved.status);
  EXPECT_EQ(0u, saved.body.find("{\"ok\":true,\"rules\":[")) << saved.body;
  EXPECT_NE(std::string::npos, saved.body.find("Core link")) << saved.body;
  const int64_t erid = Count("SELECT erid FROM nrvn_s_event_alert_rule");
  ASSERT_GT(erid, 0);
  EXPECT_EQ("created event alert rule \"Core link\"",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='rule.create' AND entity_id='" +
                      std::to_string(erid) + "'"));
  const nv_http_reply_t test = Get("/api/eventrule/test?severity=4&kind=1&app=sshd", mid);
  EXPECT_EQ(0u, test.body.find("{\"ok\":true,\"verdict\":")) << test.body;
  const nv_http_reply_t bad = Post("/api/eventrule/save", mid, "rname=x&priority=10&kind=42");
  EXPECT_EQ("{\"ok\":false,\"error\":\"unknown event kind\"}", bad.body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"missing rule id\"}", Post("/api/eventrule/remove", mid, "erid=0").body);
  const nv_http_reply_t gone = Post("/api/eventrule/remove", mid, "erid=999999");
  EXPECT_EQ(0u, gone.body.find("{\"ok\":true,\"rules\":[")) << gone.body;
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='rule.delete'"));
  const nv_http_reply_t removed = Post("/api/eventrule/remove", mid, "erid=" + std::to_string(erid));
  EXPECT_EQ("{\"ok\":true,\"rules\":[]}", removed.body);
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='rule.delete'"));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_event_alert_rule"));
  // Rules that cannot be read are no empty list: 503 with the reason.
  Db().Run("ALTER TABLE nrvn_s_event_alert_rule RENAME TO nvt_away");
  const nv_http_reply_t unread = Get("/api/eventrules", mid);
  Db().Run("ALTER TABLE nvt_away RENAME TO nrvn_s_event_alert_rule");
  EXPECT_EQ(503, unread.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"db_read_failed\",\"message\":\"the product database could not be read\"}", unread.body);
  EXPECT_EQ("{\"ok\":true,\"rules\":[]}", Get("/api/eventrules", mid).body);
}

TEST_P(EventsConsole, TheCsvCarriesHeaderRowsNotesAndNeutralisedCells) {
  const int64_t now = time(nullptr);
  Put(1, now - 60, "=HYPERLINK(\"http://x\") disk full", 3, "-edge");
  Put(2, now - 30, "link down", 4);
  const std::string junior = SignIn("junior");
  const nv_http_reply_t r = Get("/api/events.csv?range=21600&q=disk", junior);
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("text/csv", r.HeaderValue("Content-Type"));
  EXPECT_EQ("attachment; filename=\"events.csv\"", r.HeaderValue("Content-Disposition"));
  EXPECT_EQ("no-cache, no-store, must-revalidate", r.HeaderValue("Cache-Control"));
  EXPECT_EQ("ts,type,severity,message,device,site,ticket\r\n" + std::to_string(now - 60) +
                ",SYSLOG,error,\"'=HYPERLINK(\"\"http://x\"\") disk full\",'-edge,,\r\n",
            r.body);
  const nv_http_reply_t all = Get("/api/events.csv?type=alerts", junior);
  EXPECT_NE(std::string::npos, all.body.find(",TRAP,warning,link down,edge-1,,\r\n")) << all.body;
}

TEST_P(EventsConsole, ThePageEscapesSenderTextsAndShowsTheReceivers) {
  const int64_t now = time(nullptr);
  Put(1, now - 5, "<script>alert(1)</script> {{CONTENT}}", 2, "<b>evil</b>");
  ListenerRegistryUpdate("syslog:udp", "syslog", 514, 0, now - 120, "bind: address in use");
  ListenerRegistryUpdate("snmptrap", "snmptrap", 162, 1, now - 300, "");
  const std::string junior = SignIn("junior");
  const nv_http_reply_t r = Get("/events?q=%7B%7BCONTENT%7D%7D", junior);
  ASSERT_EQ(200, r.status);
  EXPECT_EQ(std::string::npos, r.body.find("<script>alert")) << "a sender's markup is never markup";
  EXPECT_EQ(std::string::npos, r.body.find("<b>evil"));
  EXPECT_NE(std::string::npos, r.body.find("&lt;script&gt;alert(1)&lt;/script&gt; {{CONTENT}}"));
  EXPECT_NE(std::string::npos, r.body.find("value=\"{{CONTENT}}\""));
  EXPECT_NE(std::string::npos, r.body.find("SYSLOG udp :514</span> <span class=\"bad\">✗ bind: address in use"));
  EXPECT_NE(std::string::npos, r.body.find("TRAP :162</span> <span class=\"ok\">✓ listening</span>"));
  EXPECT_NE(std::string::npos, r.body.find("1 listener not bound since "));
  EXPECT_NE(std::string::npos, r.body.find("/api/events.csv?q={{CONTENT}}\"")) << "the CSV link carries the query";
  EXPECT_NE(std::string::npos, r.body.find("Kept for 90 days"));
  EXPECT_NE(std::string::npos, r.body.find("data-nv-tier=\"junior\""));
  ClearListenerRegistry();
}

NV_ENGINE_DIALECTS(EventsConsole);

}  // namespace
