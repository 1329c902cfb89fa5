// The alert action APIs over a real console server (SQLite and MariaDB):
// the id list's reading as a table, acknowledge and clear with their audit
// rows and the no-script redirect, the tiers, bulk acknowledge over a
// messy list, bulk archive of cleared incidents only, the archive delete of
// a list, of letters, of unarchived ids and of everything, and a statement
// failed by a SQLite trigger counted apart.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pages/index/alert_actions.h"
#include "storage/dbu/dbu_transaction.h"
#include "tests/storage/db_test_peer.h"
#include "tests/pages/index_pages_fixture.h"

namespace {

using indextest::IndexPages;

TEST(AidList, ReadsDecimalTokensOnly) {
  const struct {
    const char* text;
    std::vector<int64_t> ids;
  } cases[] = {
      {"1, 2,x3, 4 ,,7", {1, 2, 4, 7}},
      {"", {}},
      {",,, \t", {}},
      {"\t5\t", {5}},
      {"-3,0,9,+4,1e3, 8", {9, 8}},
      {"12 34,6", {6}},
      {"3,3", {3, 3}},
      {"99999999999999999999,2", {2}},
      {"abc", {}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> ids;
    ParseAidList(c.text, &ids);
    EXPECT_EQ(c.ids, ids) << c.text;
  }
  std::string many;
  for (int i = 1; i <= 600; ++i) many += std::to_string(i) + ",";
  std::vector<int64_t> ids;
  ParseAidList(many, &ids);
  ASSERT_EQ(500u, ids.size());
  EXPECT_EQ(500, ids.back());
}

class AlertActions : public IndexPages {
 protected:
  int64_t AddAlert(const char* state, int archived = 0) {
    Exec(std::string("INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at, archived) VALUES "
                     "(0, 0, 'critical', '") + state + "', 'm', 1700000000, " + std::to_string(archived) + ")");
    return Int("SELECT MAX(aid) FROM nrvn_s_alert");
  }
  std::string State(int64_t aid) {
    std::string s;
    CDBU::SelectFirstText(Db().Db(), "SELECT state FROM nrvn_s_alert WHERE aid=" + std::to_string(aid), &s);
    return s;
  }
  int64_t Audits(const char* action) {
    return Int(std::string("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='") + action + "'");
  }
};

TEST_P(AlertActions, AcknowledgeAndClearOneIncident) {
  const int64_t a = AddAlert("active");
  const std::string junior = SignIn("junior");
  const std::string aid = "aid=" + std::to_string(a);
  EXPECT_EQ("{\"ok\":true}", Post("/api/alert/ack", junior, aid).body);
  EXPECT_EQ("acknowledged", State(a));
  EXPECT_EQ(Int("SELECT uid FROM nrvn_s_user WHERE username='junior-user'"),
            Int("SELECT acknowledged_by FROM nrvn_s_alert WHERE aid=" + std::to_string(a)));
  EXPECT_EQ(1, Audits("alert.ack"));
  // Again: nothing changes, no second audit row.
  EXPECT_EQ("{\"ok\":true}", Post("/api/alert/ack", junior, aid).body);
  EXPECT_EQ(1, Audits("alert.ack"));
  const std::string noAid =
      "{\"ok\":false,\"error\":\"bad_aid\",\"message\":\"Nothing was acknowledged: no incident was named.\"}";
  EXPECT_EQ(noAid, Post("/api/alert/ack", junior, "aid=abc").body);
  EXPECT_EQ(noAid, Post("/api/alert/ack", junior, "aid=-4").body);
  // Browsers without scripts go back to the page they came from.
  nv_http_reply_t back = Post("/api/alert/ack", junior, aid + "&nojs=1&back=/dash");
  EXPECT_EQ(302, back.status);
  EXPECT_EQ("/dash", back.HeaderValue("Location"));
  nv_http_reply_t alerts = Post("/api/alert/ack", junior, "aid=0&nojs=1&back=/elsewhere");
  EXPECT_EQ(302, alerts.status);
  EXPECT_EQ("/alerts", alerts.HeaderValue("Location"));
  // A junior may not clear: refused, the row unchanged.
  nv_http_reply_t refused = Post("/api/alert/clear", junior, aid);
  EXPECT_EQ(403, refused.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", refused.body);
  EXPECT_EQ("acknowledged", State(a));
  EXPECT_EQ("{\"ok\":true}", Post("/api/alert/clear", SignIn("mid"), aid).body);
  EXPECT_EQ("cleared", State(a));
  EXPECT_EQ(1, Audits("alert.clear"));
}

TEST_P(AlertActions, BulkAcknowledgeActsOnTheUsableIdsOfTheList) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(AddAlert("active"));
  auto id = [&ids](int k) { return std::to_string(ids[static_cast<size_t>(k - 1)]); };
  const std::string list = id(1) + ", " + id(2) + ",x" + id(3) + ", " + id(4) + " ,," + id(7) + "," + id(1);
  nv_http_reply_t r = Post("/api/alert/bulkack", SignIn("junior"), "aids=" + list);
  EXPECT_EQ("{\"ok\":true,\"acked\":4,\"failed\":0}", r.body);
  for (int k : {1, 2, 4, 7}) EXPECT_EQ("acknowledged", State(ids[static_cast<size_t>(k - 1)])) << k;
  for (int k : {3, 5, 6}) EXPECT_EQ("active", State(ids[static_cast<size_t>(k - 1)])) << k;
  EXPECT_EQ(1, Audits("alert.ack"));
  EXPECT_EQ("{\"ok\":true,\"acked\":0,\"failed\":0}", Post("/api/alert/bulkack", SignIn("junior"), "aids=").body);
  const std::string mid = SignIn("mid");
  EXPECT_EQ("{\"ok\":true,\"cleared\":2,\"failed\":0}",
            Post("/api/alert/bulkclear", mid, "aids=" + id(1) + "," + id(5)).body);
  EXPECT_EQ("cleared", State(ids[4]));
}

TEST_P(AlertActions, OnlyClearedIncidentsAreArchivedAndOnlyArchivedOnesDeleted) {
  const int64_t open = AddAlert("active");
  const int64_t c1 = AddAlert("cleared");
  const int64_t c2 = AddAlert("cleared");
  const int64_t old = AddAlert("cleared", 1);
  Exec("INSERT INTO nrvn_s_alert_comment (aid, author, body, created_at) VALUES (" + std::to_string(old) +
       ", 'x', 'note', 1)");
  const std::string mid = SignIn("mid");
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_aids\"}", Post("/api/alert/bulkarchive", mid, "aids=x,y").body);
  const std::string list = std::to_string(open) + "," + std::to_string(c1) + "," + std::to_string(old) + ",999999";
  EXPECT_EQ("{\"ok\":true,\"archived\":1,\"skipped\":3,\"failed\":0}",
            Post("/api/alert/bulkarchive", mid, "aids=" + list).body);
  EXPECT_EQ(1, Audits("alert.archive"));
  EXPECT_EQ(2, Int("SELECT COUNT(*) FROM nrvn_s_alert WHERE archived=1"));

  const std::string senior = SignIn("senior");
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_aids\"}", Post("/api/alert/archivedelete", senior, "aids=abc").body);
  // Ids that are not archived: nothing deleted, no audit row.
  EXPECT_EQ("{\"ok\":true,\"deleted\":0,\"comments\":0}",
            Post("/api/alert/archivedelete", senior, "aids=" + std::to_string(open) + "," + std::to_string(c2)).body);
  EXPECT_EQ(0, Audits("alert.archivedelete"));
  EXPECT_EQ("{\"ok\":true,\"deleted\":1,\"comments\":0}",
            Post("/api/alert/archivedelete", senior, "aids=" + std::to_string(c1)).body);
  // Without a list, the whole archive and its notes.
  EXPECT_EQ("{\"ok\":true,\"deleted\":1,\"comments\":1}", Post("/api/alert/archivedelete", senior, "").body);
  EXPECT_EQ(2, Audits("alert.archivedelete"));
  EXPECT_EQ(2, Int("SELECT COUNT(*) FROM nrvn_s_alert"));
  EXPECT_EQ(0, Int("SELECT COUNT(*) FROM nrvn_s_alert_comment"));
}

