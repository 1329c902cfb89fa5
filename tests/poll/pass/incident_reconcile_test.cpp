// The start-up check of stored sensor statuses against their incidents, on
// both databases: a table of sensors as an earlier run may have left them,
// each with what the check must do (clear, raise, make a suppressed one
// active again, or leave alone), the notes and notifications that go with
// it, a second run that finds nothing, and a read that fails.
#include "poll/pass/incident_reconcile.h"

#include <gtest/gtest.h>

#include <mutex>

#include "alerts/incidents/incident_store.h"
#include "tests/poll/pass/pass_test_db.h"

namespace reconcile_test {

constexpr int64_t kNow = 1700000010;

std::mutex g_sentLock;
std::vector<std::string> g_sent;

int RecordSend(const std::string&, const std::string&, const std::string& subject, const std::string&,
               std::string* text) {
  std::lock_guard<std::mutex> hold(g_sentLock);
  g_sent.push_back(subject);
  if (text) *text = "recorded";
  return 0;
}

class IncidentReconcile : public passtest::DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    g_sent.clear();
    db_->Run("INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled, digest_min) VALUES "
             "('webhook', 'hook', 'url=http://127.0.0.1:9/', 1, 0)");
    db_->Run("INSERT INTO nrvn_s_notification_rule (ncid, min_severity, device_filter, enabled, src_mask) VALUES "
             "((SELECT MAX(ncid) FROM nrvn_s_notification_channel), 'info', '', 1, 3)");
  }
  int64_t Sensor(int64_t did, const std::string& status, const std::string& value = "", int enabled = 1) {
    const int64_t dpid = db_->AddSensor(did, "icmp_rtt", std::to_string(kNow - 30), "60", "", enabled);
    db_->Run("UPDATE nrvn_s_device_parameter SET last_status=" + (status == "NULL" ? status : "'" + status + "'") +
             ", last_value='" + value + "' WHERE dpid=" + std::to_string(dpid));
    return dpid;
  }
  void Incident(int64_t did, int64_t dpid, const std::string& severity, const std::string& state,
                const std::string& extra = "", const std::string& extraValues = "") {
    db_->Run("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at" + extra +
             ") VALUES (" + std::to_string(did) + ", " + std::to_string(dpid) + ", '" + severity + "', '" + state +
             "', '1', 'earlier', " + std::to_string(kNow - 600) + extraValues + ")");
  }
  // "<severity>|<state>" of each of the sensor's incidents, oldest first.
  std::string Alerts(int64_t dpid) {
    std::string out;
    for (const std::string& r : db_->Rows("SELECT severity, state FROM nrvn_s_alert WHERE dpid=" +
                                          std::to_string(dpid) + " ORDER BY aid"))
      out += (out.empty() ? "" : ";") + r;
    return out;
  }
  std::string Notes(int64_t dpid) {
    std::string out;
    for (const std::string& r : db_->Rows("SELECT c.kind, c.author, c.body FROM nrvn_s_alert_comment c JOIN "
                                          "nrvn_s_alert a ON a.aid = c.aid WHERE a.dpid=" + std::to_string(dpid) +
                                          " ORDER BY c.acid"))
      out += (out.empty() ? "" : ";") + r;
    return out;
  }
};

