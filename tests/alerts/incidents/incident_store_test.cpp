// The incident store on both database dialects.
#include "alerts/incidents/incident_store.h"

#include <gtest/gtest.h>

#include "alerts/incidents/severity_words.h"
#include "tests/alerts/alerts_test_db.h"

namespace {

class IncidentStore : public alertstest::DialectTest {};

TEST_P(IncidentStore, RaiseClosesTheOpenIncidentAndInsertsANewOne) {
  ASSERT_EQ(0, RaiseAlert(db(), "warning", 5, 9, "v1", "first", 100));
  ASSERT_EQ(0, RaiseAlert(db(), "critical", 5, 9, std::string(300, 'x'), "second", 200));
  EXPECT_EQ((std::vector<std::string>{"warning|cleared|200|v1", "critical|active|NULL|" + std::string(256, 'x')}),
            Rows("SELECT severity, state, cleared_at, triggered_value FROM nrvn_s_alert ORDER BY aid"));
}

TEST_P(IncidentStore, ServiceClearLeavesKeyedIncidentsOfEveryDevice) {
  Exec(
      "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, raised_at) VALUES "
      "(1, 0, 'error', 'active', 'norvane:device.down', 1), (2, 0, 'warning', 'active', '91%', 1), "
      "(3, 0, 'warning', 'acknowledged', NULL, 1), (4, 7, 'warning', 'active', 'x', 1)");
  ASSERT_EQ(0, ClearDpidAlerts(db(), 0, 50));
  EXPECT_EQ((std::vector<std::string>{"1|active", "2|cleared", "3|cleared", "4|active"}),
            Rows("SELECT did, state FROM nrvn_s_alert ORDER BY did"));
}

TEST_P(IncidentStore, ReviseHandsBackAcknowledgedIncidentsOnlyWhenTheRankRises) {
  struct Case {
    const char* next;
    const char* state;
  } cases[] = {{"critical", "active|NULL|NULL"}, {"warning", "acknowledged|10|3"}, {"info", "acknowledged|10|3"}};
  for (const Case& c : cases) {
    Exec("DELETE FROM nrvn_s_alert");
    ASSERT_EQ(0, RaiseAlert(db(), "warning", 1, 4, "v", "m", 1));
    int64_t changed = -1;
    const int64_t aid = Count("SELECT aid FROM nrvn_s_alert");
    ASSERT_EQ(0, AcknowledgeAlert(db(), &changed, aid, 3, 10));
    ASSERT_EQ(1, changed);
    ASSERT_EQ(0, ReviseAlertSeverity(db(), c.next, 4, "v2"));
    EXPECT_EQ(std::vector<std::string>{std::string(c.state) + "|" + c.next},
              Rows("SELECT state, acknowledged_at, acknowledged_by, severity FROM nrvn_s_alert"))
        << c.next;
  }
}

TEST_P(IncidentStore, AcknowledgeAndClearChangeOnlyOpenIncidents) {
  Exec(
      "INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at) VALUES (1, 1, 'error', 'acknowledged', 1), "
      "(1, 2, 'error', 'cleared', 1), (1, 3, 'error', 'suppressed', 1)");
  for (const char* state : {"acknowledged", "cleared"}) {
    int64_t changed = -1;
    const int64_t aid = Count(std::string("SELECT aid FROM nrvn_s_alert WHERE state='") + state + "'");
    EXPECT_EQ(0, AcknowledgeAlert(db(), &changed, aid, 1, 5));
    EXPECT_EQ(0, changed) << state;
  }
  int64_t changed = -1;
  const int64_t suppressed = Count("SELECT aid FROM nrvn_s_alert WHERE state='suppressed'");
  EXPECT_EQ(0, ClearAlertByUser(db(), &changed, suppressed, 1, 5));
  EXPECT_EQ(0, changed);
  const int64_t acked = Count("SELECT aid FROM nrvn_s_alert WHERE state='acknowledged'");
  EXPECT_EQ(0, ClearAlertByUser(db(), &changed, acked, 8, 6));
  EXPECT_EQ(1, changed);
  EXPECT_EQ(std::vector<std::string>{"cleared|6|8"},
            Rows("SELECT state, cleared_at, cleared_by FROM nrvn_s_alert WHERE aid=" + std::to_string(acked)));
}

TEST_P(IncidentStore, CommentsAreStoredOnlyForExistingIncidentsAndReadInOrder) {
  ASSERT_EQ(0, RaiseAlert(db(), "error", 1, 2, "", "m", 1));
  const int64_t aid = Count("SELECT aid FROM nrvn_s_alert");
  int64_t rows = -1;
  EXPECT_EQ(0, AddAlertComment(db(), "ann", aid, "second", 20, &rows));
  EXPECT_EQ(1, rows);
  EXPECT_EQ(0, AddAlertComment(db(), "bob", aid, "first", 10, &rows));
  EXPECT_EQ(0, AddAlertComment(db(), "bob", aid + 100, "lost", 10, &rows));
  EXPECT_EQ(0, rows);
  EXPECT_EQ(-1, AddAlertComment(db(), "bob", aid, "", 10, &rows));
  std::vector<IncidentComment> notes;
  ASSERT_EQ(0, LoadAlertComments(db(), &notes, aid));
  ASSERT_EQ(2u, notes.size());
  EXPECT_EQ("first", notes[0].body);
  EXPECT_EQ("ann", notes[1].author);
}

NV_ALERT_DIALECTS(IncidentStore);

// A refused insert must not leave the sensor without its open incident.
TEST(IncidentStoreSqlite, FailedRaiseKeepsTheOpenIncident) {
  dbtest::SqliteDb s("raisefail");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(s.get()));
  ASSERT_EQ(0, RaiseAlert(s.get(), "warning", 1, 3, "v", "keep", 10));
  ASSERT_GE(s->Update("CREATE TRIGGER refuse BEFORE INSERT ON nrvn_s_alert WHEN NEW.message='boom' BEGIN "
                      "SELECT RAISE(ABORT, 'refused'); END",
                      -1),
            0);
  EXPECT_EQ(-1, RaiseAlert(s.get(), "critical", 1, 3, "v", "boom", 20));
  EXPECT_EQ(std::vector<std::string>{"warning|active|keep"},
            dbtest::Rows(s.get(), "SELECT severity, state, message FROM nrvn_s_alert"));
}