TEST_P(AlertActions, TheArchiveListShowsTheNewestCleared500) {
  // 700 archived: cleared_at 1000 + i / 2, so pairs tie and the higher id
  // comes first; one open incident that is not archived.
  std::string sql = "INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at, cleared_at, archived) "
                    "VALUES ";
  for (int i = 0; i < 700; ++i) {
    sql += std::string(i ? "," : "") + "(0, 0, 'warning', 'cleared', 'm <" + std::to_string(i) + ">', 900, " +
           std::to_string(1000 + i / 2) + ", 1)";
  }
  Exec(sql);
  AddAlert("active");
  nv_http_reply_t r = Get("/api/alert/archive", SignIn("junior"));
  ASSERT_EQ(200, r.status);
  EXPECT_EQ(0u, r.body.find("{\"ok\":true,\"total\":700,\"shown\":500,\"alerts\":[{\"aid\":")) << r.body.substr(0, 200);
  EXPECT_EQ(500, indextest::Count(r.body, "\"aid\":"));
  const int64_t top = Int("SELECT MAX(aid) FROM nrvn_s_alert WHERE archived=1");
  const std::string first = "{\"aid\":" + std::to_string(top) + ",\"did\":0,\"device\":\"\",\"severity\":\"warning\","
                            "\"label\":\"WARNING\",\"triggered_value\":\"\",\"message\":\"m <699>\",\"raised_at\":900,\"cleared_at\":1349,"
                            "\"comments\":0,\"unit\":\"\",\"sensor\":\"\",";
  EXPECT_NE(std::string::npos, r.body.find(first)) << r.body.substr(0, 400);
  EXPECT_LT(r.body.find("\"aid\":" + std::to_string(top) + ","), r.body.find("\"aid\":" + std::to_string(top - 1) + ","));
  // The oldest 200 are not shown.
  EXPECT_EQ(std::string::npos, r.body.find("\"message\":\"m <199>\""));
  EXPECT_NE(std::string::npos, r.body.find("\"message\":\"m <200>\""));
  // A POST lists it the same way.
  EXPECT_EQ(r.body, Post("/api/alert/archive", SignIn("junior")).body);
}

