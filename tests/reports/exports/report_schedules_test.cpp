// Report schedules: the due-time table and ticks across both daylight-saving
// changes (Europe/Berlin), then the tick, the queue and delivery on SQLite
// and MariaDB with a recording sender: claims, queue refusals, disabled
// channels, the delivery rows and two runners on one MariaDB.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alerts/notify/delivery_queue.h"
#include "history/coverage/watch_coverage_cache.h"
#include "reports/schedules/held_report_runs.h"
#include "reports/schedules/report_schedules.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/peers/smtp_sink.h"
#include "tests/reports/helpers/report_db_fixture.h"

namespace {

void UseZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

// Local wall time in the current zone.
int64_t Local(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

struct tm LocalOf(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  return tm;
}

TEST(ScheduleDueAt, Table) {
  UseZone("Europe/Berlin");
  struct Case {
    const char* name;
    const char* period;
    int hour, dow, dom;
    int64_t now, due;
  };
  // 2026-01-12 is a Monday
  const std::vector<Case> cases = {
      {"daily 07:59", "daily", 8, 0, 1, Local(2026, 1, 15, 7, 59), Local(2026, 1, 14, 8)},
      {"daily 08:00 exactly", "daily", 8, 0, 1, Local(2026, 1, 15, 8), Local(2026, 1, 15, 8)},
      {"weekly Monday before the hour", "weekly", 8, 1, 1, Local(2026, 1, 12, 7), Local(2026, 1, 5, 8)},
      {"weekly Monday after the hour", "weekly", 8, 1, 1, Local(2026, 1, 12, 9), Local(2026, 1, 12, 8)},
      {"weekly Sunday from a Wednesday", "weekly", 6, 0, 1, Local(2026, 1, 14, 12), Local(2026, 1, 11, 6)},
      {"monthly dom 31 is 28", "monthly", 8, 0, 31, Local(2026, 1, 30, 12), Local(2026, 1, 28, 8)},
      {"monthly 28 on 3 March", "monthly", 8, 0, 28, Local(2026, 3, 3, 12), Local(2026, 2, 28, 8)},
      {"monthly in January before the day", "monthly", 8, 0, 5, Local(2026, 1, 2, 12), Local(2025, 12, 5, 8)},
      {"monthly dom 0 is 1", "monthly", 0, 0, 0, Local(2026, 1, 2, 12), Local(2026, 1, 1, 0)},
      {"daily the day after spring forward", "daily", 8, 0, 1, Local(2026, 3, 29, 7), Local(2026, 3, 28, 8)},
      {"daily the day after autumn back", "daily", 8, 0, 1, Local(2026, 10, 25, 7), Local(2026, 10, 24, 8)},
      {"weekly across spring forward", "weekly", 8, 6, 1, Local(2026, 4, 3, 12), Local(2026, 3, 28, 8)},
      {"at_hour 24", "daily", 24, 0, 1, Local(2026, 1, 15, 12), 0},
      {"at_hour -1", "daily", -1, 0, 1, Local(2026, 1, 15, 12), 0},
      {"weekly dow 7", "weekly", 8, 7, 1, Local(2026, 1, 15, 12), 0},
      {"hourly", "hourly", 8, 0, 1, Local(2026, 1, 15, 12), 0},
      {"no period", "", 8, 0, 1, Local(2026, 1, 15, 12), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.due, ScheduleDueAt(c.period, c.hour, c.dow, c.dom, c.now)) << c.name;
  }
  UseZone("UTC");
}

// Ticks every 10 minutes across a change: every claimed instant is 08:00
// local on a day of its own, and each day of the span is claimed once.
TEST(ScheduleDueAt, TicksAcrossBothChangesClaimEachDayOnce) {
  UseZone("Europe/Berlin");
  for (const int month : {3, 10}) {
    const int day0 = month == 3 ? 26 : 22;
    int64_t lastSent = 0;
    std::vector<int64_t> claimed;
    for (int64_t now = Local(2026, month, day0, 9); now < Local(2026, month, day0 + 6, 9); now += 600) {
      const int64_t due = ScheduleDueAt("daily", 8, 0, 1, now);
      if (due > lastSent) {
        lastSent = due;
        claimed.push_back(due);
      }
    }
    ASSERT_EQ(7u, claimed.size()) << month;  // the first tick claims the day it starts on
    std::set<int> days;
    for (const int64_t t : claimed) {
      const struct tm tm = LocalOf(t);
      EXPECT_EQ(8, tm.tm_hour) << month;
      EXPECT_EQ(0, tm.tm_min);
      days.insert(tm.tm_mday);
    }
    EXPECT_EQ(7u, days.size()) << month;
  }
  UseZone("UTC");
}

// The recording sender of the tests.
std::mutex gSentMutex;
std::vector<std::string> gSent;
std::atomic<int> gSendResult{0};

int RecordSend(const std::string& ntype, const std::string& nconfig, const std::string& subject,
               const std::string& body, std::string* text) {
  std::lock_guard<std::mutex> lock(gSentMutex);
  gSent.push_back(ntype + "|" + nconfig + "|" + subject + "|" + body.substr(0, body.find('\n')));
  *text = gSendResult.load() == 0 ? "delivered to the test" : "refused by the test";
  return gSendResult.load();
}

std::string Quoted(std::string text) {
  for (size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2)) text.insert(at, 1, '\'');
  return text;
}

class ScheduleDbTest : public reporttest::ReportDbTest {
 protected:
  void SetUp() override {
    UseZone("UTC");
    OpenDatabase("schedules");
    if (HasFatalFailure() || IsSkipped()) return;
    {
      std::lock_guard<std::mutex> lock(gSentMutex);
      gSent.clear();
    }
    gSendResult = 0;
    Exec("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, nconfig, enabled) VALUES "
         "(1, 'webhook', 'hook', 'url=http://127.0.0.1:9/hook', 1)");
    Exec("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, nconfig, enabled) VALUES "
         "(2, 'email', 'off', 'to=x@example.test', 0)");
  }
  int64_t Schedule(const std::string& name, const std::string& period, int hour, int64_t ncid, int enabled = 1,
                   const std::string& type = "availability") {
    Exec("INSERT INTO nrvn_s_report_schedule (rname, rtype, period, at_hour, dow, dom, did, ncid, enabled, "
         "last_sent_at) VALUES ('" + Quoted(name) + "', '" + type + "', '" + period + "', " + std::to_string(hour) +
         ", 1, 1, 0, " + std::to_string(ncid) + ", " + std::to_string(enabled) + ", 0)");
    int64_t id = 0;
    CDBU::SelectFirstInt64(db_, "SELECT MAX(rsid) FROM nrvn_s_report_schedule", &id);
    return id;
  }
  std::vector<std::string> Log() {
    return dbtest::Rows(db_, "SELECT nstatus, ndetail, rsid, aid, ncid, sent_at FROM nrvn_s_notification_log ORDER "
                             "BY nlid");
  }
  int64_t LastSent(int64_t rsid) {
    int64_t v = -1;
    CDBU::SelectFirstInt64(db_, "SELECT last_sent_at FROM nrvn_s_report_schedule WHERE rsid=" + std::to_string(rsid),
                           &v);
    return v;
  }
  size_t SentCount() {
    std::lock_guard<std::mutex> lock(gSentMutex);
    return gSent.size();
  }
};

constexpr int64_t kMidnight = 1767225600;  // 2026-01-01 00:00 UTC

TEST_P(ScheduleDbTest, TickClaimsOnceDeliversAndLogs) {
  const int64_t daily = Schedule("Daily O'Neil", "daily", 8, 1);
  Schedule("Off channel", "daily", 8, 2);
  Schedule("Disabled", "daily", 8, 1, 0);
  Schedule("Bad hour", "daily", 24, 1);
  const int64_t now = kMidnight + 10 * 3600;  // saved at 10:00 for 08:00
  EXPECT_EQ(-1, RunDueReportSchedules(nullptr, nullptr, nullptr, nullptr, "", now, RecordSend, 0, nullptr));
  EXPECT_EQ(-1, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", now, nullptr, 0, nullptr));
  EXPECT_EQ(1, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", now, RecordSend, 0, nullptr));
  EXPECT_EQ(kMidnight + 8 * 3600, LastSent(daily));
  ASSERT_EQ(1u, SentCount());
  EXPECT_EQ("webhook|url=http://127.0.0.1:9/hook|[Norvane] Daily O'Neil (availability)|Daily O'Neil -- 31 Dec 2025 "
            "08:00 to 01 Jan 2026 08:00",
            gSent[0]);
  const std::vector<std::string> log = Log();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("sent|Daily O'Neil: delivered to the test|" + std::to_string(daily) + "|0|1|" + std::to_string(now),
            log[0]);
  // not again until tomorrow 08:00
  EXPECT_EQ(0, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", now + 3600, RecordSend, 0, nullptr));
  EXPECT_EQ(0, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", kMidnight + 86400 + 8 * 3600 - 1,
                                     RecordSend, 0, nullptr));
  gSendResult = -1;
  EXPECT_EQ(1, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", kMidnight + 86400 + 8 * 3600, RecordSend, 0,
                                     nullptr));
  EXPECT_EQ(2u, SentCount());
  EXPECT_EQ("failed|Daily O'Neil: refused by the test|" + std::to_string(daily) + "|0|1|" +
                std::to_string(kMidnight + 86400 + 8 * 3600),
            Log().back());
}

TEST_P(ScheduleDbTest, QueuedRunsAndRefusals) {
  const int64_t rsid = Schedule("Daily", "daily", 8, 1);
  const int64_t now = kMidnight + 9 * 3600;
  DeliveryQueue queue;
  EXPECT_EQ(1, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", now, RecordSend, 777, &queue));
  EXPECT_EQ(0u, SentCount());
  DeliveryItem item;
  std::vector<DeliveryItem> left;
  ASSERT_EQ(1, queue.Count());
  ASSERT_TRUE(queue.WaitPop(&item, &left));
  EXPECT_EQ(DeliveryItem::kReport, item.kind);
  EXPECT_EQ(rsid, item.rsid);
  EXPECT_EQ(1, item.ncid);
  EXPECT_EQ("Daily", item.detail);
  EXPECT_EQ("webhook", item.ntype);
  EXPECT_EQ(now, item.queued_at);
  EXPECT_EQ(kMidnight - 16 * 3600, item.window_start);
  EXPECT_EQ(kMidnight + 8 * 3600, item.window_end);
  EXPECT_EQ(777, item.history_floor);
  EXPECT_EQ(0, RunQueuedReportSchedule(db_, nullptr, nullptr, nullptr, "", item.rsid, item.window_start,
                                       item.window_end, now + 5, item.history_floor, RecordSend));
  EXPECT_EQ(1u, SentCount());
  EXPECT_EQ("sent|Daily: delivered to the test|" + std::to_string(rsid) + "|0|1|" + std::to_string(now + 5),
            Log().back());
  // a schedule gone, or its channel disabled, is dropped without a row
  EXPECT_EQ(-1, RunQueuedReportSchedule(db_, nullptr, nullptr, nullptr, "", 9999, 0, 1, now, 0, RecordSend));
  Exec("UPDATE nrvn_s_notification_channel SET enabled=0 WHERE ncid=1");
  EXPECT_EQ(-1, RunQueuedReportSchedule(db_, nullptr, nullptr, nullptr, "", rsid, 0, 1, now, 0, RecordSend));
  EXPECT_EQ(-1, RunReportScheduleNow(db_, nullptr, nullptr, nullptr, "", rsid, now, 0, RecordSend));
  EXPECT_EQ(1u, Log().size());
  EXPECT_EQ(1u, SentCount());
  Exec("UPDATE nrvn_s_notification_channel SET enabled=1 WHERE ncid=1");

  // a full queue: one failed row naming the count, and no retry of that instant
  for (int i = 0; i < DeliveryQueue::kCapacity; ++i) ASSERT_EQ(0, queue.Push(DeliveryItem()));
  const int64_t tomorrow = kMidnight + 86400 + 9 * 3600;
  EXPECT_EQ(1, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", tomorrow, RecordSend, 0, &queue));
  EXPECT_EQ("failed|Daily: delivery queue full (1000 pending)|" + std::to_string(rsid) + "|0|1|" +
                std::to_string(tomorrow),
            Log().back());
  EXPECT_EQ(0, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", tomorrow + 60, RecordSend, 0, &queue));
  EXPECT_EQ(2u, Log().size());
  // a stopping queue
  queue.Stop();
  const int64_t third = kMidnight + 2 * 86400 + 9 * 3600;
  EXPECT_EQ(1, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", third, RecordSend, 0, &queue));
  EXPECT_EQ("failed|Daily: not delivered: service stopping|" + std::to_string(rsid) + "|0|1|" + std::to_string(third),
            Log().back());
  // the on-demand run covers the period up to now and leaves last_sent_at
  const int64_t before = LastSent(rsid);
  EXPECT_EQ(0, RunReportScheduleNow(db_, nullptr, nullptr, nullptr, "", rsid, third + 100, 0, RecordSend));
  EXPECT_EQ(before, LastSent(rsid));
  EXPECT_NE(std::string::npos, gSent.back().find("|Daily -- 02 Jan 2026 09:01 to 03 Jan 2026 09:01"));
}

TEST_P(ScheduleDbTest, DeliveryDetailIsCutAtACharacter) {
  const int64_t rsid = Schedule("Daily", "daily", 8, 1);
  std::string detail;
  for (int i = 0; i < 200; ++i) detail += "\xC3\xA9";  // 400 bytes of two-byte characters
  LogReportDelivery(db_, -1, 1, "Daily", detail, 5, rsid);
  const std::vector<std::string> log = Log();
  ASSERT_EQ(1u, log.size());
  const std::string stored = log[0].substr(7, log[0].find('|', 7) - 7);
  // "Daily: " is 7 bytes; 293 bytes are left, so 146 characters (292 bytes) fit
  EXPECT_EQ(7u + 292u, stored.size());
  EXPECT_EQ("Daily: " + detail.substr(0, 292), stored);
  LogReportDelivery(db_, 0, 1, "Daily", std::string(400, 'x'), 6, rsid);
  EXPECT_EQ(300u, Log()[1].substr(5, Log()[1].find('|', 5) - 5).size());
}

// Ticks every 30 minutes through both daylight-saving changes of 2026 in
// Europe/Berlin: each day's 08:00 is delivered once, at 08:00 local.
TEST_P(ScheduleDbTest, TicksAcrossDaylightSavingChangesDeliverEachDayOnce) {
  UseZone("Europe/Berlin");
  const int64_t rsid = Schedule("Morning", "daily", 8, 1);
  Exec("UPDATE nrvn_s_report_schedule SET rtype='unknown' WHERE rsid=" + std::to_string(rsid));  // a short text
  int claimed = 0;
  for (const int month : {3, 10}) {
    const int day0 = month == 3 ? 27 : 24;
    Exec("UPDATE nrvn_s_report_schedule SET last_sent_at=" + std::to_string(Local(2026, month, day0, 8)) +
         " WHERE rsid=" + std::to_string(rsid));
    for (int64_t now = Local(2026, month, day0, 9); now < Local(2026, month, day0 + 3, 9); now += 1800) {
      claimed += RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", now, RecordSend, 0, nullptr);
    }
  }
  EXPECT_EQ(6, claimed);
  const std::vector<std::string> times = dbtest::Rows(db_, "SELECT sent_at FROM nrvn_s_notification_log ORDER BY nlid");
  ASSERT_EQ(6u, times.size());
  for (const std::string& t : times) {
    const struct tm tm = LocalOf(std::stoll(t));
    EXPECT_EQ(8, tm.tm_hour) << t;  // the first tick at or after 08:00 is the 08:00 one
    EXPECT_EQ(0, tm.tm_min) << t;
  }
  UseZone("UTC");
}

// A received mail as its reader sees it: the unfolded subject, then the
// body with its quoted-printable soft breaks and escapes undone.
std::string MailText(const std::string& message) {
  const size_t end = message.find("\r\n\r\n");
  std::string head = message.substr(0, end), subject;
  for (size_t fold; (fold = head.find("\r\n ")) != std::string::npos;) head.erase(fold, 2);
  const size_t at = head.find("\r\nSubject: ");
  if (at != std::string::npos) subject = head.substr(at + 11, head.find("\r\n", at + 2) - at - 11);
  std::string body;
  const std::string raw = end == std::string::npos ? std::string() : message.substr(end + 4);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '=' && raw.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else if (raw[i] == '=' && i + 2 < raw.size()) {
      body += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (raw[i] != '\r') {
      body += raw[i];
    }
  }
  return subject + "\n" + body;
}

// Scheduled availability mails to a real SMTP sink while a table the
// report reads cannot be read (set aside under another name): the run is
// held and made again at the ticks, sent whole once the table is back, and
// after 15 min of failing sent saying what it does not hold; a run whose
// schedule cannot be read waits for the database; the console's run is
// refused with the reason and sends nothing.
TEST_P(ScheduleDbTest, RunsWhoseReadsFailAreHeldThenSentSayingWhatTheyLack) {
  ForgetHeldReportRunsForTest();
  ForgetCachedWatchCoverage();
  smtptest::CSmtpSink sink;
  ASSERT_TRUE(sink.Start(smtptest::nv_sink_options_t()));
  Exec("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, nconfig, enabled) VALUES (3, 'email', "
       "'ops mail', 'to=ops@example.test;smtp_host=127.0.0.1;timeout_s=10;smtp_port=" +
       std::to_string(sink.Port()) + "', 1)");
  Exec("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
       "VALUES (7, 'g-7', 'core-sw', '10.0.0.7', 'up', 1, 0)");
  const int64_t rsid = Schedule("Nightly", "daily", 8, 3);
  const std::string aside = "ALTER TABLE nrvn_s_alert RENAME TO nvt_alert_aside";
  const std::string back = "ALTER TABLE nvt_alert_aside RENAME TO nrvn_s_alert";
  // Waits (60 s at the most) for the sink's n-th message and gives its text.
  const auto mail = [&](size_t n) {
    for (int i = 0; i < 600 && sink.Messages().size() < n; ++i) usleep(100000);
    const std::vector<std::string> m = sink.Messages();
    return m.size() >= n ? MailText(m[n - 1]) : std::string("(no mail ") + std::to_string(n) + ")";
  };
  DeliveryQueue queue;
  // Pops the one queued run and delivers it at time at.
  const auto deliver = [&](int64_t at) {
    DeliveryItem item;
    std::vector<DeliveryItem> left;
    if (queue.Count() != 1 || !queue.WaitPop(&item, &left)) return -99;
    return RunQueuedReportSchedule(db_, nullptr, nullptr, nullptr, "", item.rsid, item.window_start,
                                   item.window_end, at, item.history_floor);
  };
  const int64_t due = kMidnight + 8 * 3600;

  // 1. Back within the hold: the one mail is whole.
  Exec(aside);
  ASSERT_EQ(1, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", due + 60, RecordSend, 0, &queue));
  EXPECT_EQ(-1, deliver(due + 61));
  EXPECT_EQ(1u, HeldReportRunCount(db_));
  EXPECT_EQ(0, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", due + 90, RecordSend, 0, &queue));
  EXPECT_EQ(-1, deliver(due + 91)) << "held again";
  EXPECT_TRUE(Log().empty()) << "a held run leaves no delivery row";
  Exec(back);
  EXPECT_EQ(0, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", due + 120, RecordSend, 0, &queue));
  EXPECT_EQ(0, deliver(due + 121));
  std::string text = mail(1);
  EXPECT_EQ(0u, text.find("[Norvane] Nightly (availability)\nNightly -- 31 Dec 2025 08:00 to 01 Jan 2026 08:00")) << text;
  EXPECT_NE(std::string::npos, text.find("Fleet: 1 device")) << text;
  EXPECT_EQ(std::string::npos, text.find("INCOMPLETE")) << text;
  EXPECT_EQ(0u, HeldReportRunCount(db_));

  // 2. Still failing 15 min after it was first held: sent, saying so.
  const int64_t due2 = due + 86400;
  Exec(aside);
  ASSERT_EQ(1, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", due2 + 60, RecordSend, 0, &queue));
  EXPECT_EQ(-1, deliver(due2 + 61));
  EXPECT_EQ(0, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", due2 + 61 + kReportHoldSeconds - 1,
                                     RecordSend, 0, &queue));
  EXPECT_EQ(-1, deliver(due2 + 61 + kReportHoldSeconds - 1));
  EXPECT_EQ(0, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", due2 + 61 + kReportHoldSeconds, RecordSend,
                                     0, &queue));
  EXPECT_EQ(0, deliver(due2 + 61 + kReportHoldSeconds));
  text = mail(2);
  EXPECT_EQ(0u, text.find("[Norvane] Nightly (availability) -- INCOMPLETE: the product database could not be read\n"
                          "Nightly -- 01 Jan 2026 08:00 to 02 Jan 2026 08:00\n\n"
                          "PRODUCT DATABASE NOT READ: the product database could not be read, so this report does "
                          "not hold its devices, their uptime or their alerts. It is not a report of a quiet range"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("Fleet:")) << "no fleet of none:\n" << text;
  ASSERT_EQ(2u, Log().size());
  EXPECT_EQ(0u, Log()[1].find("sent|Nightly: ")) << Log()[1];
  EXPECT_NE(std::string::npos, Log()[1].find("(incomplete: the product database could not be read)|" +
                                             std::to_string(rsid) + "|"))
      << Log()[1];
  EXPECT_EQ(0u, HeldReportRunCount(db_));

  // 3. The schedule itself not read: held, not dropped, until it is read.
  Exec(back);
  const int64_t due3 = due2 + 86400;
  ASSERT_EQ(1, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", due3 + 60, RecordSend, 0, &queue));
  Exec("ALTER TABLE nrvn_s_report_schedule RENAME TO nvt_schedule_aside");
  EXPECT_EQ(-1, deliver(due3 + 61));
  EXPECT_EQ(0, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", due3 + 3600, RecordSend, 0, &queue));
  EXPECT_EQ(0, queue.Count()) << "not queued again before the schedules are read";
  Exec("ALTER TABLE nvt_schedule_aside RENAME TO nrvn_s_report_schedule");
  EXPECT_EQ(0, RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", due3 + 3630, RecordSend, 0, &queue));
  EXPECT_EQ(0, deliver(due3 + 3631));
  text = mail(3);
  EXPECT_EQ(0u, text.find("[Norvane] Nightly (availability)\nNightly -- 02 Jan 2026 08:00 to 03 Jan 2026 08:00")) << text;
  EXPECT_NE(std::string::npos, text.find("Fleet: 1 device")) << text;

  // 4. The console's run: refused with the reason, nothing sent or logged.
  Exec(aside);
  CDbReadOutcome reads;
  EXPECT_EQ(-1, RunReportScheduleNow(db_, nullptr, nullptr, nullptr, "", rsid, due3 + 7200, 0, nullptr, &reads));
  ASSERT_TRUE(reads.Failed());
  EXPECT_STREQ("the product database could not be read", reads.Failure().reason);
  Exec(back);
  EXPECT_EQ(0, RunReportScheduleNow(db_, nullptr, nullptr, nullptr, "", rsid, due3 + 7300, 0));
  text = mail(4);
  EXPECT_NE(std::string::npos, text.find("Nightly -- 02 Jan 2026 10:01 to 03 Jan 2026 10:01")) << text;
  EXPECT_EQ(4u, sink.Messages().size()) << "the refused run sent nothing";
  EXPECT_EQ(4u, Log().size());
}

// Each section whose product-database table cannot be read says what the
// report does not hold, instead of an empty table, and marks the subject.
TEST_P(ScheduleDbTest, SectionsSayWhatTheirFailedReadsLeaveOut) {
  char folder[] = "/tmp/nv-report-reads-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  {
    CTsdbStoreSet stores(std::string(folder) + "/tsdb");
    TextReportContext context;
    context.db = db_;
    context.stores = &stores;
    context.now = kMidnight + 86400;
    const struct {
      const char* type;
      const char* table;
      const char* line;
    } cases[] = {
        {"availability", "nrvn_s_device", "so this report does not hold its devices, their uptime or their alerts."},
        {"sensors", "nrvn_s_device_parameter", "so this report does not hold its devices or their sensors, so no "
                                               "sensor row is listed."},
        {"digest", "nrvn_s_notification_log", "so this report does not hold the notification deliveries of this "
                                              "range."},
        {"digest", "nrvn_s_watch_span", "so this report does not hold the service's run history: time when Norvane "
                                        "was stopped or network-blind is not set apart from observed time."},
    };
    for (const auto& c : cases) {
      ForgetCachedWatchCoverage();
      ReportSchedule s;
      s.rname = "Daily";
      s.rtype = c.type;
      std::string subject, body;
      EXPECT_EQ(0, BuildTextReport(context, s, kMidnight, kMidnight + 86400, 0, &subject, &body, nullptr, nullptr))
          << c.type << ": " << body;
      EXPECT_EQ(std::string("[Norvane] Daily (") + c.type + ")", subject);
      Exec(std::string("ALTER TABLE ") + c.table + " RENAME TO nvt_aside");
      ForgetCachedWatchCoverage();
      subject.clear();
      body.clear();
      const int built = BuildTextReport(context, s, kMidnight, kMidnight + 86400, 0, &subject, &body, nullptr, nullptr);
      Exec(std::string("ALTER TABLE nvt_aside RENAME TO ") + c.table);
      EXPECT_EQ(-1, built) << c.table;
      EXPECT_EQ(std::string("[Norvane] Daily (") + c.type + ") -- INCOMPLETE: the product database could not be read",
                subject);
      EXPECT_NE(std::string::npos,
                body.find(std::string("PRODUCT DATABASE NOT READ: the product database could not be read, ") + c.line))
          << c.table << ":\n" << body;
      EXPECT_EQ(std::string::npos, body.find("No sensor samples")) << body;
      EXPECT_EQ(std::string::npos, body.find("Fleet: 0")) << body;
    }
  }
  std::filesystem::remove_all(folder);
}

TEST_P(ScheduleDbTest, TwoRunnersClaimAnInstantOnce) {
  if (GetParam() != CDBU::kMysql) GTEST_SKIP() << "two services share a server database";
  for (int i = 0; i < 20; ++i) Schedule("S" + std::to_string(i), "daily", 8, 1);
  std::unique_ptr<CDBU> other = mysql_->Connect();
  ASSERT_TRUE(other);
  const int64_t now = kMidnight + 9 * 3600;
  std::atomic<int> a{0}, b{0};
  std::thread t1([&] { a = RunDueReportSchedules(db_, nullptr, nullptr, nullptr, "", now, RecordSend, 0, nullptr); });
  std::thread t2(
      [&] { b = RunDueReportSchedules(other.get(), nullptr, nullptr, nullptr, "", now, RecordSend, 0, nullptr); });
  t1.join();
  t2.join();
  EXPECT_EQ(20, a + b);
  EXPECT_EQ(20u, SentCount());
  EXPECT_EQ(20u, Log().size());
}

INSTANTIATE_TEST_SUITE_P(Dialects, ScheduleDbTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         reporttest::DatabaseName);

}  // namespace
