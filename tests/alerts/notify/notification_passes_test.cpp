// The notification passes over real incident, rule and channel rows on
// SQLite and MariaDB, with a recording send function, the delivery queue and
// fixed times: transitions, rule matching, reminders and escalation,
// digests, event alerts with device-down batches and the storm summary.
#include <gtest/gtest.h>

#include <sstream>

#include "alerts/notify/channel_handoff.h"
#include "alerts/notify/delivery_queue.h"
#include "alerts/notify/digest_delivery.h"
#include "alerts/notify/passes/event_alert_pass.h"
#include "alerts/notify/notification_log.h"
#include "alerts/notify/passes/notification_passes.h"
#include "alerts/notify/notification_sender.h"
#include "alerts/notify/passes/state_change_pass.h"
#include "tests/alerts/notify/golden_text.h"
#include "tests/alerts/notify/notify_test_support.h"

using notifytest::RecordingSend;
using notifytest::Recorder;

namespace {

constexpr int64_t kT = 1718270000;

class NotificationPassesTest : public notifytest::NotifyDbTest {
 protected:
  int64_t AddIncident(int64_t did, int64_t dpid, const std::string& severity, const std::string& state,
                      int64_t raisedAt, const std::string& value = "", const std::string& message = "",
                      int pending = 0, int evKind = -1, const std::string& source = "", int64_t clearedAt = 0) {
    CDBUBindList b;
    b.AddInt64(did);
    b.AddInt64(dpid);
    b.AddText(severity.c_str());
    b.AddText(state.c_str());
    b.AddText(value.c_str());
    b.AddText(message.c_str());
    b.AddInt64(raisedAt);
    b.AddInt64(pending);
    b.AddInt64(evKind);
    b.AddText(source.c_str());
    b.AddInt64(clearedAt);
    int64_t aid = 0;
    EXPECT_EQ(1, db()->InsertPrepared("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, "
                                      "raised_at, notify_pending, ev_kind, source_label, cleared_at, last_seen, "
                                      "occurrences) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 1)",
                                      -1, &b, &aid))
        << db()->LastErrorText();
    return aid;
  }
  int64_t AddSensorType(const std::string& code, const std::string& unit) {
    const std::string sql =
        "INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, unit, is_builtin, default_poll_interval) "
        "VALUES ('" + code + "', '" + code + "', 0, 'number', '" + unit + "', 1, 60)";
    int64_t pid = 0;
    EXPECT_GE(db()->Insert(sql.c_str(), -1, &pid), 1) << db()->LastErrorText();
    return pid;
  }
  int64_t AddTypedSensor(int64_t did, int64_t pid) {
    const std::string sql = "INSERT INTO nrvn_s_device_parameter (did, pid, enabled, primary_dpid) VALUES (" +
                            std::to_string(did) + ", " + std::to_string(pid) + ", 1, 0)";
    int64_t dpid = 0;
    EXPECT_GE(db()->Insert(sql.c_str(), -1, &dpid), 1) << db()->LastErrorText();
    return dpid;
  }
  int64_t Pending() {
    return Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE COALESCE(notify_pending,0)=1");
  }
  std::vector<std::string> Details() {
    return Rows("SELECT ncid, nstatus, COALESCE(ndetail,'') FROM nrvn_s_notification_log ORDER BY nlid");
  }
};

TEST_P(NotificationPassesTest, TransitionsRulesAndChannels) {
  const int64_t did = AddDevice("web", "10.0.0.5");
  const int64_t dpid = AddSensor(did, "warning");
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  AddRule(hook, "info");
  AddRule(hook, "warning");  // a second rule on the same channel
  const int64_t active = AddIncident(did, dpid, "warning", "active", kT);
  AddIncident(did, dpid, "error", "cleared", kT - 900, "", "error: timed out\nafter 5 s", 0, -1, "", kT - 100);
  const int64_t lastCleared = AddIncident(did, dpid, "error", "cleared", kT - 800, "", "error: refused", 0, -1, "",
                                          kT - 50);
  struct Case {
    const char* previous;
    const char* status;
    const char* word;
  } cases[] = {
      {"ok", "warning", "raised"}, {"warning", "error", "updated"}, {"error", "ok", "cleared"},
      {"warning", "warning", ""}, {"", "warning", "raised"},        {"suppressed", "warning", "raised"},
      {"warning", "suppressed", ""}, {"suppressed", "ok", ""},
  };
  for (const Case& c : cases) {
    Recorder::Get().Clear();
    Exec("DELETE FROM nrvn_s_notification_log");
    const int n = NotifyAlertChanges(db(), c.previous, did, dpid, c.status, "10.0.0.5", "ping", "12.5", kT,
                                     RecordingSend, nullptr, "ms", "", "");
    EXPECT_EQ(*c.word ? 1 : 0, n) << c.previous << " -> " << c.status;
    EXPECT_EQ(std::string(c.word), SensorTransitionWord(c.previous, c.status));
    if (!*c.word) continue;
    const auto sent = Recorder::Get().Sent();
    ASSERT_EQ(1u, sent.size());
    const int64_t aid = std::string(c.word) == "cleared" ? lastCleared : active;
    EXPECT_EQ(aid, Count("SELECT aid FROM nrvn_s_notification_log"));
    EXPECT_EQ(std::to_string(hook) + "|sent|" + c.word + ": HTTP 200", Details()[0]);
  }
  // A cleared notice is ok now and says what the most recent cleared row
  // was and failed with.
  Recorder::Get().Clear();
  NotifyAlertChanges(db(), "error", did, dpid, "ok", "10.0.0.5", "ping", "", kT, RecordingSend, nullptr, "", "", "");
  EXPECT_EQ("[Norvane] CLEARED ok (was error, collection failed) - 10.0.0.5", Recorder::Get().Sent().at(0).subject);
  const std::string body = Recorder::Get().Sent().at(0).body;
  EXPECT_NE(std::string::npos, body.find("\nSeverity: ok (was error, collection failed)\n")) << body;
  EXPECT_NE(std::string::npos, body.find("\nHad failed with: refused")) << body;
  EXPECT_EQ(std::string::npos, body.find("Failure reason")) << body;
  // No send: nothing at all.
  EXPECT_EQ(0, NotifyAlertChanges(db(), "ok", did, dpid, "warning", "a", "c", "m", kT, nullptr, nullptr, "", "", ""));
}

TEST_P(NotificationPassesTest, DeviceFiltersDisabledChannelsAndAcknowledgedIncidents) {
  const int64_t seven = AddDevice("seven", "10.0.0.7");
  const int64_t eight = AddDevice("eight", "10.0.0.8");
  const int64_t s7 = AddSensor(seven, "ok"), s8 = AddSensor(eight, "ok");
  const int64_t only7 = AddChannel("webhook", "url=http://seven/");
  const int64_t byHost = AddChannel("webhook", "url=http://host/");
  const int64_t off = AddChannel("webhook", "url=http://off/", 0);
  AddRule(only7, "info", "did=" + std::to_string(seven));
  AddRule(byHost, "info", "host=web*");
  AddRule(off, "info");
  AddIncident(seven, s7, "warning", "active", kT);
  AddIncident(eight, s8, "warning", "acknowledged", kT);
  EXPECT_EQ(1, NotifyAlertChanges(db(), "ok", seven, s7, "warning", "10.0.0.7", "c", "m", kT, RecordingSend, nullptr,
                                  "", "", ""));
  EXPECT_EQ(0, NotifyAlertChanges(db(), "warning", eight, s8, "error", "10.0.0.8", "c", "m", kT, RecordingSend,
                                  nullptr, "", "", ""));
  EXPECT_EQ(std::vector<std::string>{std::to_string(only7) + "|sent|raised: HTTP 200"}, Details());
}

TEST_P(NotificationPassesTest, RemindersEveryRepeatIntervalAndOneEscalationWithTheFourthNotice) {
  const int64_t did = AddDevice("db", "10.0.0.9");
  const int64_t dpid = AddTypedSensor(did, AddSensorType("cpu_load", "%"));
  const int64_t mail = AddChannel("email", "to=a@b;smtp_host=h");
  const int64_t pager = AddChannel("exec", "path=/bin/true");
  AddRule(mail, "warning", "", "", 3, 5, 3, pager);
  const int64_t aid = AddIncident(did, dpid, "error", "active", kT, "97.5", "error: agent not answering");
  ASSERT_EQ(1, NotificationLogInsert(db(), "sent", aid, mail, kT, "raised: HTTP 200"));
  DeliveryQueue q;
  struct Step {
    int64_t at;
    int handed;
  } steps[] = {{kT + 299, 0}, {kT + 300, 1}, {kT + 599, 0}, {kT + 600, 1}, {kT + 900, 2}, {kT + 1200, 1}};
  for (const Step& s : steps)
    EXPECT_EQ(s.handed, NotifyRepeatsAndEscalations(db(), RecordingSend, s.at, &q)) << s.at - kT;
  // Told three times (raise, two reminders): the fourth notice escalates, once.
  const std::string m = std::to_string(mail) + "|queued|repeat";
  EXPECT_EQ((std::vector<std::string>{std::to_string(mail) + "|sent|raised: HTTP 200", m, m, m,
                                      std::to_string(pager) + "|queued|escalated", m}),
            Details());
  ASSERT_EQ(5, q.Count());
  std::vector<DeliveryItem> items;
  q.Stop();
  DeliveryItem unused;
  q.WaitPop(&unused, &items);
  {
    notifytest::UtcScope utc;
    notifytest::ExpectGolden("reminder.txt", items[0].subject + "\n\n" + items[0].body);
    notifytest::ExpectGolden("escalation.txt", items[3].subject + "\n\n" + items[3].body);
  }
  EXPECT_EQ("[Norvane] ESCALATION: error (collection failed) cpu_load on 10.0.0.9", items[3].subject);
  // Acknowledged, held or in maintenance: nothing more.
  Exec("UPDATE nrvn_s_alert SET state='acknowledged'");
  EXPECT_EQ(0, NotifyRepeatsAndEscalations(db(), RecordingSend, kT + 5000, nullptr));
  Exec("UPDATE nrvn_s_alert SET state='active', held_at=" + std::to_string(kT));
  EXPECT_EQ(0, NotifyRepeatsAndEscalations(db(), RecordingSend, kT + 5000, nullptr));
  Exec("UPDATE nrvn_s_alert SET held_at=NULL");
  Exec("INSERT INTO nrvn_s_maint_window (mname, did, starts_at, ends_at, created_at, created_by) VALUES ('w', " +
       std::to_string(did) + ", " + std::to_string(kT) + ", " + std::to_string(kT + 99999) + ", 0, 0)");
  EXPECT_EQ(0, NotifyRepeatsAndEscalations(db(), RecordingSend, kT + 5000, nullptr));
  Exec("DELETE FROM nrvn_s_maint_window");
  EXPECT_EQ(1, NotifyRepeatsAndEscalations(db(), RecordingSend, kT + 5000, nullptr));
}

// A notice handed off earlier in the pass counts for the incident's later
// rules: the same channel on a second rule, and the escalation channel on a
// rule of its own, are not reminded again in the same pass.
TEST_P(NotificationPassesTest, RemindersOfOnePassSeeTheNoticesItHandedOffBefore) {
  const int64_t did = AddDevice("db", "10.0.0.9");
  const int64_t mail = AddChannel("email", "to=a@b;smtp_host=h");
  const int64_t pager = AddChannel("exec", "path=/bin/true");
  AddRule(mail, "warning", "", "", 3, 5, 1, pager);
  AddRule(pager, "warning", "", "", 3, 5);
  AddRule(mail, "warning", "", "", 3, 5);
  const int64_t a = AddIncident(did, AddSensor(did, "error"), "error", "active", kT, "1");
  const int64_t b = AddIncident(did, AddSensor(did, "error"), "error", "active", kT, "2");
  const int64_t acked = AddIncident(did, AddSensor(did, "error"), "error", "acknowledged", kT, "3");
  ASSERT_EQ(1, NotificationLogInsert(db(), "sent", a, mail, kT, "raised"));
  ASSERT_EQ(1, NotificationLogInsert(db(), "sent", acked, mail, kT, "raised"));
  DeliveryQueue q;
  EXPECT_EQ(4, NotifyRepeatsAndEscalations(db(), RecordingSend, kT + 300, &q));
  const std::string m = std::to_string(mail), p = std::to_string(pager);
  EXPECT_EQ((std::vector<std::string>{m + "|" + std::to_string(a) + "|repeat", p + "|" + std::to_string(a) + "|escalated",
                                      m + "|" + std::to_string(b) + "|repeat", p + "|" + std::to_string(b) + "|repeat"}),
            Rows("SELECT ncid, aid, ndetail FROM nrvn_s_notification_log WHERE sent_at=" + std::to_string(kT + 300) +
                 " ORDER BY nlid"));
  // The next pass within the interval finds every pair told.
  EXPECT_EQ(0, NotifyRepeatsAndEscalations(db(), RecordingSend, kT + 599, &q));
}

// An event incident keeps its key where a reading goes: its reminder names it
// in words and says what happened as the console does, never the key, and
// its time is the console's.
TEST_P(NotificationPassesTest, AnEventIncidentsReminderReadsAsTheConsole) {
  const int64_t did = AddDevice("gw", "10.0.0.4");
  const int64_t mail = AddChannel("email", "to=a@b;smtp_host=h");
  AddRule(mail, "info", "", "", 2, 5);
  const int64_t aid = AddIncident(did, 0, "error", "active", kT, "norvane:monitor.online",
                                  "monitoring host network restored (from 1718269700 to 1718270000, unix)", 0, 4);
  ASSERT_EQ(1, NotificationLogInsert(db(), "sent", aid, mail, kT, "event"));
  DeliveryQueue q;
  ASSERT_EQ(1, NotifyRepeatsAndEscalations(db(), RecordingSend, kT + 300, &q));
  q.Stop();
  std::vector<DeliveryItem> items;
  DeliveryItem unused;
  q.WaitPop(&unused, &items);
  ASSERT_EQ(1u, items.size());
  notifytest::UtcScope utc;
  EXPECT_EQ("[Norvane] still active: error monitoring host network back on 10.0.0.4", items[0].subject);
  EXPECT_NE(std::string::npos, items[0].body.find("\nParameter: monitoring host network back\n")) << items[0].body;
  EXPECT_NE(std::string::npos, items[0].body.find("\nAlert:     monitoring host network restored (from 13 Jun "
                                                  "09:08 to 13 Jun 09:13)\nRaised:    13 Jun 09:13\n"))
      << items[0].body;
  EXPECT_EQ(std::string::npos, items[0].body.find("norvane:")) << items[0].body;
  EXPECT_EQ(std::string::npos, items[0].body.find("unix")) << items[0].body;
}

// An event's application and message id are its sender's: CR LF and a fake
// header in them give one-line subjects and no line of their own in the
// reminder, the escalation and the digest entry.
TEST_P(NotificationPassesTest, AnEventsMessageIdCannotBreakReminderEscalationOrDigestLines) {
  const std::string forged = "sshd:auth\r\nBcc: victim@example.test\r\nX-Forged: 1";
  const int64_t mail = AddChannel("email", "to=a@b;smtp_host=h");
  const int64_t pager = AddChannel("exec", "path=/bin/true");
  const int64_t digest = AddChannel("email", "to=d@b;smtp_host=h", 1, 15);
  AddRule(mail, "info", "", "", 2, 5, 1, pager);
  const int64_t aid = AddIncident(0, 0, "error", "active", kT, forged, "", 0, 1, "gw01");
  ASSERT_EQ(1, NotificationLogInsert(db(), "sent", aid, mail, kT, "event"));
  DeliveryQueue q;
  EXPECT_EQ(2, NotifyRepeatsAndEscalations(db(), RecordingSend, kT + 300, &q));
  ASSERT_EQ(1, QueueChannelNotification(db(), "s", aid, digest, kT, "b", "event", RecordingSend, &q));
  EXPECT_EQ(1, NotifyDigests(db(), RecordingSend, kT + 900, &q));
  q.Stop();
  std::vector<DeliveryItem> items;
  DeliveryItem unused;
  q.WaitPop(&unused, &items);
  ASSERT_EQ(3u, items.size());
  const char* const what[] = {"reminder", "escalation", "digest"};
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(what[i]);
    EXPECT_EQ(std::string::npos, items[i].subject.find_first_of("\r\n")) << items[i].subject;
    EXPECT_EQ(std::string::npos, items[i].body.find('\r'));
    std::istringstream lines(items[i].body);
    std::string line;
    bool carried = false;
    while (std::getline(lines, line)) {
      EXPECT_NE(0u, line.rfind("Bcc:", 0)) << line;
      EXPECT_NE(0u, line.rfind("X-Forged:", 0)) << line;
      carried |= line.find("sshd:auth  Bcc: victim@example.test  X-Forged: 1") != std::string::npos;
    }
    EXPECT_TRUE(carried) << items[i].body;
  }
  EXPECT_NE(std::string::npos, items[0].subject.find("sshd:auth  Bcc: victim@example.test  X-Forged: 1"));
}