TEST_P(AlertActions, TheAlertsPageShowsThe24NewestOpenFirst) {
  Exec("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
       "monitored_by_probe_id) VALUES ('g-a', 'edge <fw>', '192.0.2.9', 'down', 1, 0, 0)");
  const int64_t did = Int("SELECT MAX(did) FROM nrvn_s_device");
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) VALUES (" + std::to_string(did) +
       ", 0, 'critical', 'cleared', 'old & gone', 1700000100)");
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) VALUES (" + std::to_string(did) +
       ", 0, 'warning', 'active', 'link <down>', 1700000000)");
  const int64_t openAid = Int("SELECT MAX(aid) FROM nrvn_s_alert");
  AddAlert("cleared", 1);
  for (const char* tier : {"junior", "senior"}) {
    nv_http_reply_t r = Get("/alerts", SignIn(tier));
    ASSERT_EQ(200, r.status) << tier;
    EXPECT_NE(std::string::npos, r.body.find("1 open \u00b7 1 cleared or suppressed")) << tier;
    EXPECT_EQ(std::string::npos, r.body.find("<fw>"));
    EXPECT_EQ(std::string::npos, r.body.find("link <down>"));
    EXPECT_NE(std::string::npos, r.body.find("data-device=\"edge &lt;fw&gt;\""));
    // The open incident comes before the cleared one, though raised earlier.
    EXPECT_LT(r.body.find("link &lt;down&gt;"), r.body.find("old &amp; gone"));
    EXPECT_NE(std::string::npos, r.body.find("data-alert-action=\"ack\" data-aid=\"" + std::to_string(openAid)));
    EXPECT_NE(std::string::npos, r.body.find("data-alert-panel"));
    EXPECT_NE(std::string::npos, r.body.find("data-nv-tier=\"" + std::string(tier) + "\"")) << tier;
    EXPECT_EQ(std::string::npos, r.body.find("{{")) << tier;
  }
  // 30 unarchived incidents: the 24 first by the order, archived ones never.
  for (int i = 0; i < 28; ++i) {
    Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) VALUES (0, 0, 'info', "
         "'cleared', 'c" + std::to_string(i) + "', " + std::to_string(1600000000 + i) + ")");
  }
  nv_http_reply_t r = Get("/alerts", SignIn("mid"));
  EXPECT_NE(std::string::npos, r.body.find("1 open \u00b7 23 cleared or suppressed \u00b7 newest 24 shown"));
  EXPECT_NE(std::string::npos, r.body.find(">c27<"));
  EXPECT_NE(std::string::npos, r.body.find(">c6<"));
  EXPECT_EQ(std::string::npos, r.body.find(">c5<"));
}