TEST(IncidentTexts, ErrorPrefixAndSeverityWords) {
  EXPECT_EQ("", ErrorTextAfterPrefix("error: "));
  EXPECT_EQ("timeout", ErrorTextAfterPrefix("error: timeout"));
  EXPECT_EQ("", ErrorTextAfterPrefix("warning: x"));
  EXPECT_EQ(40, SeverityRank("error"));
  EXPECT_EQ(0, SeverityRank("Critical"));
  EXPECT_EQ(-1, SeverityToSyslogLevel("notice"));
  EXPECT_EQ(4, SeverityToSyslogLevel("warning"));
}

TEST(IncidentStoreNoDb, AnswersMinusOne) {
  int64_t n = 5;
  EXPECT_EQ(-1, RaiseAlert(nullptr, "error", 1, 1, "", "", 1));
  EXPECT_EQ(-1, AcknowledgeAlert(nullptr, &n, 1, 1, 1));
  EXPECT_EQ(0, n);
}

}  // namespace

namespace {

class IncidentHoldAndPurge : public alertstest::DialectTest {};

TEST_P(IncidentHoldAndPurge, HoldingNotesInstanceIncidentsOnce) {
  const int64_t did = AddDevice("web", "10.0.0.3");
  Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, enabled, primary_dpid, vantage_pbid) VALUES (600, " +
       std::to_string(did) + ", 0, 1, 0, 0), (601, " + std::to_string(did) + ", 0, 1, 600, 7)");
  Exec(
      "INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) VALUES (1, 601, 'error', 'active', "
      "'error: down', 1), (1, 601, 'error', 'acknowledged', '', 2), (1, 600, 'error', 'active', 'x', 3)");
  const int64_t now = 1700000000;  // 2023-11-14 UTC
  EXPECT_EQ(2, HoldSensorAlerts(db(), {0, 601, 600}, "probe removed", now));
  EXPECT_EQ(0, HoldAlertsWhere(db(), "dp.vantage_pbid = 7", "again", now + 5));
  EXPECT_EQ(0, HoldSensorAlerts(db(), {0, -3}, "none", now));
  const std::string tail =
      "Held: probe removed on 2023-11-14; this place is stopped and no longer judged. Close this incident when you are "
      "done.";
  EXPECT_EQ((std::vector<std::string>{"error: down | " + tail + "|" + std::to_string(now),
                                      tail + "|" + std::to_string(now), "x|NULL"}),
            Rows("SELECT message, held_at FROM nrvn_s_alert ORDER BY aid"));
}

TEST_P(IncidentHoldAndPurge, PurgeDeletesOnlyArchivedIncidentsAndTheirNotes) {
  Exec(
      "INSERT INTO nrvn_s_alert (aid, did, dpid, severity, state, raised_at, archived) VALUES (11, 1, 1, 'error', "
      "'cleared', 1, 1), (12, 1, 1, 'error', 'cleared', 1, 0), (13, 1, 1, 'error', 'cleared', 1, 1)");
  Exec("INSERT INTO nrvn_s_alert_comment (aid, author, body, created_at) VALUES (11, 'a', 'n', 1), (12, 'a', 'n', 1)");
  int64_t incidents = -1, notes = -1;
  ASSERT_EQ(0, PurgeArchivedIncidents(db(), {11, 12}, &incidents, &notes));
  EXPECT_EQ(1, incidents);
  EXPECT_EQ(1, notes);
  EXPECT_EQ((std::vector<std::string>{"12", "13"}), Rows("SELECT aid FROM nrvn_s_alert ORDER BY aid"));
  ASSERT_EQ(0, PurgeArchivedIncidents(db(), {}, &incidents, &notes));
  EXPECT_EQ(1, incidents);
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert_comment"));
}

NV_ALERT_DIALECTS(IncidentHoldAndPurge);

}  // namespace
