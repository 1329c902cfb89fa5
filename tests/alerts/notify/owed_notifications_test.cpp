// What a kill leaves owed reaches its channels once, on SQLite and MariaDB:
// the outbox copy of every queued delivery from its claim to its outcome,
// the offer of an earlier run's copies after a restart (with what is too old
// or whose channel went given up on its row), a sensor change whose
// hand-off the database refused staying owed until a later cycle hands it
// on, and an event pass whose hand-off fails storing none of it. A log that
// refuses rows is a trigger of the test's own on the real table.
#include <gtest/gtest.h>

#include "alerts/notify/channel_handoff.h"
#include "alerts/notify/delivery_queue.h"
#include "alerts/notify/notification_log.h"
#include "alerts/notify/notification_outbox.h"
#include "alerts/notify/notification_sender.h"
#include "alerts/notify/passes/notification_passes.h"
#include "alerts/notify/passes/sensor_change_handoff.h"
#include "storage/dbu/dbu_transaction.h"
#include "tests/alerts/notify/notify_test_support.h"

using notifytest::RecordingSend;
using notifytest::Recorder;

namespace owed_notify_test {

constexpr int64_t kT = 1718270000;
int64_t SenderNow() { return kT; }

class OwedNotificationsTest : public notifytest::NotifyDbTest {
 protected:
  void TearDown() override {
    if (db()) AcceptLogRows();
    notifytest::NotifyDbTest::TearDown();
  }
  // From now on the log refuses rows of channel ncid.
  void RefuseLogRowsOf(int64_t ncid) {
    AcceptLogRows();
    const std::string id = std::to_string(ncid);
    Exec(IsSqlite() ? "CREATE TRIGGER nvt_refuse_log BEFORE INSERT ON nrvn_s_notification_log WHEN NEW.ncid = " + id +
                          " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"
                    : "CREATE TRIGGER nvt_refuse_log BEFORE INSERT ON nrvn_s_notification_log FOR EACH ROW BEGIN IF "
                      "NEW.ncid = " + id + " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'; "
                      "END IF; END");
  }
  void AcceptLogRows() { db()->Update("DROP TRIGGER IF EXISTS nvt_refuse_log", -1); }