TEST_P(NotificationPassesTest, DigestsCollectTheirWindowOnceTheOldestEntryWaitedTheInterval) {
  const int64_t did = AddDevice("sw", "10.0.1.1");
  const int64_t dpid = AddTypedSensor(did, AddSensorType("if_errors", "count"));
  const int64_t digest = AddChannel("email", "to=a@b;smtp_host=h", 1, 15);
  AddRule(digest, "info");
  const int64_t a1 = AddIncident(did, dpid, "warning", "active", kT, "12");
  const int64_t a2 = AddIncident(0, 0, "error", "active", kT + 600, "sshd:auth", "", 0, 1, "gw01");
  DeliveryQueue q;
  ASSERT_EQ(1, QueueChannelNotification(db(), "s", a1, digest, kT, "b", "raised", RecordingSend, &q));
  ASSERT_EQ(1, QueueChannelNotification(db(), "s", a2, digest, kT + 600, "b", "", RecordingSend, &q));
  EXPECT_EQ(0, NotifyDigests(db(), RecordingSend, kT + 899, &q));
  EXPECT_EQ(1, NotifyDigests(db(), RecordingSend, kT + 900, &q));
  EXPECT_EQ(0, NotifyDigests(db(), RecordingSend, kT + 5000, &q));  // claimed once
  ASSERT_EQ(1, q.Count());
  EXPECT_EQ(2, Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE nstatus='sent'"));
  q.Stop();
  std::vector<DeliveryItem> items;
  DeliveryItem unused;
  q.WaitPop(&unused, &items);
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(DeliveryItem::kDigest, items[0].kind);
  EXPECT_EQ("[Norvane] digest: 2 notifications", items[0].subject);
  EXPECT_EQ(2u, items[0].nlids.size());
  notifytest::ExpectGolden("digest.txt", items[0].subject + "\n\n" + items[0].body);
}

TEST_P(NotificationPassesTest, AFullQueueFailsTheDigestAndAFailedDeliveryTriesTheFallbackOnce) {
  const int64_t did = AddDevice("sw", "10.0.1.1");
  const int64_t dpid = AddSensor(did, "warning");
  const int64_t mail = AddChannel("email", "to=a@b;smtp_host=h");
  const int64_t digest = AddChannel("webhook", "url=http://x/;fail=1", 1, 15, mail);
  const int64_t aid = AddIncident(did, dpid, "warning", "active", kT);
  ASSERT_EQ(1, NotificationLogInsert(db(), "queued", aid, digest, kT, "raised"));
  ASSERT_EQ(1, NotificationLogInsert(db(), "queued", aid, digest, kT + 10, "repeat"));
  DeliveryQueue full;
  DeliveryItem filler;
  for (int i = 0; i < DeliveryQueue::kCapacity; ++i) full.Push(filler);
  EXPECT_EQ(0, NotifyDigests(db(), RecordingSend, kT + 900, &full));
  EXPECT_EQ((std::vector<std::string>{std::to_string(digest) + "|failed|raised",
                                      std::to_string(digest) + "|failed|repeat",
                                      std::to_string(digest) + "|failed|digest: delivery queue full (1000 pending)"}),
            Details());
  // Without a queue the delivery runs at once; it fails, the fallback gets it once.
  Exec("DELETE FROM nrvn_s_notification_log");
  ASSERT_EQ(1, NotificationLogInsert(db(), "queued", aid, digest, kT, "raised"));
  EXPECT_EQ(0, NotifyDigests(db(), RecordingSend, kT + 900, nullptr));
  EXPECT_EQ((std::vector<std::string>{std::to_string(digest) + "|failed|raised",
                                      std::to_string(mail) + "|sent|fallback-digest"}),
            Details());
  const auto sent = Recorder::Get().Sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("[fallback] [Norvane] digest: 1 notification", sent[1].subject);
  // The sender's delivery of a queued digest does the same.
  Recorder::Get().Clear();
  Exec("DELETE FROM nrvn_s_notification_log");
  int64_t e1 = 0;
  ASSERT_EQ(1, NotificationLogInsert(db(), "sent", aid, digest, kT, "raised", &e1));
  EXPECT_EQ(-1, DeliverDigest(db(), "webhook", aid, digest, kT, "url=http://x/;fail=1", "d", "b", {e1}, mail,
                              RecordingSend));
  EXPECT_EQ((std::vector<std::string>{std::to_string(digest) + "|failed|raised",
                                      std::to_string(mail) + "|sent|fallback-digest"}),
            Details());
}

TEST_P(NotificationPassesTest, EventAlertsUpToTheCapThenOneStormSummaryAndAllFlagsCleared) {
  const int64_t hook = AddChannel("webhook", "url=http://x/");
  AddRule(hook, "info", "", "", 2);
  for (int i = 0; i < 25; ++i)
    AddIncident(0, 0, i < 3 ? "critical" : "warning", "active", kT + i, "app" + std::to_string(i % 2) + ":msg",
                "message " + std::to_string(i), 1, 1, i % 2 ? "gw01" : "");
  DeliveryQueue q;
  EXPECT_EQ(25, NotifyEventAlerts(db(), RecordingSend, kT + 100, 20, &q));
  EXPECT_EQ(0, Pending());
  EXPECT_EQ(20, Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE ndetail='event'"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE ndetail='event-storm'"));
  q.Stop();
  std::vector<DeliveryItem> items;
  DeliveryItem unused;
  q.WaitPop(&unused, &items);
  ASSERT_EQ(21u, items.size());
  EXPECT_NE(std::string::npos, items[0].subject.find("[Norvane] SYSLOG critical"));
  notifytest::ExpectGolden("event_storm.txt", items[20].subject + "\n\n" + items[20].body);
  // A cap of 0 means 20.
  for (int i = 0; i < 21; ++i) AddIncident(0, 0, "info", "active", kT, "a:b", "", 1, 1);
  Exec("DELETE FROM nrvn_s_notification_log");
  EXPECT_EQ(21, NotifyEventAlerts(db(), RecordingSend, kT + 100, 0, nullptr));
  EXPECT_EQ(20, Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE ndetail='event: HTTP 200'"));
}

TEST_P(NotificationPassesTest, DeviceDownEventsOnOneRuleGoAsOneBatch) {
  const int64_t batch = AddChannel("webhook", "url=http://batch/");
  const int64_t lone = AddChannel("webhook", "url=http://lone/");
  AddRule(batch, "warning", "", "", 2);
  std::vector<int64_t> dids, aids;
  for (int i = 0; i < 3; ++i) {
    dids.push_back(AddDevice("d" + std::to_string(i), "10.2.0." + std::to_string(i + 1)));
    aids.push_back(AddIncident(dids.back(), 0, "error", "active", kT + i, "norvane:device.down", "down", 1, 4));
  }
  AddRule(lone, "warning", "did=" + std::to_string(dids[0]), "", 2);
  EXPECT_EQ(3, NotifyEventAlerts(db(), RecordingSend, kT + 10, 20, nullptr));
  EXPECT_EQ(0, Pending());
  const auto sent = Recorder::Get().Sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("[Norvane] STATE error - 3 devices down", sent[0].subject);
  EXPECT_EQ("url=http://lone/", sent[1].nconfig);  // the device alone on its own channel
  // The batch carries the aid of its first row: worst, then most recently seen.
  EXPECT_EQ(aids[2], Count("SELECT aid FROM nrvn_s_notification_log WHERE ndetail LIKE 'device-down-batch%'"));
  // A window over every device: flags cleared, nothing sent, no batch.
  Recorder::Get().Clear();
  Exec("UPDATE nrvn_s_alert SET notify_pending=1");
  Exec("INSERT INTO nrvn_s_maint_window (mname, did, starts_at, ends_at, created_at, created_by) VALUES ('all', 0, " +
       std::to_string(kT) + ", " + std::to_string(kT + 9999) + ", 0, 0)");
  EXPECT_EQ(3, NotifyEventAlerts(db(), RecordingSend, kT + 20, 20, nullptr));
  EXPECT_EQ(0, Pending());
  EXPECT_TRUE(Recorder::Get().Sent().empty());
}

NV_ALERT_DIALECTS(NotificationPassesTest);

}  // namespace
