// A pass's write-back beside the judging, on both dialects: records handed
// to the writers in parts while more are added reach their sensor rows like
// those written in one transaction on the pass's connection, come back in the
// order added, and a refused row is counted with its reason (SQLite: a
// trigger refuses it). Also which databases take connections beside the
// pass's own.
#include "poll/pass/pass_write_back.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poll/pass/pass_connections.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "tests/poll/pass/pass_test_db.h"

namespace {

using passtest::DialectTest;

class PassWriteBack : public DialectTest {
 protected:
  // n sensors of one device; their dpids ascending.
  std::vector<int64_t> Sensors(int n) {
    const int64_t d = db_->AddDevice("127.0.0.1");
    const int64_t pid = db_->Pid("sysuptime");
    std::string values;
    for (int s = 0; s < n; ++s)
      values += std::string(s ? "," : "") + "(" + std::to_string(d) + ", " + std::to_string(pid) +
                ", 60, '', 'old', 1, 7, 'ok')";
    db_->Run("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, rate_state, "
             "enabled, last_polled_at, last_status) VALUES " + values);
    std::vector<int64_t> ids;
    CDBU::SelectInt64List(db(), "SELECT dpid FROM nrvn_s_device_parameter WHERE did=" + std::to_string(d) +
                                    " ORDER BY dpid", &ids);
    return ids;
  }
  // Every third record keeps its status (only the poll time and state text).
  static SensorResultRow Record(int64_t dpid, size_t i) {
    SensorResultRow r;
    r.dpid = dpid;
    r.last_polled_at = 1000 + static_cast<int64_t>(i);
    r.last_value = "v" + std::to_string(i);
    r.last_status = i % 7 == 0 ? "warning" : "ok";
    r.rate_state = "s" + std::to_string(i);
    r.state_only = i % 3 == 0 ? 1 : 0;
    return r;
  }
  std::string Row(int64_t dpid) {
    const auto rows = db_->Rows("SELECT last_polled_at, last_value, last_status, rate_state FROM "
                                "nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid));
    return rows.empty() ? "missing" : rows[0];
  }
  static std::string Expected(size_t i) {
    const SensorResultRow r = Record(0, i);
    return std::to_string(r.last_polled_at) + "|" + (r.state_only ? std::string("NULL") : r.last_value) + "|" +
           (r.state_only ? std::string("ok") : r.last_status) + "|" + r.rate_state;
  }
};

TEST_P(PassWriteBack, RecordsWrittenBesideTheirAdditionReachTheirRowsInOrder) {
  const std::vector<int64_t> ids = Sensors(1300);
  const std::string before = Row(ids[0]);
  ASSERT_NE("missing", before);
  CDBUConnectionPool connections(db(), 4);
  CPassWriteBack writeBack(db());
  writeBack.Start(&connections, 4);
  EXPECT_EQ(GetParam() == CDBU::kSqlite, writeBack.Turn() != nullptr) << "SQLite takes one writer at a time";
  for (size_t i = 0; i < ids.size(); ++i) writeBack.Add(Record(ids[i], i));
  const WriteBackOutcome out = writeBack.Finish();
  EXPECT_EQ(0, out.not_stored) << out.error;
  EXPECT_GE(out.statements, 2);
  EXPECT_GE(connections.OpenCount(), 1u) << "a writer wrote on a connection of its own";
  ASSERT_EQ(ids.size(), writeBack.Records().size());
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(ids[i], writeBack.Records()[i].dpid) << i;
    // A kept status keeps the value text the row had (NULL here).
    std::string want = Expected(i);
    ASSERT_EQ(want, Row(ids[i])) << "record " << i;
  }
}

// Without writers (none started) every record is written by Finish on the
// pass's connection, with the same rows.
TEST_P(PassWriteBack, WithoutWritersFinishWritesEveryRecord) {
  const std::vector<int64_t> ids = Sensors(40);
  CPassWriteBack writeBack(db());
  EXPECT_EQ(nullptr, writeBack.Turn());
  for (size_t i = 0; i < ids.size(); ++i) writeBack.Add(Record(ids[i], i));
  const WriteBackOutcome out = writeBack.Finish();
  EXPECT_EQ(0, out.not_stored) << out.error;
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(Expected(i), Row(ids[i])) << i;
}

NV_PASS_DIALECTS(PassWriteBack);

// SQLite: a trigger refuses one sensor's update; the writer's part counts it
// with the database's reason and writes every other record.
class PassWriteBackRefused : public PassWriteBack {};

TEST_P(PassWriteBackRefused, ARefusedRowIsCountedWithItsReasonAndTheOthersAreWritten) {
  const std::vector<int64_t> ids = Sensors(700);
  db_->Run("CREATE TRIGGER refuse_one BEFORE UPDATE ON nrvn_s_device_parameter WHEN OLD.dpid = " +
           std::to_string(ids[400]) + " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  CDBUConnectionPool connections(db(), 2);
  CPassWriteBack writeBack(db());
  writeBack.Start(&connections, 1);
  for (size_t i = 0; i < ids.size(); ++i) writeBack.Add(Record(ids[i], i));
  const WriteBackOutcome out = writeBack.Finish();
  EXPECT_EQ(1, out.not_stored);
  EXPECT_NE(std::string::npos, out.error.find("constraint")) << out.error;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i == 400)
      EXPECT_EQ("7|NULL|ok|old", Row(ids[i]));
    else
      ASSERT_EQ(Expected(i), Row(ids[i])) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, PassWriteBackRefused, ::testing::Values(CDBU::kSqlite), passtest::DialectName);

// Only what another connection sees whole takes connections beside the
// pass's: a server, an SQLite file in WAL mode; not an SQLite database in
// memory.
TEST(PassConnections, ADatabaseInMemoryTakesNoneAndAFileInWalModeDoes) {
  CDBU memory(CDBU::kSqlite);
  ASSERT_EQ(0, memory.ConnectToDBServer(":memory:"));
  EXPECT_FALSE(DatabaseTakesPassConnections(&memory));
  dbtest::SqliteDb file("pass-connections");
  ASSERT_NE(nullptr, file.get());
  EXPECT_TRUE(DatabaseTakesPassConnections(file.get()));
  EXPECT_FALSE(DatabaseTakesPassConnections(nullptr));
}

}  // namespace