  int64_t AddIncident(int64_t did, int64_t dpid, const std::string& severity, int64_t raisedAt, int pending = 0,
                      int evKind = -1, const std::string& value = "") {
    CDBUBindList b;
    b.AddInt64(did);
    b.AddInt64(dpid);
    b.AddText(severity.c_str());
    b.AddText(value.c_str());
    b.AddInt64(raisedAt);
    b.AddInt64(pending);
    b.AddInt64(evKind);
    int64_t aid = 0;
    EXPECT_EQ(1, db()->InsertPrepared("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, "
                                      "raised_at, notify_pending, ev_kind, occurrences) VALUES (?, ?, ?, 'active', ?, "
                                      "'', ?, ?, ?, 1)",
                                      -1, &b, &aid))
        << db()->LastErrorText();
    return aid;
  }
  // Every item waiting in q, in order (q is stopped).
  static std::vector<DeliveryItem> Drain(DeliveryQueue* q) {
    q->Stop();
    std::vector<DeliveryItem> items;
    DeliveryItem unused;
    q->WaitPop(&unused, &items);
    return items;
  }
  // What an earlier run left in its memory: its outbox rows name it.
  void ForgetTheQueue() { Exec("UPDATE nrvn_s_notification_outbox SET run_id = 1"); }
  static NotifySenderOptions Sender() {
    NotifySenderOptions o;
    o.send = RecordingSend;
    o.now = SenderNow;
    return o;
  }
  int64_t Outbox() { return Count("SELECT COUNT(*) FROM nrvn_s_notification_outbox"); }
};

TEST_P(OwedNotificationsTest, AQueuedItemKeepsItsTextsInTheOutboxUntilItsRowHasItsOutcome) {
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  DeliveryQueue q;
  ASSERT_EQ(1, QueueChannelNotification(db(), "the subject", 7, hook, kT, "the body", "raised", RecordingSend, &q));
  const int64_t nlid = Count("SELECT MAX(nlid) FROM nrvn_s_notification_log");
  EXPECT_EQ(std::vector<std::string>{std::to_string(nlid) + "|1|7|" + std::to_string(hook) + "|" +
                                     std::to_string(kT) + "|raised|the subject|the body"},
            Rows("SELECT nlid, kind, aid, ncid, queued_at, detail, subject, body FROM nrvn_s_notification_outbox"));
  const std::vector<DeliveryItem> items = Drain(&q);
  ASSERT_EQ(1u, items.size());
  DeliverQueuedItem(db(), items[0], Sender());
  EXPECT_EQ(std::vector<std::string>{std::to_string(hook) + "|sent|raised: HTTP 200"}, LogRows());
  EXPECT_EQ(0, Outbox());
}

TEST_P(OwedNotificationsTest, WhatAnEarlierRunQueuedIsOfferedOnceWithItsTextsAndTheRestIsGivenUpOnItsRow) {
  const int64_t hook = AddChannel("webhook", "url=http://hook/");
  const int64_t gone = AddChannel("webhook", "url=http://gone/");
  const int64_t digest = AddChannel("webhook", "url=http://digest/", 1, 5);
  AddRule(digest, "info");
  const int64_t did = AddDevice("web", "10.0.0.5");
  const int64_t dpid = AddSensor(did, "error");
  const int64_t aid = AddIncident(did, dpid, "error", kT - 600);
  DeliveryQueue before;
  // Queued 100 s and two days before the start, on a channel disabled
  // since, and one whose row went with its channel.
  ASSERT_EQ(1, QueueChannelNotification(db(), "s1", aid, hook, kT - 100, "b1", "raised", RecordingSend, &before));
  ASSERT_EQ(1, QueueChannelNotification(db(), "s2", aid, hook, kT - 2 * 86400, "b2", "repeat", RecordingSend,
                                        &before));
  ASSERT_EQ(1, QueueChannelNotification(db(), "s3", aid, gone, kT - 50, "b3", "raised", RecordingSend, &before));
  ASSERT_EQ(1, QueueChannelNotification(db(), "s4", aid, hook, kT - 40, "b4", "updated", RecordingSend, &before));
  Exec("UPDATE nrvn_s_notification_channel SET enabled = 0 WHERE ncid = " + std::to_string(gone));
  Exec("DELETE FROM nrvn_s_notification_log WHERE ndetail = 'updated'");
  // A digest window claimed and queued.
  ASSERT_EQ(1, QueueChannelNotification(db(), "d", aid, digest, kT - 900, "d", "raised", RecordingSend, &before));
  ASSERT_EQ(1, NotifyDigests(db(), RecordingSend, kT - 30, &before));
  const std::vector<DeliveryItem> lost = Drain(&before);
  ASSERT_EQ(5u, lost.size());
  ForgetTheQueue();

  DeliveryQueue q;
  OutboxOfferCounts counts;
  std::string error;
  ASSERT_EQ(0, OfferQueuedBeforeRestart(db(), kT, &q, &counts, &error)) << error;
  EXPECT_EQ(2, counts.offered);
  EXPECT_EQ(1, counts.too_old);
  EXPECT_EQ(1, counts.no_channel);
  EXPECT_EQ(1, counts.settled);
  // Offered once: a second offer finds nothing of another run.
  DeliveryQueue again;
  ASSERT_EQ(0, OfferQueuedBeforeRestart(db(), kT, &again, &counts, &error)) << error;
  EXPECT_EQ(0, again.Count());
  const std::vector<DeliveryItem> offered = Drain(&q);
  ASSERT_EQ(2u, offered.size());
  EXPECT_EQ(lost[0].subject, offered[0].subject);
  EXPECT_EQ(lost[0].body, offered[0].body);
  EXPECT_EQ(lost[4].body, offered[1].body);  // the digest, with the window it claimed
  EXPECT_EQ(lost[4].nlids, offered[1].nlids);
  for (const DeliveryItem& item : offered) DeliverQueuedItem(db(), item, Sender());
  const auto sent = Recorder::Get().Sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("s1", sent[0].subject);
  EXPECT_EQ("url=http://digest/", sent[1].nconfig);
  const std::string h = std::to_string(hook), g = std::to_string(gone), d = std::to_string(digest);
  EXPECT_EQ((std::vector<std::string>{
                h + "|sent|raised (delivered 100 s later): HTTP 200",
                h + "|failed|repeat: not delivered: queued more than a day before the service started again",
                g + "|failed|raised: not delivered: its channel is no longer enabled", d + "|sent|raised"}),
            LogRows());
  EXPECT_EQ(0, Outbox());
}

TEST_P(OwedNotificationsTest, AChangeWhoseHandOffTheDatabaseRefusedStaysOwedUntilALaterCycleHandsItOn) {
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  AddRule(hook, "info");
  const int64_t did = AddDevice("web", "10.0.0.5");
  const int64_t dpid = AddSensor(did, "error");
  const int64_t aid = AddIncident(did, dpid, "error", kT);
  SensorChangeNotice n;
  n.did = did;
  n.dpid = dpid;
  n.previous = "ok";
  n.next = "error";
  n.address = "10.0.0.5";
  n.code = "ping";
  n.reading = "timed out";
  n.changed_at = kT;
  int64_t hoid = 0;
  ASSERT_EQ(0, RecordSensorChangeHandoff(db(), n, &hoid));
  RefuseLogRowsOf(hook);
  DeliveryQueue q;
  EXPECT_EQ(1, HandOffSensorChanges(db(), {{hoid, n}}, RecordingSend, &q));
  EXPECT_EQ(0, q.Count());
  EXPECT_TRUE(LogRows().empty());
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_notification_handoff"));

  AcceptLogRows();
  SensorChangeNotice old = n;
  old.changed_at = kT - 2 * 86400;
  ASSERT_EQ(0, RecordSensorChangeHandoff(db(), old, &hoid));
  OwedHandoffCounts counts;
  std::string error;
  ASSERT_EQ(0, HandOffOwedSensorChanges(db(), kT + 30, RecordingSend, &q, &counts, &error)) << error;
  EXPECT_EQ(1, counts.handed);
  EXPECT_EQ(1, counts.too_old);
  EXPECT_EQ(0, counts.left);
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_notification_handoff"));
  EXPECT_EQ(std::vector<std::string>{std::to_string(hook) + "|queued|raised"}, LogRows());
  EXPECT_EQ(aid, Count("SELECT aid FROM nrvn_s_notification_log"));
  EXPECT_EQ(kT, Count("SELECT sent_at FROM nrvn_s_notification_log"));  // the change's own time
  const std::vector<DeliveryItem> items = Drain(&q);
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(0u, items[0].subject.rfind("[Norvane] RAISED error", 0)) << items[0].subject;
}

// The owed rows of many changes stored together (on a server many a
// statement, their ids read back) each name their own change: handing them
// on notifies each change once and ends exactly their rows, while a change
// an earlier run left owed for one of the same sensors stays owed until the
// next cycle hands it on.
TEST_P(OwedNotificationsTest, ManyChangesOwedTogetherAreEachHandedOnceAndAnEarlierOwedOneStays) {
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  AddRule(hook, "info");
  const int64_t did = AddDevice("web", "10.0.0.5");
  std::vector<SensorChangeNotice> notices;
  for (int i = 0; i < 130; ++i) {  // batches of 100, 25 and 5
    SensorChangeNotice n;
    n.did = did;
    n.dpid = AddSensor(did, "error");
    AddIncident(did, n.dpid, "error", kT);
    n.previous = "ok";
    n.next = "error";
    n.address = "10.0.0.5";
    n.code = "ping";
    n.reading = "timed out " + std::to_string(i);
    n.changed_at = kT;
    notices.push_back(n);
  }
  SensorChangeNotice earlier = notices[7];
  earlier.changed_at = kT - 60;
  earlier.reading = "the earlier run's";
  int64_t earlierId = 0;
  ASSERT_EQ(0, RecordSensorChangeHandoff(db(), earlier, &earlierId));
  std::vector<const SensorChangeNotice*> list;
  for (const SensorChangeNotice& n : notices) list.push_back(&n);
  std::vector<int64_t> hoids;
  {
    CDBUTransaction tx(db());
    ASSERT_EQ(0, tx.Begin());
    ASSERT_EQ(0, RecordSensorChangeHandoffs(db(), list, &hoids));
    ASSERT_EQ(0, tx.Commit());
  }
  ASSERT_EQ(notices.size(), hoids.size());
  std::vector<std::pair<int64_t, SensorChangeNotice>> owed;
  for (size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(std::vector<std::string>{"timed out " + std::to_string(i)},
              Rows("SELECT reading FROM nrvn_s_notification_handoff WHERE hoid=" + std::to_string(hoids[i])));
    owed.emplace_back(hoids[i], notices[i]);
  }
  DeliveryQueue q;
  EXPECT_EQ(0, HandOffSensorChanges(db(), owed, RecordingSend, &q));
  EXPECT_EQ(130u, Drain(&q).size());
  EXPECT_EQ(std::vector<std::string>{std::to_string(earlierId)},
            Rows("SELECT hoid FROM nrvn_s_notification_handoff"));
  DeliveryQueue next;
  OwedHandoffCounts counts;
  std::string error;
  ASSERT_EQ(0, HandOffOwedSensorChanges(db(), kT + 30, RecordingSend, &next, &counts, &error)) << error;
  EXPECT_EQ(1, counts.handed);
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_notification_handoff"));
}

TEST_P(OwedNotificationsTest, AnEventPassWhoseHandOffFailsStoresNoneOfItAndTheNextPassNotifiesEachOnce) {
  const int64_t first = AddChannel("webhook", "url=http://first/");
  const int64_t second = AddChannel("webhook", "url=http://second/");
  AddRule(first, "info", "", "", 2);
  AddRule(second, "info", "", "", 2);
  AddIncident(0, 0, "error", kT, 1, 1, "app:one");
  AddIncident(0, 0, "warning", kT, 1, 1, "app:two");
  RefuseLogRowsOf(second);
  DeliveryQueue q;
  EXPECT_EQ(0, NotifyEventAlerts(db(), RecordingSend, kT + 10, 20, &q));
  EXPECT_EQ(0, q.Count());
  EXPECT_TRUE(LogRows().empty());
  EXPECT_EQ(2, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE notify_pending = 1"));
  AcceptLogRows();
  EXPECT_EQ(2, NotifyEventAlerts(db(), RecordingSend, kT + 40, 20, &q));
  EXPECT_EQ(4, q.Count());
  EXPECT_EQ(4, Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE nstatus = 'queued' AND ndetail = 'event'"));
  EXPECT_EQ(4, Outbox());
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE notify_pending = 1"));
}

NV_ALERT_DIALECTS(OwedNotificationsTest);

}  // namespace owed_notify_test
