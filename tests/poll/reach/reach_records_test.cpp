// The reach rows on SQLite and MariaDB: the throttle of unchanged outcomes,
// the merging of late and failed tries, cut texts, rows deleted underneath,
// the per-vantage read, and writers on two threads while one of them holds
// the database's locks the way the poll cycle does.
#include <gtest/gtest.h>

#include <thread>

#include "poll/reach/reach_records.h"
#include "storage/dbu/dbu_connection_hold.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "tests/poll/reach/reach_test_db.h"

namespace {

constexpr int64_t T = 1700000000;
constexpr int64_t kDid = 7;  // its first unchanged report waits 300 + 7 s

struct Step {
  bool reached;
  int64_t at;
  int32_t flags;
  int rc;
  const char* how = "icmp";
  const char* detail = "no reply to ping";
};

struct ThrottleCase {
  const char* name;
  std::vector<Step> steps;
  std::string row;  // pbid|try|ok|how|detail after the steps
};

std::string Row(int64_t t, int64_t ok, const std::string& how, const std::string& detail) {
  return "1|" + std::to_string(t) + "|" + std::to_string(ok) + "|" + how + "|" + detail;
}

class ReachRecords : public reachtest::ReachDbTest {};

TEST_P(ReachRecords, ThrottleAndMergeRules) {
  const ThrottleCase cases[] = {
      {"same outcome within the offset window is skipped",
       {{true, T, 0, 1}, {true, T + 30, 0, 0}, {true, T + 306, 0, 0}, {true, T + 307, 0, 1}, {true, T + 606, 0, 0},
        {true, T + 607, 0, 1}},
       Row(T + 607, T + 607, "icmp", "")},
      {"an earlier stamp of the same outcome is skipped", {{true, T, 0, 1}, {true, T - 500, 0, 0}}, Row(T, T, "icmp", "")},
      {"failure after success is written at once",
       {{true, T, 0, 1}, {false, T + 30, 0, 1}, {false, T + 60, 0, 0}},
       Row(T + 30, T, "icmp", "no reply to ping")},
      {"failure stamped before the last success is skipped",
       {{true, T, 0, 1}, {false, T - 10, 0, 0}, {false, T, 0, 0}},
       Row(T, T, "icmp", "")},
      {"forced write one second later", {{true, T, 0, 1}, {true, T + 1, kReachWriteForce, 1}}, Row(T + 1, T + 1, "icmp", "")},
      {"first failure then success fills how and empties detail",
       {{false, T, 0, 1, "", "TCP 445 timed out"}, {true, T + 5, 0, 1, "poll", ""}},
       Row(T + 5, T + 5, "poll", "")},
      {"a late success raises only last_ok_at",
       {{true, T, 0, 1}, {false, T + 30, 0, 1}, {true, T + 15, 0, 1, "snmp", ""}},
       Row(T + 30, T + 15, "icmp", "no reply to ping")},
      {"a late forced failure changes nothing stored",
       {{true, T, 0, 1}, {false, T - 100, kReachWriteForce, 1, "", "late"}},
       Row(T, T, "icmp", "")},
  };
  for (const ThrottleCase& c : cases) {
    Run("DELETE FROM nrvn_s_device_reach");
    ReachWriteCacheClear();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(s.rc, RecordDeviceReach(db(), s.reached, kDid, 1, s.at, s.how, s.detail, s.flags))
          << c.name << ", step " << i;
    }
    EXPECT_EQ(std::vector<std::string>{c.row}, ReachRows(kDid)) << c.name;
  }
}

