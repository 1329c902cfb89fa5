// The five ticket actions over a real console server (SQLite and MariaDB):
// each action against active, acknowledged, cleared, suppressed and missing
// incidents, what acknowledging and reopening store, the assign tier rule
// and its target checks, notes, a failing note insert that rolls the
// change back, and audit rows only after a commit.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "storage/dbu/dbu.h"
#include "tests/storage/db_test_peer.h"
#include "tests/pages/tickets_fixture.h"

namespace {

using ticketstest::Incident;
using ticketstest::kNow;
using ticketstest::TicketsPages;

class TicketActions : public TicketsPages {
 protected:
  std::string State(int64_t aid) { return Text("SELECT state FROM nrvn_s_alert WHERE aid=" + std::to_string(aid)); }
  int64_t Notes(int64_t aid) {
    return Int("SELECT COUNT(*) FROM nrvn_s_alert_comment WHERE aid=" + std::to_string(aid));
  }
  int64_t Audits(const std::string& action) {
    return Int("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='" + action + "'");
  }
};

constexpr char kOk[] = "{\"ok\":true}";
constexpr char kNo[] = "{\"ok\":false,\"error\":\"not_actionable\"}";

TEST_P(TicketActions, EachActionAgainstEachState) {
  const std::string mid = SignIn("mid");
  const struct {
    const char* uri;
    const char* from;  // nullptr: no such incident
    const char* answer;
    const char* to;
  } cases[] = {
      {"/api/ticket/ack", "active", kOk, "acknowledged"},
      {"/api/ticket/ack", "acknowledged", kNo, "acknowledged"},
      {"/api/ticket/ack", "cleared", kNo, "cleared"},
      {"/api/ticket/ack", "suppressed", kNo, "suppressed"},
      {"/api/ticket/ack", nullptr, kNo, nullptr},
      {"/api/ticket/clear", "active", kOk, "cleared"},
      {"/api/ticket/clear", "acknowledged", kOk, "cleared"},
      {"/api/ticket/clear", "cleared", kNo, "cleared"},
      {"/api/ticket/clear", "suppressed", kNo, "suppressed"},
      {"/api/ticket/clear", nullptr, kNo, nullptr},
      {"/api/ticket/reopen", "active", kNo, "active"},
      {"/api/ticket/reopen", "acknowledged", kNo, "acknowledged"},
      {"/api/ticket/reopen", "cleared", kOk, "active"},
      {"/api/ticket/reopen", "suppressed", kNo, "suppressed"},
      {"/api/ticket/reopen", nullptr, kNo, nullptr},
      {"/api/ticket/assign", "active", kOk, "active"},
      {"/api/ticket/assign", "acknowledged", kOk, "acknowledged"},
      {"/api/ticket/assign", "cleared", kOk, "cleared"},
      {"/api/ticket/assign", "suppressed", kOk, "suppressed"},
      {"/api/ticket/assign", nullptr, kNo, nullptr},
      {"/api/ticket/comment", "active", kOk, "active"},
      {"/api/ticket/comment", "cleared", kOk, "cleared"},
      {"/api/ticket/comment", "suppressed", kOk, "suppressed"},
      {"/api/ticket/comment", nullptr, "", nullptr},  // the note's own refusal, below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " " + (c.from ? c.from : "missing"));
    const int64_t aid = c.from ? Add({.state = c.from, .cleared = std::string(c.from) == "cleared" ? kNow - 9 : 0})
                               : Int("SELECT COALESCE(MAX(aid),0) FROM nrvn_s_alert") + 100;
    const int64_t before = c.from ? Notes(aid) : 0;
    const std::string answer = *c.answer ? c.answer
                                         : "{\"ok\":false,\"error\":\"not_found\",\"message\":\"The note was not "
                                           "saved: incident NV-" + std::to_string(aid) +
                                               " is not in the product database.\"}";
    EXPECT_EQ(answer, Post(c.uri, mid, "aid=" + std::to_string(aid) + "&body=looked%20at%20it").body);
    if (!c.from) continue;
    EXPECT_EQ(c.to, State(aid));
    EXPECT_EQ(before + (std::string(c.answer) == kOk ? 1 : 0), Notes(aid));
  }
}

TEST_P(TicketActions, AcknowledgingTakesTheTicketAndNotesIt) {
  const int64_t a = Add({});
  const std::string junior = SignIn("junior");
  const int64_t uid = Uid("junior");
  ASSERT_EQ(kOk, Post("/api/ticket/ack", junior, "aid=" + std::to_string(a)).body);
  const std::string id = std::to_string(a);
  EXPECT_EQ(kNow, Int("SELECT acknowledged_at FROM nrvn_s_alert WHERE aid=" + id));
  EXPECT_EQ(uid, Int("SELECT acknowledged_by FROM nrvn_s_alert WHERE aid=" + id));
  EXPECT_EQ(uid, Int("SELECT assigned_to FROM nrvn_s_alert WHERE aid=" + id));
  // The seeded accounts have no display name: they sign with their user name.
  EXPECT_EQ("[ack] Acknowledged — assigned to junior-user. Repeat notifications stop.",
            Text("SELECT body FROM nrvn_s_alert_comment WHERE aid=" + id));
  EXPECT_EQ("junior-user", Text("SELECT author FROM nrvn_s_alert_comment WHERE aid=" + id));
  EXPECT_EQ("acknowledged NV-" + id + ", assigned to junior-user",
            Text("SELECT detail FROM nrvn_s_audit_log WHERE action='alert.ack'"));
  EXPECT_EQ(kNo, Post("/api/ticket/ack", junior, "aid=" + id).body);
  EXPECT_EQ(1, Notes(a));
  EXPECT_EQ(1, Audits("alert.ack"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_aid\"}", Post("/api/ticket/ack", junior, "aid=x").body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_aid\"}", Post("/api/ticket/ack", junior, "").body);
}

TEST_P(TicketActions, ReopeningAnArchivedClearedIncidentUnarchivesIt) {
  const int64_t a = Add({.state = "cleared", .archived = 1, .cleared = kNow - 50, .clearedBy = 1});
  ASSERT_EQ(kOk, Post("/api/ticket/reopen", SignIn("mid"), "aid=" + std::to_string(a)).body);
  const std::string id = std::to_string(a);
  EXPECT_EQ("active", State(a));
  EXPECT_EQ(0, Int("SELECT archived FROM nrvn_s_alert WHERE aid=" + id));
  EXPECT_EQ(1, Int("SELECT COUNT(*) FROM nrvn_s_alert WHERE cleared_at IS NULL AND cleared_by IS NULL AND aid=" + id));
  EXPECT_EQ("[reopened] Reopened by mid-user. The alert is active again.",
            Text("SELECT body FROM nrvn_s_alert_comment WHERE aid=" + id));
  EXPECT_EQ("reopened NV-" + id + " (was cleared)", Text("SELECT detail FROM nrvn_s_audit_log WHERE action='alert.reopen'"));
}

TEST_P(TicketActions, AssignFollowsTheTierRuleAndChecksTheTarget) {
  const int64_t a = Add({});
  const std::string id = std::to_string(a);
  const std::string junior = SignIn("junior");
  const int64_t juniorUid = Uid("junior");
  const int64_t midUid = Uid("mid");
  // Taking it: no uid, or one's own.
  EXPECT_EQ(kOk, Post("/api/ticket/assign", junior, "aid=" + id).body);
  EXPECT_EQ(juniorUid, Int("SELECT assigned_to FROM nrvn_s_alert WHERE aid=" + id));
  EXPECT_EQ(kOk, Post("/api/ticket/assign", junior, "aid=" + id + "&uid=" + std::to_string(juniorUid)).body);
  // Anyone else, or nobody, needs the mid tier; a negative id is refused first.
  nv_http_reply_t r = Post("/api/ticket/assign", junior, "aid=" + id + "&uid=" + std::to_string(midUid));
  EXPECT_EQ(403, r.status);
  EXPECT_NE(std::string::npos, r.body.find("requires_mid")) << r.body;
  EXPECT_EQ(403, Post("/api/ticket/assign", junior, "aid=" + id + "&uid=0").status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_uid\"}", Post("/api/ticket/assign", junior, "aid=" + id + "&uid=-1").body);
  EXPECT_EQ(juniorUid, Int("SELECT assigned_to FROM nrvn_s_alert WHERE aid=" + id));
  const std::string mid = SignIn("mid");
  Exec("UPDATE nrvn_s_user SET is_active=0 WHERE username='senior-user'");
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_uid\"}",
            Post("/api/ticket/assign", mid, "aid=" + id + "&uid=" + std::to_string(Uid("senior"))).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_uid\"}", Post("/api/ticket/assign", mid, "aid=" + id + "&uid=99999").body);
  EXPECT_EQ(juniorUid, Int("SELECT assigned_to FROM nrvn_s_alert WHERE aid=" + id));
  Exec("UPDATE nrvn_s_user SET display_name='Mia Mid' WHERE username='mid-user'");
  EXPECT_EQ(kOk, Post("/api/ticket/assign", mid, "aid=" + id + "&uid=" + std::to_string(midUid)).body);
  EXPECT_EQ(midUid, Int("SELECT assigned_to FROM nrvn_s_alert WHERE aid=" + id));
  EXPECT_EQ(kOk, Post("/api/ticket/assign", mid, "aid=" + id + "&uid=0").body);
  EXPECT_EQ(0, Int("SELECT COALESCE(assigned_to,0) FROM nrvn_s_alert WHERE aid=" + id));
  EXPECT_EQ(1, Int("SELECT COUNT(*) FROM nrvn_s_alert_comment WHERE body='[assigned] Assigned to Mia Mid.' AND "
                   "author='Mia Mid' AND aid=" + id));
  EXPECT_EQ(1, Int("SELECT COUNT(*) FROM nrvn_s_alert_comment WHERE body='[assigned] Assigned to nobody.' AND aid=" + id));
  EXPECT_EQ(1, Int("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='alert.assign' AND detail='assigned NV-" + id +
                   " to nobody'"));
}

TEST_P(TicketActions, NotesNeedABodyAndLandOnAnyIncident) {
  const int64_t a = Add({.state = "cleared", .archived = 1, .cleared = kNow - 5});
  const std::string junior = SignIn("junior");
  const std::string id = std::to_string(a);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_args\"}", Post("/api/ticket/comment", junior, "aid=" + id + "&body=").body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_args\"}", Post("/api/ticket/comment", junior, "aid=0&body=x").body);
  EXPECT_EQ(kOk, Post("/api/ticket/comment", junior, "aid=" + id + "&body=%20spaced%20").body);
  EXPECT_EQ(" spaced ", Text("SELECT body FROM nrvn_s_alert_comment WHERE aid=" + id));
  EXPECT_EQ("added a note to NV-" + id, Text("SELECT detail FROM nrvn_s_audit_log WHERE action='alert.comment'"));
}

