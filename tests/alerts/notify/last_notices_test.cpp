// The latest notice per incident and channel that the notification log's
// writer keeps beside the log, on SQLite and MariaDB: it agrees with a read
// of the log after many writes in any order, inside a caller's transaction
// too (kept or rolled back with it), and a database made before it existed gets it filled from its log
// once, so the reminder pass sends what it would have sent from the log.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "alerts/notify/delivery_queue.h"
#include "alerts/notify/notification_log.h"
#include "alerts/notify/passes/notification_passes.h"
#include "storage/dbu/dbu_transaction.h"
#include "tests/alerts/notify/notify_test_support.h"

using notifytest::RecordingSend;

namespace {

constexpr int64_t kT = 1718270000;

class LastNoticesTest : public notifytest::NotifyDbTest {
 protected:
  // What a read of the log gives, pair by pair, for incidents (aid above 0).
  std::vector<std::string> FromLog() {
    return Rows("SELECT aid, ncid, MAX(sent_at) FROM nrvn_s_notification_log WHERE aid > 0 GROUP BY aid, ncid ORDER "
                "BY aid, ncid");
  }
  std::vector<std::string> Kept() {
    return Rows("SELECT aid, ncid, last_at FROM nrvn_s_notification_last ORDER BY aid, ncid");
  }
  int64_t AddActive(int64_t did, int64_t raisedAt) {
    const std::string sql =
        "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, occurrences) "
        "VALUES (" + std::to_string(did) + ", " + std::to_string(AddSensor(did, "error")) + ", 'error', 'active', "
        "'1', '', " + std::to_string(raisedAt) + ", 1)";
    int64_t aid = 0;
    EXPECT_EQ(1, db()->Insert(sql.c_str(), -1, &aid)) << db()->LastErrorText();
    return aid;
  }
  // The (incident, channel) pairs a pass handed over, in hand-over order.
  std::vector<std::string> Handed(int64_t at) {
    return Rows("SELECT aid, ncid, ndetail FROM nrvn_s_notification_log WHERE sent_at=" + std::to_string(at) +
                " ORDER BY nlid");
  }
};

TEST_P(LastNoticesTest, TheKeptLatestNoticeAgreesWithTheLogAfterManyWritesInAnyOrder) {
  std::mt19937 random(40);
  const char* const statuses[] = {"queued", "sent", "failed"};
  for (int i = 0; i < 600; ++i) {
    const int64_t aid = static_cast<int64_t>(random() % 40);  // 0: a delivery of no incident
    const int64_t ncid = 1 + static_cast<int64_t>(random() % 4);
    const int64_t at = kT - 5000 + static_cast<int64_t>(random() % 10000);  // not in time order
    int64_t nlid = 0;
    if (i % 7 == 3) {
      // Inside a transaction of the caller's: both writes are part of it.
      CDBUTransaction tx(db());
      ASSERT_EQ(0, tx.Begin());
      ASSERT_EQ(1, NotificationLogInsert(db(), statuses[i % 3], aid, ncid, at, "in a transaction", &nlid));
      ASSERT_EQ(0, tx.Commit());
    } else {
      ASSERT_EQ(1, NotificationLogInsert(db(), statuses[i % 3], aid, ncid, at, "alone", &nlid));
    }
    ASSERT_GT(nlid, 0);
  }
  // A caller's transaction rolled back keeps neither the row nor the notice.
  {
    CDBUTransaction tx(db());
    ASSERT_EQ(0, tx.Begin());
    ASSERT_EQ(1, NotificationLogInsert(db(), "sent", 99, 1, kT + 99999, "rolled back"));
    ASSERT_EQ(0, tx.Rollback());
  }
  // So does one begun as a plain statement.
  Exec(IsSqlite() ? "BEGIN" : "START TRANSACTION");
  ASSERT_EQ(1, NotificationLogInsert(db(), "sent", 99, 2, kT + 99999, "rolled back"));
  Exec("ROLLBACK");
  const std::vector<std::string> log = FromLog();
  EXPECT_GT(log.size(), 100u);
  EXPECT_EQ(log, Kept());
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_notification_last WHERE aid <= 0 OR aid = 99"));
  // The one-shot fill on this database finds nothing different.
  ASSERT_EQ(1, FillLastNoticesOnce(db()));
  EXPECT_EQ(log, Kept());
  EXPECT_EQ(0, FillLastNoticesOnce(db()));
}

// A database whose log was written by a build without the kept latest
// notices: the start's table ladder adds the table, the one-shot fill reads
// the log once, and the reminder pass hands over exactly the pairs whose
// interval passed, as the log says.
TEST_P(LastNoticesTest, AnEarlierDatabaseGetsItsLatestNoticesFromItsLogOnceAndTheSameReminders) {
  Exec("DROP TABLE nrvn_s_notification_last");
  const int64_t did = AddDevice("db", "10.0.0.9");
  const int64_t mail = AddChannel("email", "to=a@b;smtp_host=h");
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  AddRule(mail, "warning", "", "", 3, 10);
  AddRule(hook, "warning", "", "", 3, 30);
  const int64_t told = AddActive(did, kT - 9000);     // both told lately
  const int64_t mailDue = AddActive(did, kT - 9000);  // mail told 11 min ago, the hook lately
  const int64_t never = AddActive(did, kT - 9000);    // told on no channel
  AddActive(did, kT - 60);                            // raised a minute ago
  struct Row {
    int64_t aid, ncid, at;
  } rows[] = {
      {told, mail, kT - 9000}, {told, mail, kT - 300},  {told, hook, kT - 600},
      {mailDue, mail, kT - 660}, {mailDue, mail, kT - 2000}, {mailDue, hook, kT - 60},
      {77, mail, kT - 100},  // an incident long gone
  };
  for (const Row& r : rows)
    Exec("INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail, rsid) VALUES (" +
         std::to_string(r.aid) + ", " + std::to_string(r.ncid) + ", " + std::to_string(r.at) + ", 'sent', 'old', 0)");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db())) << db()->LastErrorText();
  EXPECT_TRUE(Kept().empty());
  ASSERT_EQ(1, FillLastNoticesOnce(db())) << db()->LastErrorText();
  EXPECT_EQ(FromLog(), Kept());
  EXPECT_EQ(5u, Kept().size());  // one of the five pairs the gone incident's
  EXPECT_EQ(0, FillLastNoticesOnce(db())) << "once per database";
  DeliveryQueue q;
  EXPECT_EQ(3, NotifyRepeatsAndEscalations(db(), RecordingSend, kT, &q));
  const std::string m = std::to_string(mail), h = std::to_string(hook);
  EXPECT_EQ((std::vector<std::string>{std::to_string(mailDue) + "|" + m + "|repeat",
                                      std::to_string(never) + "|" + m + "|repeat",
                                      std::to_string(never) + "|" + h + "|repeat"}),
            Handed(kT));
  EXPECT_EQ(FromLog(), Kept());
  // Within every interval now: nothing more, from the kept notices alone.
  EXPECT_EQ(0, NotifyRepeatsAndEscalations(db(), RecordingSend, kT + 60, &q));
}

