// The channel hand-off, the delivery queue and the sender thread over real
// channel rows on SQLite and MariaDB, with a recording send function and
// fixed clocks: log rows from "queued" to "sent"/"failed", fallbacks, the
// queue's bound and what the stop does with waiting items.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "alerts/notify/channel_handoff.h"
#include "alerts/notify/delivery_queue.h"
#include "alerts/notify/notification_log.h"
#include "alerts/notify/notification_sender.h"
#include "tests/alerts/notify/notify_test_support.h"

using notifytest::RecordingSend;
using notifytest::Recorder;

namespace {

std::atomic<int64_t> g_now{1700000000};
int64_t FixedNow() { return g_now.load(); }
std::atomic<uint64_t> g_steady{0};
// Each reading moves the stop budget's clock on by 900 ms.
uint64_t SlowSteady() { return g_steady.fetch_add(900); }

NotifySenderOptions TestOptions() {
  NotifySenderOptions o;
  o.send = RecordingSend;
  o.now = FixedNow;
  return o;
}

class DeliveryQueueTest : public notifytest::NotifyDbTest {
 protected:
  // Runs the sender over what is queued, then stops it and waits for it.
  void RunSenderUntilDrained(DeliveryQueue* q, const NotifySenderOptions& o) {
    std::thread sender([&] { RunNotificationSender(q, db(), o); });
    // Bounded by the events, with an outer limit a loaded machine never reaches.
    for (int i = 0; i < 24000 && q->Count() > 0; ++i) usleep(5000);
    // The last popped item may still be in delivery: wait for its row.
    for (int i = 0; i < 24000 && Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE nstatus='queued'") > 0;
         ++i)
      usleep(5000);
    q->Stop();
    sender.join();
  }
};

TEST_P(DeliveryQueueTest, EachChannelIsReachedThroughTheSenderAndItsRowGoesFromQueuedToSent) {
  const int64_t hook = AddChannel("webhook", "url=http://127.0.0.1:1/a");
  const int64_t mail = AddChannel("email", "to=a@b;smtp_host=h");
  const int64_t off = AddChannel("exec", "path=/bin/true", 0);
  DeliveryQueue q;
  g_now = 1700000000;
  EXPECT_EQ(1, QueueChannelNotification(db(), "[Norvane] RAISED error - h", 7, hook, g_now, "b1", "raised",
                                        RecordingSend, &q));
  EXPECT_EQ(1, QueueChannelNotification(db(), "s2", 7, mail, g_now, "b2", "repeat", RecordingSend, &q));
  EXPECT_EQ(0, QueueChannelNotification(db(), "s3", 7, off, g_now, "b3", "raised", RecordingSend, &q));
  EXPECT_EQ(2, q.Count());
  EXPECT_EQ((std::vector<std::string>{std::to_string(hook) + "|queued|raised", std::to_string(mail) + "|queued|repeat"}),
            LogRows());
  EXPECT_TRUE(Recorder::Get().Sent().empty());  // nothing is delivered on the passing thread
  g_now = 1700000005;                            // delivered five seconds later
  RunSenderUntilDrained(&q, TestOptions());
  EXPECT_EQ((std::vector<std::string>{std::to_string(hook) + "|sent|raised (delivered 5 s later): HTTP 200",
                                      std::to_string(mail) + "|sent|repeat (delivered 5 s later): HTTP 200"}),
            LogRows());
  const auto sent = Recorder::Get().Sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("webhook", sent[0].ntype);
  EXPECT_EQ("[Norvane] RAISED error - h", sent[0].subject);
  EXPECT_EQ("b2", sent[1].body);
  EXPECT_EQ(7, Count("SELECT MIN(aid) FROM nrvn_s_notification_log"));
  EXPECT_EQ(1700000000, Count("SELECT MAX(sent_at) FROM nrvn_s_notification_log"));
}

TEST_P(DeliveryQueueTest, DelaySuffixOnlyBetweenOneSecondAndADay) {
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  struct Case {
    int64_t late;
    const char* detail;
  } cases[] = {{0, "raised: HTTP 200"}, {30, "raised (delivered 30 s later): HTTP 200"},
               {86399, "raised (delivered 86399 s later): HTTP 200"}, {86400, "raised: HTTP 200"}};
  for (const Case& c : cases) {
    Exec("DELETE FROM nrvn_s_notification_log");
    DeliveryQueue q;
    ASSERT_EQ(1, QueueChannelNotification(db(), "s", 1, hook, 1700000000, "b", "raised", RecordingSend, &q));
    g_now = 1700000000 + c.late;
    RunSenderUntilDrained(&q, TestOptions());
    EXPECT_EQ(std::vector<std::string>{std::to_string(hook) + "|sent|" + c.detail}, LogRows()) << c.late;
  }
}

TEST_P(DeliveryQueueTest, AFailedDeliveryTriesItsFallbackOnceWithAMarkedSubject) {
  const int64_t mail = AddChannel("email", "to=a@b;smtp_host=h");
  const int64_t hook = AddChannel("webhook", "url=http://x/;fail=1", 1, 0, mail);
  const int64_t self = AddChannel("webhook", "url=http://y/;fail=1");
  Exec("UPDATE nrvn_s_notification_channel SET fallback_ncid=" + std::to_string(self) +
       " WHERE ncid=" + std::to_string(self));
  const int64_t offTarget = AddChannel("email", "to=c@d;smtp_host=h", 0);
  const int64_t toOff = AddChannel("webhook", "url=http://z/;fail=1", 1, 0, offTarget);
  const int64_t toGone = AddChannel("webhook", "url=http://w/;fail=1", 1, 0, 9999);
  DeliveryQueue q;
  g_now = 1700000000;
  for (int64_t ncid : {hook, self, toOff, toGone})
    ASSERT_EQ(1, QueueChannelNotification(db(), "subj", 3, ncid, g_now, "body", "raised", RecordingSend, &q));
  RunSenderUntilDrained(&q, TestOptions());
  EXPECT_EQ((std::vector<std::string>{
                std::to_string(hook) + "|failed|raised: refused by test",
                std::to_string(self) + "|failed|raised: refused by test",
                std::to_string(toOff) + "|failed|raised: refused by test",
                std::to_string(toGone) + "|failed|raised: refused by test",
                std::to_string(mail) + "|sent|fallback",
            }),
            Rows("SELECT ncid, nstatus, COALESCE(ndetail,'') FROM nrvn_s_notification_log ORDER BY "
                 "CASE WHEN ndetail='fallback' THEN 1 ELSE 0 END, nlid"));
  const auto sent = Recorder::Get().Sent();
  ASSERT_EQ(5u, sent.size());
  EXPECT_EQ("email", sent[1].ntype);
  EXPECT_EQ("[fallback] subj", sent[1].subject);
}

TEST_P(DeliveryQueueTest, DigestChannelsOnlyGetAQueuedRowAndNoQueueDeliversAtOnce) {
  const int64_t digest = AddChannel("email", "to=a@b;smtp_host=h", 1, 5);
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  DeliveryQueue q;
  EXPECT_EQ(1, QueueChannelNotification(db(), "s", 4, digest, 1700000000, "b", "raised", RecordingSend, &q));
  EXPECT_EQ(0, q.Count());
  EXPECT_EQ(1, QueueChannelNotification(db(), "s", 4, hook, 1700000000, "b", "cleared", RecordingSend, nullptr));
  EXPECT_EQ((std::vector<std::string>{std::to_string(digest) + "|queued|raised",
                                      std::to_string(hook) + "|sent|cleared: HTTP 200"}),
            LogRows());
  EXPECT_EQ(1u, Recorder::Get().Sent().size());
}

TEST_P(DeliveryQueueTest, AFullQueueRefusesThe1001stItemAndItsRowSaysWhy) {
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  DeliveryQueue q;
  DeliveryItem filler;
  filler.kind = DeliveryItem::kAlert;
  for (int i = 0; i < DeliveryQueue::kCapacity; ++i) ASSERT_EQ(0, q.Push(filler));
  EXPECT_EQ(-1, q.Push(filler));
  EXPECT_EQ(1, QueueChannelNotification(db(), "s", 5, hook, 1700000000, "b", "raised", RecordingSend, &q));
  EXPECT_EQ(std::vector<std::string>{std::to_string(hook) + "|failed|raised: delivery queue full (1000 pending)"},
            LogRows());
  q.Stop();
  EXPECT_EQ(-2, q.Push(filler));
  EXPECT_EQ(1, QueueChannelNotification(db(), "s", 5, hook, 1700000000, "b", "event", RecordingSend, &q));
  EXPECT_EQ(std::to_string(hook) + "|failed|event: not delivered: service stopping", LogRows().back());
}

TEST_P(DeliveryQueueTest, AChannelReadThatFailsAnswersMinusOneWithoutARow) {
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  Exec("DROP TABLE nrvn_s_notification_channel");
  DeliveryQueue q;
  EXPECT_EQ(-1, QueueChannelNotification(db(), "s", 5, hook, 1700000000, "b", "raised", RecordingSend, &q));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_notification_log"));
  EXPECT_EQ(0, q.Count());
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db()));
}