TEST_P(TicketActions, AFailingNoteRollsTheChangeBackAndWritesNoAudit) {
  if (GetParam() != CDBU::kSqlite) GTEST_SKIP() << "the refusing trigger is SQLite's";
  const int64_t a = Add({});
  const std::string id = std::to_string(a);
  Exec("CREATE TRIGGER nv_test_refuse_note BEFORE INSERT ON nrvn_s_alert_comment BEGIN SELECT RAISE(ABORT, "
       "'refused'); END");
  const std::string body = Post("/api/ticket/ack", SignIn("mid"), "aid=" + id).body;
  EXPECT_EQ(0u, body.find("{\"ok\":false,\"error\":\"failed\",\"message\":\"Nothing was changed: ")) << body;
  EXPECT_EQ("active", State(a));
  EXPECT_EQ(0, Int("SELECT COALESCE(acknowledged_at,0) FROM nrvn_s_alert WHERE aid=" + id));
  EXPECT_EQ(0, Notes(a));
  EXPECT_EQ(0, Audits("alert.ack"));
  // The note alone fails plainly.
  EXPECT_EQ("{\"ok\":false,\"error\":\"failed\",\"message\":\"The note was not saved: the product database could "
            "not be written. Try again.\"}",
            Post("/api/ticket/comment", SignIn("mid"), "aid=" + id + "&body=x").body);
  EXPECT_EQ(0, Audits("alert.comment"));
}