TEST_P(AlertActions, AFailedStatementIsCountedApart) {
  if (GetParam() != CDBU::kSqlite) GTEST_SKIP() << "the failing statement is a SQLite trigger";
  const int64_t a = AddAlert("active");
  const int64_t b = AddAlert("active");
  Exec("CREATE TRIGGER nv_test_refuse BEFORE UPDATE ON nrvn_s_alert WHEN OLD.aid = " + std::to_string(b) +
       " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::string junior = SignIn("junior");
  EXPECT_EQ("{\"ok\":true,\"acked\":1,\"failed\":1}",
            Post("/api/alert/bulkack", junior, "aids=" + std::to_string(a) + "," + std::to_string(b)).body);
  nv_http_reply_t r = Post("/api/alert/bulkack", junior, "aids=" + std::to_string(b));
  EXPECT_NE(std::string::npos, r.body.find("{\"ok\":false,\"error\":\"failed\",\"failed\":1,\"message\":\"Nothing "
                                           "was changed: the database could not store the change. Try again.\"}"))
      << r.body;
  EXPECT_EQ("active", State(b));
  EXPECT_EQ("{\"ok\":false,\"error\":\"failed\",\"message\":\"Nothing was acknowledged: the product database could "
            "not be written. Try again.\"}",
            Post("/api/alert/ack", junior, "aid=" + std::to_string(b)).body);
}

// The archive delete's COMMIT loses its connection: a second MariaDB session
// kills the console's one just before COMMIT is sent. The answer asks to
// reload before trying again, the log says the outcome is unknown, no audit
// row is written, and the server rolled the delete back.
struct nv_commit_killer_t {
  std::unique_ptr<CDBU> admin;
  int64_t id = 0;
  int fired = 0;
};

TEST_P(AlertActions, ALostCommitOfTheArchiveDeleteAsksToReload) {
  if (GetParam() != CDBU::kMysql) GTEST_SKIP() << "a lost COMMIT needs the MariaDB server";
  dbtest::MysqlEnv env;
  ASSERT_TRUE(dbtest::GetMysqlEnv(&env));
  nv_commit_killer_t killer;
  killer.admin = dbtest::MysqlConnect(env, "");
  ASSERT_TRUE(killer.admin);
  const int64_t a = AddAlert("cleared", 1);
  const int64_t b = AddAlert("cleared", 1);
  const std::string senior = SignIn("senior");
  ASSERT_EQ(1, CDBU::SelectFirstInt64(Db().Db(), "SELECT CONNECTION_ID()", &killer.id));
  CDBUTransaction::SetBeforeCommitForTest(
      [](CDBU*, void* c) {
        auto* k = static_cast<nv_commit_killer_t*>(c);
        if (k->fired++) return;
        const std::string kill = "KILL CONNECTION " + std::to_string(k->id);
        k->admin->Update(kill.c_str(), -1);
      },
      &killer);
  ::testing::internal::CaptureStdout();
  const nv_http_reply_t r = Post("/api/alert/archivedelete", senior, "aids=" + std::to_string(a));
  const std::string out = ::testing::internal::GetCapturedStdout();
  CDBUTransaction::SetBeforeCommitForTest(nullptr, nullptr);
  EXPECT_EQ(1, killer.fired);
  EXPECT_EQ("{\"ok\":false,\"error\":\"delete_failed\",\"message\":\"the database could not complete the delete - "
            "reload the page to see whether it was stored before trying again.\"}",
            r.body);
  EXPECT_NE(std::string::npos,
            out.find("[alert] archive delete FAILED, outcome unknown (the connection was lost during COMMIT) "
                     "(selected incidents)"))
      << out;
  EXPECT_EQ(2, Int("SELECT COUNT(*) FROM nrvn_s_alert WHERE archived=1")) << "the killed session was rolled back";
  EXPECT_EQ(0, Audits("alert.archivedelete"));
  // The console reconnects: the next delete of everything goes through.
  EXPECT_EQ("{\"ok\":true,\"deleted\":2,\"comments\":0}", Post("/api/alert/archivedelete", senior, "").body);
  EXPECT_EQ(0, Int("SELECT COUNT(*) FROM nrvn_s_alert WHERE aid=" + std::to_string(b)));
}

NV_ENGINE_DIALECTS(AlertActions);

}  // namespace