TEST_P(DeliveryQueueTest, ItemsWaitingAtStopAreAccountedForAndTheSenderEnds) {
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  DeliveryQueue q;
  ASSERT_EQ(1, QueueChannelNotification(db(), "s", 6, hook, 1700000000, "b", "raised", RecordingSend, &q));
  int64_t e1 = 0, e2 = 0;
  ASSERT_EQ(1, NotificationLogInsert(db(), "sent", 6, hook, 1700000000, "digest", &e1));
  ASSERT_EQ(1, NotificationLogInsert(db(), "sent", 6, hook, 1700000000, "digest", &e2));
  DeliveryItem digest;
  digest.kind = DeliveryItem::kDigest;
  digest.nlids = {e1, e2};
  DeliveryItem report;
  report.kind = DeliveryItem::kReport;
  ASSERT_EQ(0, q.Push(digest));
  ASSERT_EQ(0, q.Push(report));
  q.Stop();  // before the sender starts: all three are still waiting
  notifytest::LogCapture log;
  RunNotificationSender(&q, db(), TestOptions());
  EXPECT_TRUE(Recorder::Get().Sent().empty());
  EXPECT_EQ((std::vector<std::string>{std::to_string(hook) + "|failed|raised: not delivered: service stopping",
                                      std::to_string(hook) + "|queued|digest", std::to_string(hook) + "|queued|digest"}),
            LogRows());
  EXPECT_EQ(1, log.Count("[notify] service stopping: 3 queued notification(s) not delivered (1 recorded, 1 digest "
                         "window(s) returned to the queue, 1 report(s) already claimed, 0 past the 2 s budget)"))
      << log.Text();
}

