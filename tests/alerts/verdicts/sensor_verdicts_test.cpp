// Sensor verdict changes turned into incident rows, on both dialects.
#include "alerts/verdicts/sensor_verdicts.h"

#include <gtest/gtest.h>

#include "alerts/incidents/incident_store.h"
#include "storage/dbu/dbu_transaction.h"
#include "tests/alerts/alerts_test_db.h"

namespace {

class SensorVerdicts : public alertstest::DialectTest {
 protected:
  int Apply(const std::string& prev, const std::string& next, int64_t now, const std::string& reading = "",
            int64_t parent = 0, const std::string& reason = "", const std::string& explanation = "") {
    return ApplySensorVerdict(db(), prev, 7, 70, next, reading, now, parent, reason, explanation);
  }
  std::vector<std::string> Incidents() {
    return Rows(
        "SELECT severity, state, COALESCE(triggered_value,''), COALESCE(message,''), "
        "COALESCE(suppressed_by,0) FROM nrvn_s_alert ORDER BY aid");
  }
};

TEST_P(SensorVerdicts, OkWarningCriticalOkLeavesOneClearedIncident) {
  ASSERT_EQ(0, Apply("ok", "warning", 10, "81", 0, "", "cpu above 80"));
  ASSERT_EQ(0, Apply("warning", "critical", 20, "95"));
  ASSERT_EQ(0, Apply("critical", "ok", 30, "10"));
  EXPECT_EQ(std::vector<std::string>{"critical|cleared|95|cpu above 80|0"}, Incidents());
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE cleared_at=30"));
}

TEST_P(SensorVerdicts, SuppressionBehindADownUpstreamReturnsToActiveOnTheSameRow) {
  ASSERT_EQ(0, Apply("ok", "error", 10, "", 0, "timeout"));
  ASSERT_EQ(0, Apply("error", "suppressed", 20, "", 3));
  ASSERT_EQ(0, Apply("suppressed", "suppressed", 25, "", 3));
  EXPECT_EQ(std::vector<std::string>{"error|suppressed||error: timeout|3"}, Incidents());
  ASSERT_EQ(0, Apply("suppressed", "error", 30, "", 0, "refused"));
  EXPECT_EQ(std::vector<std::string>{"error|active||error: refused|3"}, Incidents());
}

TEST_P(SensorVerdicts, FirstSuppressionInsertsAndOkClearsOnlyTheSuppressedRow) {
  ASSERT_EQ(0, Apply("ok", "suppressed", 10, "n/a", 4));
  EXPECT_EQ(std::vector<std::string>{"error|suppressed|n/a|unreachable via upstream device|4"}, Incidents());
  ASSERT_EQ(0, Apply("suppressed", "ok", 20));
  EXPECT_EQ(std::vector<std::string>{"error|cleared|n/a|unreachable via upstream device|4"}, Incidents());
  // Back from suppression with a problem but no suppressed row: a fresh raise.
  ASSERT_EQ(0, Apply("suppressed", "warning", 30, "5"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE state='active' AND message='warning (value=5)'"));
}

TEST_P(SensorVerdicts, AcknowledgedIncidentReturnsToActiveOnlyWhenRising) {
  ASSERT_EQ(0, Apply("ok", "warning", 10));
  int64_t changed = 0;
  ASSERT_EQ(0, AcknowledgeAlert(db(), &changed, Count("SELECT aid FROM nrvn_s_alert"), 2, 11));
  ASSERT_EQ(0, Apply("warning", "critical", 12));
  EXPECT_EQ(std::vector<std::string>{"critical|active|NULL"},
            Rows("SELECT severity, state, acknowledged_by FROM nrvn_s_alert"));
  ASSERT_EQ(0, AcknowledgeAlert(db(), &changed, Count("SELECT aid FROM nrvn_s_alert"), 2, 13));
  ASSERT_EQ(0, Apply("critical", "warning", 14));
  ASSERT_EQ(0, Apply("warning", "warning", 15));
  EXPECT_EQ(std::vector<std::string>{"warning|acknowledged|2"},
            Rows("SELECT severity, state, acknowledged_by FROM nrvn_s_alert"));
}

TEST_P(SensorVerdicts, UpdateAlertValueKeepsErrorReports) {
  ASSERT_EQ(0, Apply("ok", "warning", 10, "81", 0, "", "disk C above 80"));
  ASSERT_EQ(0, UpdateAlertValue(db(), "85", 70, "disk D above 80"));
  EXPECT_EQ(std::vector<std::string>{"warning|active|85|disk D above 80|0"}, Incidents());
  EXPECT_EQ(-1, UpdateAlertValue(db(), "85", 70, ""));
  ASSERT_EQ(0, Apply("warning", "error", 20, "", 0, "no answer"));
  ASSERT_EQ(0, UpdateAlertValue(db(), "0", 70, "other"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE message='error: no answer'"));
}

// The changes of many sensors stored together (in one transaction; on a
// server raises and clears in statements of many sensors each) leave the
// incident rows that storing them one by one leaves, for every kind of
// change mixed in one list.
TEST_P(SensorVerdicts, ChangesOfManySensorsStoredTogetherEndAsStoredOneByOne) {
  struct Step {
    const char* previous;
    const char* next;
    const char* reading;
    const char* reason;
    const char* explanation;
    int64_t parent;
  };
  struct Case {
    std::vector<Step> before;  // stored one by one on both sets first
    Step change;
  };
  const std::vector<Case> cases = {
      {{}, {"ok", "error", "", "timed out", "", 0}},                                // raise with a reason
      {{}, {"", "warning", "81", "", "cpu above 80", 0}},                           // first raise, explained
      {{{"ok", "warning", "81", "", "", 0}}, {"warning", "ok", "12", "", "", 0}},  // clear
      {{{"ok", "error", "", "refused", "", 0}}, {"error", "suppressed", "", "", "", 3}},
      {{{"ok", "error", "", "refused", "", 0}, {"error", "suppressed", "", "", "", 3}},
       {"suppressed", "error", "", "refused again", "", 0}},                          // back from suppression
      {{{"ok", "warning", "81", "", "", 0}}, {"warning", "critical", "95", "", "", 0}},  // revision
      {{}, {"ok", "suppressed", "n/a", "", "", 4}},                                   // first suppression
      {{{"ok", "critical", "99", "", "", 0}}, {"critical", "ok", "", "", "", 0}},     // clear after critical
  };
  constexpr int kSensors = 240;  // each case 30 times: the batches of 100, 25, 5 and 1
  const auto apply = [&](int64_t did, int64_t dpid, const Step& s, int64_t now) {
    return ApplySensorVerdict(db(), s.previous, did, dpid, s.next, s.reading, now, s.parent, s.reason,
                              s.explanation);
  };
  for (int i = 0; i < kSensors; ++i)
    for (const Step& s : cases[i % cases.size()].before) {
      ASSERT_EQ(0, apply(7, 1000 + i, s, 10));
      ASSERT_EQ(0, apply(8, 2000 + i, s, 10));
    }
  std::vector<SensorVerdictChange> together;
  for (int i = 0; i < kSensors; ++i) {
    const Step& s = cases[i % cases.size()].change;
    ASSERT_EQ(0, apply(7, 1000 + i, s, 20));
    together.push_back(SensorVerdictChange{8, 2000 + i, s.previous, s.next, s.reading, s.reason, s.explanation, 20,
                                           s.parent});
  }
  std::vector<const SensorVerdictChange*> list;
  for (const SensorVerdictChange& c : together) list.push_back(&c);
  CDBUTransaction tx(db());
  ASSERT_EQ(0, tx.Begin());
  ASSERT_EQ(0, ApplySensorVerdicts(db(), list));
  ASSERT_EQ(0, tx.Commit());
  const std::string columns = "SELECT severity, state, COALESCE(triggered_value,''), COALESCE(message,''), "
                              "raised_at, COALESCE(cleared_at,0), COALESCE(suppressed_by,0) FROM nrvn_s_alert "
                              "WHERE dpid=";
  for (int i = 0; i < kSensors; ++i) {
    const std::vector<std::string> one = Rows(columns + std::to_string(1000 + i) + " ORDER BY aid");
    ASSERT_FALSE(one.empty()) << "sensor " << i;
    ASSERT_EQ(one, Rows(columns + std::to_string(2000 + i) + " ORDER BY aid")) << "sensor " << i;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE did=7"), Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE "
                                                                          "did=8"));
}

NV_ALERT_DIALECTS(SensorVerdicts);

TEST(SensorVerdictTexts, MessagesAndTransitionKinds) {
  EXPECT_EQ("error: timeout", BuildIncidentMessage("error", "", "timeout"));
  EXPECT_EQ("error: timeout (value=3)", BuildIncidentMessage("error", "3", "timeout"));
  EXPECT_EQ("warning", BuildIncidentMessage("warning", "", ""));
  struct Case {
    const char* prev;
    const char* next;
    int kind;
  } cases[] = {{"ok", "warning", 1}, {"", "error", 1},           {"suppressed", "error", 1}, {"error", "ok", 2},
               {"critical", "", 2},  {"warning", "critical", 3}, {"warning", "warning", 0},  {"ok", "suppressed", 0}};
  for (const Case& c : cases) EXPECT_EQ(c.kind, StatusTransitionKind(c.prev, c.next)) << c.prev << "->" << c.next;
}

// A refused insert answers -1; the retry from the same verdict raises.
TEST(SensorVerdictsSqlite, RefusedRaiseIsRetriedFromTheSamePreviousStatus) {
  dbtest::SqliteDb s("verdictretry");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(s.get()));
  ASSERT_GE(s->Update("CREATE TRIGGER refuse BEFORE INSERT ON nrvn_s_alert BEGIN SELECT RAISE(ABORT, 'no'); END", -1),
            0);
  EXPECT_EQ(-1, ApplySensorVerdict(s.get(), "ok", 1, 2, "error", "", 10, 0, "down", ""));
  EXPECT_EQ(std::vector<std::string>{"0"}, dbtest::Rows(s.get(), "SELECT COUNT(*) FROM nrvn_s_alert"));
  ASSERT_GE(s->Update("DROP TRIGGER refuse", -1), 0);
  EXPECT_EQ(0, ApplySensorVerdict(s.get(), "ok", 1, 2, "error", "", 20, 0, "down", ""));
  EXPECT_EQ(std::vector<std::string>{"active"}, dbtest::Rows(s.get(), "SELECT state FROM nrvn_s_alert"));
}

}  // namespace