// The pass reads the latest notices of incidents close together as one
// range of aids, with the notices of other incidents in it, and of incidents
// far apart by lists of aids; either way each incident gets its own notices,
// whatever order its severity gives it in the index, and one whose sensor
// or device is gone gets no reminder.
TEST_P(LastNoticesTest, IncidentsCloseTogetherOrFarApartGetTheirOwnNoticesAndTheirRemindersInIncidentOrder) {
  const int64_t did = AddDevice("db", "10.0.0.9");
  const int64_t mail = AddChannel("email", "to=a@b;smtp_host=h");
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  AddRule(mail, "warning", "", "", 3, 10);
  AddRule(hook, "warning", "", "", 3, 30);
  const std::string m = std::to_string(mail), h = std::to_string(hook);
  const auto add = [&](const std::string& state, const std::string& severity, int64_t onDid, int64_t dpid,
                       int64_t raisedAt) {
    const std::string sql =
        "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, occurrences) "
        "VALUES (" + std::to_string(onDid) + ", " + std::to_string(dpid) + ", '" + severity + "', '" + state +
        "', '1', '', " + std::to_string(raisedAt) + ", 1)";
    int64_t aid = 0;
    EXPECT_EQ(1, db()->Insert(sql.c_str(), -1, &aid)) << db()->LastErrorText();
    return aid;
  };
  const auto told = [&](int64_t aid, int64_t ncid, int64_t at) {
    ASSERT_EQ(1, NotificationLogInsert(db(), "sent", aid, ncid, at, "earlier"));
  };
  for (const int apart : {0, 3, 150}) {
    SCOPED_TRACE("cleared incidents between: " + std::to_string(apart));
    Exec("DELETE FROM nrvn_s_alert");
    Exec("DELETE FROM nrvn_s_notification_log");
    Exec("DELETE FROM nrvn_s_notification_last");
    // Cleared incidents before each active one, the last of them told on
    // both channels a moment ago.
    const auto gap = [&] {
      int64_t last = 0;
      for (int i = 0; i < apart; ++i) last = add("cleared", "critical", did, AddSensor(did, "ok"), kT - 9000);
      if (last > 0) told(last, mail, kT - 30), told(last, hook, kT - 30);
    };
    gap();
    const int64_t recent = add("active", "critical", did, AddSensor(did, "error"), kT - 9000);
    told(recent, mail, kT - 300), told(recent, hook, kT - 600);
    gap();
    const int64_t mailDue = add("active", "warning", did, AddSensor(did, "error"), kT - 9000);
    told(mailDue, mail, kT - 660), told(mailDue, hook, kT - 60);
    gap();
    const int64_t never = add("active", "error", did, AddSensor(did, "error"), kT - 9000);
    gap();
    add("active", "critical", did, AddSensor(did, "error"), kT - 60);  // raised a minute ago
    gap();
    add("active", "info", did, AddSensor(did, "error"), kT - 9000);  // below every rule's floor
    gap();
    const int64_t goneSensor = AddSensor(did, "error");
    add("active", "critical", did, goneSensor, kT - 9000);
    Exec("DELETE FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(goneSensor));
    gap();
    const int64_t goneDid = AddDevice("gone", "10.0.0.10");
    add("active", "warning", goneDid, AddSensor(goneDid, "error"), kT - 9000);
    Exec("DELETE FROM nrvn_s_device WHERE did=" + std::to_string(goneDid));
    gap();
    const int64_t deviceIncident = add("active", "critical", did, 0, kT - 9000);
    gap();
    DeliveryQueue q;
    EXPECT_EQ(5, NotifyRepeatsAndEscalations(db(), RecordingSend, kT, &q));
    EXPECT_EQ((std::vector<std::string>{std::to_string(mailDue) + "|" + m + "|repeat",
                                        std::to_string(never) + "|" + m + "|repeat",
                                        std::to_string(never) + "|" + h + "|repeat",
                                        std::to_string(deviceIncident) + "|" + m + "|repeat",
                                        std::to_string(deviceIncident) + "|" + h + "|repeat"}),
              Handed(kT));
    EXPECT_EQ(FromLog(), Kept());
    EXPECT_EQ(0, NotifyRepeatsAndEscalations(db(), RecordingSend, kT + 60, &q));
  }
}

NV_ALERT_DIALECTS(LastNoticesTest);

}  // namespace