TEST_P(DeliveryQueueTest, TheStopAccountEndsAtItsBudget) {
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  std::vector<DeliveryItem> left(3);
  for (DeliveryItem& i : left) {
    i.kind = DeliveryItem::kAlert;
    i.ncid = hook;
    i.detail = "raised";
  }
  NotifySenderOptions o = TestOptions();
  g_steady = 0;
  o.steadyMs = SlowSteady;  // 0, 900, 1800, 2700: two items fit the budget
  notifytest::LogCapture log;
  AccountUndelivered(db(), left, o);
  EXPECT_EQ(2, Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE nstatus='failed'"));
  EXPECT_EQ(1, log.Count("(2 recorded, 0 digest window(s) returned to the queue, 0 report(s) already claimed, 1 past "
                         "the 2 s budget)"))
      << log.Text();
}

TEST_P(DeliveryQueueTest, StatusOfManyRowsIsSetInStatementsOf500) {
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  std::vector<int64_t> ids;
  ASSERT_GE(db()->Update("BEGIN", -1), 0);
  for (int i = 0; i < 1200; ++i) {
    int64_t id = 0;
    ASSERT_EQ(1, NotificationLogInsert(db(), "queued", 1, hook, 1700000000, "digest", &id));
    ids.push_back(id);
  }
  ASSERT_GE(db()->Update("COMMIT", -1), 0);
  EXPECT_EQ(0, NotificationLogSetStatus(db(), ids, "sent", true));
  EXPECT_EQ(1200, Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE nstatus='sent'"));
  std::vector<int64_t> few(ids.begin(), ids.begin() + 500);
  EXPECT_EQ(0, NotificationLogSetStatus(db(), few, "failed", false));
  EXPECT_EQ(500, Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE nstatus='failed'"));
  EXPECT_EQ(0, NotificationLogSetStatus(db(), {}, "failed", false));
  EXPECT_EQ(-1, NotificationLogUpdate(db(), "sent", 0, "x", false));
}

std::atomic<int64_t> g_warnNow{1000};
int64_t WarnNow() { return g_warnNow.load(); }

TEST(NotificationLogWarning, TwoFailingWritesWithinAMinuteGiveOneLine) {
  SetNotificationLogWarnClockForTest(WarnNow);
  notifytest::LogCapture log;
  WarnNotificationLogWrite("a delivery outcome", 1, 2);
  g_warnNow = 1059;
  WarnNotificationLogWrite("a fallback outcome", 1, 3);
  g_warnNow = 1060;
  WarnNotificationLogWrite("a refused enqueue", 4, 5);
  EXPECT_EQ(1, log.Count("[db] notification log: a delivery outcome (alert 1, channel 2) could not be written"));
  EXPECT_EQ(0, log.Count("a fallback outcome"));
  EXPECT_EQ(1, log.Count("[db] notification log: a refused enqueue (alert 4, channel 5) could not be written"));
  SetNotificationLogWarnClockForTest(nullptr);
}

NV_ALERT_DIALECTS(DeliveryQueueTest);

}  // namespace
