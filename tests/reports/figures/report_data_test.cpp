// The report figures over one fixture on SQLite and MariaDB: availability
// with alerts across the window's edges, alert counts, the alert clock,
// sensor statistics with expected samples, the per-day figures, the digest
// counts, and the verdict over a window with a stop and a blind span.
#include "reports/data/report_data.h"
#include "reports/data/sensors_report_jobs.h"
#include "reports/api/report_answer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "reports/texts/report_texts.h"
#include "tests/reports/figures/report_fixture.h"

namespace {

using reporttest::kDay;
using reporttest::kNow;

class ReportDataTest : public reporttest::ReportFixture {
 protected:
  void SetUp() override { SetUpFixture("report_data"); }
};

const AvailabilityReportRow* Row(const std::vector<AvailabilityReportRow>& rows, int64_t did) {
  for (const auto& r : rows)
    if (r.did == did) return &r;
  return nullptr;
}

TEST_P(ReportDataTest, AvailabilityCountsOverlappingAlertsAndMeasuredDowntime) {
  std::vector<AvailabilityReportRow> rows;
  ASSERT_EQ(3, AvailabilityByDevice(db_, &events_, kDay, kDay + 3600, &rows, stores_.get(), 0, kNow));
  // by display name; the built-in and the unmonitored device are left out
  EXPECT_EQ(rows[0].display_name, "alpha");
  EXPECT_EQ(rows[1].display_name, "bravo, the second");
  EXPECT_EQ(rows[2].display_name, "charlie");
  const AvailabilityReportRow& a = rows[0];
  EXPECT_EQ(a.status, 0);
  EXPECT_TRUE(a.avail_known);
  EXPECT_EQ(a.covered_s, 3600);
  EXPECT_EQ(a.monitored_since, kDay - 3600);
  EXPECT_EQ(a.downtime_s, 1000);
  EXPECT_EQ(a.outages, 1);
  EXPECT_NEAR(a.uptime_pct, 2600.0 * 100 / 3600, 1e-9);
  EXPECT_EQ(a.critical, 1);
  EXPECT_EQ(a.error, 1);  // the error cleared before the window is not counted
  EXPECT_EQ(a.warning, 1);
  EXPECT_EQ(a.open, 1);
  EXPECT_EQ(a.mttr_s, (3500 + 50) / 2) << "cleared exactly at to counts, one second later does not";
  const AvailabilityReportRow& b = rows[1];
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.covered_s, 1800) << "measured from its first data";
  EXPECT_EQ(b.downtime_s, 0);
  EXPECT_EQ(b.mttr_s, 300);
  // no data at all: not measured, still listed with its alerts
  const AvailabilityReportRow& c = rows[2];
  EXPECT_EQ(c.status, 2);
  EXPECT_FALSE(c.avail_known);
  EXPECT_EQ(c.covered_s, 0);
  EXPECT_EQ(c.critical, 1);
  EXPECT_EQ(c.open, 1);

  rows.clear();
  ASSERT_EQ(3, AvailabilityByDevice(db_, &events_, kDay, kDay + 3601, &rows, stores_.get(), 0, kNow));
  EXPECT_EQ(Row(rows, 1)->mttr_s, (3500 + 3401 + 50) / 3);
}

TEST_P(ReportDataTest, WithoutAnEventStoreTheHistoryIsUnreadable) {
  std::vector<AvailabilityReportRow> rows;
  ASSERT_EQ(3, AvailabilityByDevice(db_, nullptr, kDay, kDay + 3600, &rows, stores_.get(), 0, kNow));
  EXPECT_EQ(Row(rows, 1)->status, 1);
  EXPECT_FALSE(Row(rows, 1)->avail_known);
  EXPECT_EQ(Row(rows, 3)->status, 2);
  EXPECT_EQ(-1, AvailabilityByDevice(db_, nullptr, kDay, kDay, &rows, nullptr, 0, kNow));
  EXPECT_EQ(-1, AvailabilityByDevice(nullptr, nullptr, kDay, kDay + 1, &rows, nullptr, 0, kNow));
}

TEST_P(ReportDataTest, AlertsCountThoseRaisedInsideTheWindow) {
  std::vector<AlertCountsRow> rows;
  ASSERT_EQ(3, AlertsByDevice(db_, &rows, kDay, kDay + 3600));
  EXPECT_EQ(rows[0].raised, 4);
  EXPECT_EQ(rows[0].critical, 1);
  EXPECT_EQ(rows[0].error, 1);
  EXPECT_EQ(rows[0].warning, 1);
  EXPECT_EQ(rows[0].open, 1);
  EXPECT_EQ(rows[1].raised, 1);
  // the alert raised before the window counts in availability, not here
  EXPECT_EQ(rows[2].raised, 0);
  EXPECT_EQ(rows[2].critical, 0);
  EXPECT_EQ(rows[2].open, 0);
  // The built-in device's alert is not a row: it is counted apart, for the
  // page to say what it leaves out.
  rows.clear();
  AlertCountsRow exempt;
  exempt.raised = 99;
  ASSERT_EQ(3, AlertsByDevice(db_, &rows, kDay, kDay + 3600, &exempt));
  EXPECT_EQ(exempt.raised, 1);
  EXPECT_EQ(exempt.critical + exempt.error + exempt.warning, 1);
  const std::string json = AlertsJson(kDay, kDay + 3600, {}, "", &exempt);
  EXPECT_NE(std::string::npos, json.find(",\"rows\":[],\"exempt\":{\"raised\":1,\"open\":" + std::to_string(exempt.open) + "}}"))
      << json;
}