TEST_P(TicketActions, AnAcknowledgeWhoseSessionIsKilledChangesNothingAndSaysToLook) {
  if (GetParam() != CDBU::kMysql) GTEST_SKIP() << "a second client kills the MariaDB session";
  const int64_t a = Add({});
  const std::string id = std::to_string(a);
  const std::string cookie = SignIn("mid");
  int64_t session = 0;
  ASSERT_EQ(1, CDBU::SelectFirstInt64(Db().Db(), "SELECT CONNECTION_ID()", &session));
  Exec("SET SESSION innodb_lock_wait_timeout = 20");
  std::unique_ptr<CDBU> holder = dbtest::MysqlSecondClient(Db().Db());
  ASSERT_TRUE(holder);
  // The second client holds the incident's row, so the acknowledgement waits.
  ASSERT_GE(holder->Update("BEGIN", -1), 0);
  ASSERT_GE(holder->Update(("UPDATE nrvn_s_alert SET message='held' WHERE aid=" + id).c_str(), -1), 1);
  std::string body;
  std::thread ack([&] { body = Post("/api/ticket/ack", cookie, "aid=" + id).body; });
  bool waiting = false;
  for (int i = 0; i < 1000 && !waiting; ++i) {
    std::string query;
    CDBU::SelectFirstText(holder.get(),
                          "SELECT COALESCE(INFO,'') FROM information_schema.PROCESSLIST WHERE ID = " +
                              std::to_string(session),
                          &query);
    waiting = query.find("UPDATE nrvn_s_alert SET state='acknowledged'") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(waiting) << "the acknowledgement never waited for the held row";
  EXPECT_GE(holder->Update(("KILL " + std::to_string(session)).c_str(), -1), 0) << holder->LastErrorText();
  ack.join();
  ASSERT_GE(holder->Update("ROLLBACK", -1), 0);
  EXPECT_EQ(0u, body.find("{\"ok\":false,\"error\":\"failed\",\"message\":\"")) << body;
  EXPECT_NE(std::string::npos, body.find("reload the page to see whether it was stored before trying again.")) << body;
  EXPECT_EQ("active", State(a));
  EXPECT_EQ(0, Notes(a));
  EXPECT_EQ(0, Audits("alert.ack"));
}

NV_ENGINE_DIALECTS(TicketActions);

}  // namespace