TEST_P(IncidentReconcile, EachDisagreementIsPutRightOnceAndEverythingElseIsLeftAlone) {
  const int64_t d = db_->AddDevice("10.0.0.5");
  const int64_t off = db_->AddDevice("10.0.0.6", 0);  // not monitored
  const int64_t resting = db_->AddDevice("10.0.0.7");
  db_->Run("INSERT INTO nrvn_s_maint_window (mname, did, starts_at, ends_at) VALUES ('patching', " +
           std::to_string(resting) + ", " + std::to_string(kNow - 60) + ", " + std::to_string(kNow + 3600) + ")");
  const std::string cleared = std::string("system|Norvane|") + kReconcileClearedNote;
  const std::string raised = "system|Norvane|" + ReconcileRaisedNote("error");
  struct Case {
    const char* what;
    int64_t did;
    std::string status, value;
    int enabled;
    std::string severity, state, extra, extraValues;  // the incident there was (none when severity is empty)
    std::string alerts, notes;                         // afterwards
  } cases[] = {
      {"ok with an open incident", d, "ok", "3", 1, "error", "active", "", "", "error|cleared", cleared},
      {"ok with an acknowledged one", d, "ok", "", 1, "warning", "acknowledged", "", "", "warning|cleared", cleared},
      {"never judged with an open one", d, "NULL", "", 1, "error", "active", "", "", "error|cleared", cleared},
      {"ok with a held one", d, "ok", "", 1, "error", "active", ", held_at", ", 5", "error|active", ""},
      {"error without one", d, "error", "", 1, "", "", "", "", "error|active", raised},
      {"warning without one", d, "warning", "80", 1, "", "", "", "", "warning|active",
       "system|Norvane|" + ReconcileRaisedNote("warning")},
      {"error with a suppressed one", d, "error", "", 1, "error", "suppressed", ", suppressed_by", ", 9",
       "error|active", raised},
      {"error whose incident an operator cleared", d, "error", "", 1, "error", "cleared", ", cleared_by, cleared_at",
       ", 3, 5", "error|cleared", ""},
      {"error with its incident", d, "error", "", 1, "error", "active", "", "", "error|active", ""},
      {"ok without one", d, "ok", "", 1, "", "", "", "", "", ""},
      {"suppressed without one", d, "suppressed", "", 1, "", "", "", "", "", ""},
      {"a disabled sensor in error", d, "error", "", 0, "", "", "", "", "", ""},
      {"a disabled sensor ok with an open one", d, "ok", "", 0, "error", "active", "", "", "error|active", ""},
      {"a device not monitored", off, "error", "", 1, "", "", "", "", "", ""},
      {"in maintenance, in error", resting, "error", "", 1, "", "", "", "", "", ""},
      {"in maintenance, ok with an open one", resting, "ok", "", 1, "error", "active", "", "", "error|cleared",
       cleared},
  };
  std::vector<int64_t> dpids;
  for (const Case& c : cases) {
    dpids.push_back(Sensor(c.did, c.status, c.value, c.enabled));
    if (!c.severity.empty()) Incident(c.did, dpids.back(), c.severity, c.state, c.extra, c.extraValues);
  }
  IncidentReconcileCounts counts;
  std::string error;
  ASSERT_EQ(0, ReconcileSensorIncidents(db(), kNow, RecordSend, nullptr, &counts, &error)) << error;
  EXPECT_EQ(4, counts.cleared);
  EXPECT_EQ(3, counts.raised);
  EXPECT_EQ(0, counts.failed);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].alerts, Alerts(dpids[i])) << cases[i].what;
    EXPECT_EQ(cases[i].notes, Notes(dpids[i])) << cases[i].what;
  }
  // The raised incidents say why, with the stored value.
  EXPECT_EQ((std::vector<std::string>{std::string("error|error: ") + kReconcileRaisedReason + "|" +
                                      std::to_string(kNow)}),
            db_->Rows("SELECT severity, message, raised_at FROM nrvn_s_alert WHERE dpid=" + std::to_string(dpids[4])));
  EXPECT_EQ((std::vector<std::string>{std::string("80|warning: ") + kReconcileRaisedReason + " (value=80)"}),
            db_->Rows("SELECT triggered_value, message FROM nrvn_s_alert WHERE dpid=" + std::to_string(dpids[5])));
  EXPECT_EQ(1, db_->Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE dpid=" + std::to_string(dpids[6])))
      << "the suppressed incident was made active again, none added";
  EXPECT_EQ(kNow, db_->Count("SELECT cleared_at FROM nrvn_s_alert WHERE dpid=" + std::to_string(dpids[0])));
  // Notified as the pass notifies: three raised, three cleared (the one in
  // maintenance silently).
  int raisedSent = 0, clearedSent = 0;
  for (const std::string& s : g_sent) {
    raisedSent += s.find("[Norvane] RAISED ") == 0 ? 1 : 0;
    clearedSent += s.find("[Norvane] CLEARED ") == 0 ? 1 : 0;
  }
  EXPECT_EQ(3, raisedSent);
  EXPECT_EQ(3, clearedSent);
  EXPECT_EQ(6u, g_sent.size());

  // Everything agrees now: a second check does nothing.
  g_sent.clear();
  ASSERT_EQ(0, ReconcileSensorIncidents(db(), kNow + 30, RecordSend, nullptr, &counts, &error)) << error;
  EXPECT_EQ(0, counts.cleared + counts.raised + counts.failed);
  EXPECT_TRUE(g_sent.empty());
}

TEST_P(IncidentReconcile, AReadThatFailsDoesNothingAndSaysWhy) {
  const int64_t d = db_->AddDevice("10.0.0.5");
  const int64_t dpid = Sensor(d, "error");
  db_->Run("ALTER TABLE nrvn_s_alert RENAME TO nvt_alert_away");
  IncidentReconcileCounts counts;
  std::string error;
  EXPECT_EQ(-1, ReconcileSensorIncidents(db(), kNow, RecordSend, nullptr, &counts, &error));
  db_->Run("ALTER TABLE nvt_alert_away RENAME TO nrvn_s_alert");
  EXPECT_EQ(0u, error.find("the open incidents of sensors whose status is ok could not be read (")) << error;
  EXPECT_EQ("", Alerts(dpid));
  EXPECT_TRUE(g_sent.empty());
}

NV_PASS_DIALECTS(IncidentReconcile);

}  // namespace reconcile_test