TEST_P(ReportDataTest, AlertClockTakesTheUpperMedian) {
  AlertClockFigures f;
  ASSERT_EQ(0, AlertClock(db_, &f, kDay, kDay + 3600));
  EXPECT_EQ(f.raised, 5) << "the built-in device's alert is left out";
  EXPECT_EQ(f.acked, 4);
  EXPECT_EQ(f.within15, 4);
  EXPECT_EQ(f.median_ack, 30);
  EXPECT_EQ(f.cleared, 4);
  EXPECT_EQ(f.autoclear, 1);
  EXPECT_EQ(f.median_clear, 3401);
}

TEST_P(ReportDataTest, SensorsWithPlansInstancesAndVantageCopies) {
  std::vector<SensorRow> rows;
  ASSERT_EQ(5, SensorsReport(db_, stores_.get(), 0, kDay, kDay + 3600, 0, &rows));
  auto find = [&rows](int64_t did, const std::string& metric) -> const SensorRow* {
    for (const auto& r : rows)
      if (r.did == did && r.metric == metric) return &r;
    return nullptr;
  };
  const SensorRow* ping = find(1, "ping");
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(ping->samples, 31);
  EXPECT_EQ(ping->expected_samples, 30) << "created in the middle of the window";
  EXPECT_NEAR(ping->coverage_pct, 103.33, 0.01);
  EXPECT_EQ(ping->min, 0);
  EXPECT_EQ(ping->max, 30);
  EXPECT_EQ(ping->last, 30);
  EXPECT_EQ(ping->avg, 15);
  EXPECT_EQ(ping->first_ts, kDay + 1805);
  EXPECT_EQ(ping->last_ts, kDay + 1805 + 58 * 30);
  EXPECT_EQ(ping->label, "Ping from this server");
  const SensorRow* copy = find(1, "ping@v2");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->expected_samples, 30);
  EXPECT_EQ(copy->label, "Ping from branch");
  const SensorRow* core = find(1, "cpu:core0");
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->label, "CPU load core0");
  EXPECT_EQ(core->expected_samples, 0);
  EXPECT_EQ(core->coverage_pct, -1);
  EXPECT_EQ(find(1, "dead"), nullptr) << "all NaN";
  EXPECT_EQ(find(1, "?ping"), nullptr) << "a marker series";
  const SensorRow* other = find(2, "ping");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->device, "bravo, the second");
  EXPECT_EQ(other->label, "");
  // the limit, and one device by id (monitored or not)
  rows.clear();
  EXPECT_EQ(2, SensorsReport(db_, stores_.get(), 0, kDay, kDay + 3600, 2, &rows));
  rows.clear();
  EXPECT_EQ(0, SensorsReport(db_, stores_.get(), 5, kDay, kDay + 3600, 0, &rows));
  EXPECT_EQ(1, SensorsReport(db_, stores_.get(), 5, kDay - 7200, kDay, 0, &rows));
  EXPECT_EQ(-1, SensorsReport(db_, nullptr, 0, kDay, kDay + 3600, 0, &rows));
}

// Made one device per request: the first requests say it is being
// prepared, the last gets the rows of the report made whole, and the next
// request for it is served from what was made.
TEST_P(ReportDataTest, TheSensorsReportMadeInSlicesGivesTheWholeReportsRows) {
  ForgetSensorsReportJobs();
  std::vector<SensorRow> whole, sliced;
  ASSERT_EQ(5, SensorsReport(db_, stores_.get(), 0, kDay, kDay + 3600, 0, &whole));
  SensorsReportWork work;
  ASSERT_EQ(0, SensorsReportBegin(db_, stores_.get(), 0, kDay, kDay + 3600, 0, &work));
  const size_t devices = work.devices.size();
  ASSERT_GE(devices, 2u);
  int preparing = 0, done = 0;
  for (int i = 0; i < 100 && done == 0; ++i) {
    done = SensorsReportInSlices(db_, stores_.get(), 0, kDay, kDay + 3600, 0, 0, &sliced);
    if (done == 0) ++preparing;
  }
  ASSERT_EQ(1, done);
  EXPECT_GE(preparing, 1);
  EXPECT_LE(static_cast<size_t>(preparing), devices);
  ASSERT_EQ(whole.size(), sliced.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole[i].did, sliced[i].did);
    EXPECT_EQ(whole[i].metric, sliced[i].metric);
    EXPECT_EQ(whole[i].samples, sliced[i].samples);
    EXPECT_EQ(whole[i].label, sliced[i].label);
  }
  std::vector<SensorRow> again;
  EXPECT_EQ(1, SensorsReportInSlices(db_, stores_.get(), 0, kDay, kDay + 3600, 0, 0, &again));
  EXPECT_EQ(whole.size(), again.size());
  // another window is another report
  EXPECT_EQ(0, SensorsReportInSlices(db_, stores_.get(), 0, kDay, kDay + 3601, 0, 0, &again));
  EXPECT_EQ(-1, SensorsReportInSlices(db_, nullptr, 0, kDay, kDay + 3600, 0, 0, &again));
  ForgetSensorsReportJobs();
}