TEST_P(ReachRecords, RefusesBadIdsStoresServerAsOneAndCutsTexts) {
  EXPECT_EQ(-1, RecordDeviceReach(db(), true, 0, 1, T, "icmp", "", 0));
  EXPECT_EQ(-1, RecordDeviceReach(nullptr, true, 5, 1, T, "icmp", "", 0));
  EXPECT_EQ(1, RecordDeviceReach(db(), true, 5, 0, T, "icmp", "", 0));
  EXPECT_EQ(0, RecordDeviceReach(db(), true, 5, 1, T + 10, "icmp", "", 0));  // 0 and 1 are one place
  EXPECT_EQ(1, RecordDeviceReach(db(), true, 5, -3, T + 10, "poll", "", kReachWriteForce));
  EXPECT_EQ(std::vector<std::string>{Row(T + 10, T + 10, "poll", "")}, ReachRows(5));

  const std::string longHow(60, 'h');
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";  // é: one unit, two bytes
  std::string astral = std::string(159, 'a') + "\xF0\x9F\x98\x80";  // the last needs two units
  EXPECT_EQ(1, RecordDeviceReach(db(), true, 6, 1, T, longHow, "", 0));
  EXPECT_EQ(1, RecordDeviceReach(db(), false, 6, 1, T + 1, "", wide, 0));
  std::string cut;
  for (int i = 0; i < 160; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(std::vector<std::string>{Row(T + 1, T, std::string(48, 'h'), cut)}, ReachRows(6));
  EXPECT_EQ(1, RecordDeviceReach(db(), false, 6, 1, T + 2, "", astral, kReachWriteForce));
  EXPECT_EQ(std::vector<std::string>{Row(T + 2, T, std::string(48, 'h'), std::string(159, 'a'))}, ReachRows(6));

  // A probe's place keeps its own row.
  EXPECT_EQ(1, RecordDeviceReach(db(), false, 6, 4, T, "", "no answer to polling", 0));
  EXPECT_EQ(2u, ReachRows(6).size());
}

TEST_P(ReachRecords, RowDeletedUnderneathIsInsertedAgainAndRestartReadsTheStoredRow) {
  ASSERT_EQ(1, RecordDeviceReach(db(), true, kDid, 1, T, "icmp", "", 0));
  Run("DELETE FROM nrvn_s_device_reach");
  EXPECT_EQ(1, RecordDeviceReach(db(), false, kDid, 1, T + 30, "", "no reply to ping", 0));
  EXPECT_EQ(std::vector<std::string>{Row(T + 30, 0, "", "no reply to ping")}, ReachRows(kDid));

  // Two stored rows of one pair and no memory of them: the lowest rid is
  // updated, the other stays.
  Run("INSERT INTO nrvn_s_device_reach (did, pbid, last_try_at, last_ok_at, how, detail) VALUES (7, 1, 5, 5, 'x', '')");
  ReachWriteCacheClear();
  EXPECT_EQ(1, RecordDeviceReach(db(), true, kDid, 1, T + 60, "snmp", "", 0));
  EXPECT_EQ((std::vector<std::string>{Row(T + 60, T + 60, "snmp", ""), "1|5|5|x|"}), ReachRows(kDid));
}

// A cycle's batch writes each report as a single write would, throttle
// included, in one transaction: the rows of new devices, none for unchanged
// reports 30 s later, every one when forced.
TEST_P(ReachRecords, ACyclesBatchWritesEachReportAsASingleWriteWould) {
  EXPECT_EQ(-1, RecordDeviceReachBatch(nullptr, {{20, true, "poll", ""}}, 1, T, 0));
  EXPECT_EQ(0, RecordDeviceReachBatch(db(), {}, 1, T, 0));
  const std::vector<DeviceReachReport> reports = {
      {20, true, "poll", ""}, {21, false, "poll", "no answer to polling"}, {0, true, "poll", ""}};
  EXPECT_EQ(2, RecordDeviceReachBatch(db(), reports, 1, T, 0)) << "a bad id writes nothing";
  EXPECT_EQ(std::vector<std::string>{Row(T, T, "poll", "")}, ReachRows(20));
  EXPECT_EQ(std::vector<std::string>{Row(T, 0, "", "no answer to polling")}, ReachRows(21));
  EXPECT_EQ(0, RecordDeviceReachBatch(db(), reports, 1, T + 30, 0));
  EXPECT_EQ(2, RecordDeviceReachBatch(db(), reports, 1, T + 30, kReachWriteForce));
  EXPECT_EQ(std::vector<std::string>{Row(T + 30, T + 30, "poll", "")}, ReachRows(20));
}

TEST_P(ReachRecords, ReadsOneRowPerVantageTheLatestTryWinning) {
  std::vector<DeviceReachRow> rows = {DeviceReachRow()};
  EXPECT_EQ(0, ReadReachRows(db(), &rows, 9));
  EXPECT_TRUE(rows.empty());
  for (const char* v : {"(9, 0, 100, 100, 'icmp', '')", "(9, 1, 300, 200, 'poll', 'x')", "(9, 1, 250, 250, 'snmp', '')",
                        "(9, 5, 50, 0, NULL, NULL)", "(9, 3, 10, 10, 'tcp 445', '')", "(8, 1, 999, 999, 'icmp', '')"})
    Run(std::string("INSERT INTO nrvn_s_device_reach (did, pbid, last_try_at, last_ok_at, how, detail) VALUES ") + v);
  ASSERT_EQ(1, ReadReachRows(db(), &rows, 9));
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(1, rows[0].pbid);
  EXPECT_EQ(300, rows[0].last_try_at);
  EXPECT_EQ("poll", rows[0].how);
  EXPECT_EQ("x", rows[0].detail);
  EXPECT_EQ(3, rows[1].pbid);
  EXPECT_EQ(5, rows[2].pbid);
  EXPECT_EQ("", rows[2].how);
  EXPECT_EQ(0, ReadReachRows(db(), &rows, 0));
  EXPECT_EQ(-1, ReadReachRows(nullptr, &rows, 9));
  Run("DROP TABLE nrvn_s_device_reach");
  EXPECT_EQ(-1, ReadReachRows(db(), &rows, 9));
  EXPECT_EQ(-1, RecordDeviceReach(db(), true, 9, 1, T, "icmp", "", 0));
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db()));
}

// A writer holding the sequence and connection locks (as the poll cycle
// does over its pass) and a writer on another thread both finish.
TEST_P(ReachRecords, WriterInsideTheDatabaseLocksAndAnotherThreadBothFinish) {
  constexpr int kRounds = 200;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i)
      EXPECT_EQ(1, RecordDeviceReach(db(), i % 2 == 0, 20, 1, T + i, "icmp", "x", kReachWriteForce));
  });
  for (int i = 0; i < kRounds; ++i) {
    CDBUSequenceHold sequence(db());
    CDBUConnectionHold connection(db());
    EXPECT_EQ(1, RecordDeviceReach(db(), true, 21, 1, T + i, "poll", "", kReachWriteForce));
  }
  other.join();
  EXPECT_EQ(1u, ReachRows(20).size());
  EXPECT_EQ(std::vector<std::string>{Row(T + kRounds - 1, T + kRounds - 1, "poll", "")}, ReachRows(21));
}

NV_REACH_DIALECTS(ReachRecords);

}  // namespace