TEST_P(ReportDataTest, DaysFrom2300To0100AreTwoAndTheSmallerDidIsWorst) {
  std::vector<DayAvailability> days;
  ASSERT_EQ(0, DailyAvailability(db_, &events_, kDay - 3600, kDay + 3600, &days, stores_.get(), 0, kNow));
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].day, kDay - 86400);
  EXPECT_TRUE(days[0].known);
  EXPECT_EQ(days[0].covered_s, 7200);
  EXPECT_EQ(days[0].devices_covered, 2);
  EXPECT_EQ(days[0].downtime, 1000);
  EXPECT_EQ(days[0].worst, "alpha") << "equal downtime: the smaller did";
  EXPECT_EQ(days[0].worst_downtime, 500);
  EXPECT_EQ(days[1].day, kDay);
  EXPECT_EQ(days[1].covered_s, 3600 + 1800 + 3600);
  EXPECT_EQ(days[1].devices_covered, 3);
  EXPECT_EQ(days[1].downtime, 1000);
  days.clear();
  ASSERT_EQ(0, DailyAvailability(db_, nullptr, kDay - 3600, kDay + 3600, &days, stores_.get(), 0, kNow));
  EXPECT_FALSE(days[0].known);
}

TEST_P(ReportDataTest, DigestCountsEventsAndDeliveries) {
  Exec("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, enabled) VALUES (1, 'email', 'ops', 1)");
  Exec("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, enabled) VALUES (2, 'slack', 'chat', 1)");
  for (const char* row : {"1, 1, kDay+10, 'sent'", "1, 1, kDay+20, 'failed'", "1, 1, kDay+30, 'sent'",
                          "1, 2, kDay+40, 'queued'", "1, 2, kDay+4000, 'sent'"}) {
    std::string values = row;
    values.replace(values.find("kDay"), 4, std::to_string(kDay));
    Exec("INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus) VALUES (" + values + ")");
  }
  DigestTotals t;
  DigestTotalsInit(&t);
  ASSERT_EQ(0, DigestCounts(db_, eventsPath_, kDay, kDay + 3600, &t));
  EXPECT_EQ(t.kinds[4], 2);
  EXPECT_EQ(t.severities[2], 1);
  EXPECT_EQ(t.severities[6], 1);
  ASSERT_EQ(t.channels.size(), 2u);
  EXPECT_EQ(t.channels[0].ncname, "chat");
  EXPECT_EQ(t.channels[0].queued, 1);
  EXPECT_EQ(t.channels[1].ncname, "ops");
  EXPECT_EQ(t.channels[1].sent, 2);
  EXPECT_EQ(t.channels[1].failed, 1);
  // a missing event file leaves the counts as they were
  DigestTotalsInit(&t);
  ASSERT_EQ(0, DigestCounts(db_, (folder_ / "none.db").string(), kDay, kDay + 3600, &t));
  EXPECT_EQ(t.kinds[4], 0);
}

TEST_P(ReportDataTest, VerdictOverAStopAndABlindSpan) {
  const int64_t from = kDay + 4000, to = kDay + 7000;
  std::vector<AvailabilityReportRow> rows;
  ASSERT_EQ(3, AvailabilityByDevice(db_, &events_, from, to, &rows, stores_.get(), 0, kNow));
  EXPECT_EQ(Row(rows, 1)->covered_s, 3000 - 600 - 300) << "neither the stop nor the blind span is measured";
  EXPECT_EQ(AvailabilityVerdictText(db_, stores_.get(), &events_, from, to, 0, rows, kNow),
            "VERDICT: fleet uptime 100.00% over 2 measured devices, against a 99.9% target -- MET. PROVISIONAL: the "
            "period was not fully measured -- see COVERAGE below and the coverage column in the table; this is a "
            "verdict on the measured span, not on the whole period.\n"
            "COVERAGE: 47% of this period's device-seconds were measured (2 of 3 devices measured, 2 of them for "
            "part of the period only, 1 with no monitoring history, 0 whose history could not be read). Norvane "
            "itself was not observing for 15m of the period (10m stopped or stalled, 5m network-blind); that time is "
            "neither uptime nor downtime.\n");
  WatchGap gap;
  const std::string fragment = ReportWatchFragment(db_, stores_.get(), &events_, from, to, 0, &gap, kNow);
  EXPECT_EQ(fragment, ",\"watch\":{\"since\":" + std::to_string(kDay - 86400) + ",\"gap_s\":900,\"blind_s\":300}");
}

INSTANTIATE_TEST_SUITE_P(Dialects, ReportDataTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         reporttest::DatabaseName);

}  // namespace
