// The flow store on a real flows.db, read back and prepared with the sqlite3
// program: the schema and its upgrade of older files, the minute buckets and
// what a flush writes, the exporter counts and listener states, the pause
// rows of the disk guard and the minute-row retention.
#include "flows/flow_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "flows/apps/flow_apps.h"
#include "flows/attribution/flow_attribution.h"
#include "service/process/history_pause.h"
#include "telemetry/listener_registry.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

using teltest::Sqlite3;
using teltest::TempFolder;

constexpr int64_t kNoon = 1766059200;  // a day's 12:00:00 UTC

FlowRecord Rec(const std::string& exporter, const std::string& src, const std::string& dst, uint64_t bytes,
               int64_t ts = kNoon + 10) {
  FlowRecord r;
  r.exporter_ip = exporter;
  r.src = src;
  r.dst = dst;
  r.proto = 6;
  r.src_port = 40000;
  r.dst_port = 443;
  r.bytes = bytes;
  r.packets = 1;
  r.ts_unix = ts;
  return r;
}

class FlowStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearFlowAttribution();
    SetHistoryWritesPaused(false);
  }
  void TearDown() override {
    store.Close();
    SetHistoryWritesPaused(false);
    ClearFlowAttribution();
  }
  std::string Q(const std::string& sql) { return Sqlite3(file, sql); }

  TempFolder dir{"flowstore"};
  std::string file = dir.File("flows.db");
  FlowStore store;
};

TEST_F(FlowStoreTest, NewFileHasTheTablesAndIndexesInOrderAndASecondOpenChangesNothing) {
  ASSERT_EQ(0, store.Open(file));
  const std::string objects = Q("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid;");
  const std::string want =
      "table nv_flow_talker\nindex ix_flow_talker_ts\ntable nv_flow_conv\nindex ix_flow_conv_ts\n"
      "table nv_flow_iface\nindex ix_flow_iface_ts\ntable nv_flow_dscp\nindex ix_flow_dscp_ts\n"
      "table nv_flow_app\nindex ix_flow_app_ts\ntable nv_flow_summary\nindex ix_flow_summary_ts\n"
      "index ix_flow_summary_pst\ntable nv_flow_exporter_seen\ntable nv_flow_pause\ntable nv_flow_meta\n"
      "table nv_flow_items\ntable nv_flow_hour_iface\nindex ix_flow_hour_iface_ts\ntable nv_flow_hour_exporter\n"
      "index ix_flow_hour_exporter_ts\ntable nv_flow_hour_dscp\nindex ix_flow_hour_dscp_ts\n"
      "table nv_flow_hour_talker\nindex ix_flow_hour_talker_ts\ntable nv_flow_hour_app\nindex ix_flow_hour_app_ts\n"
      "table nv_flow_app_hours\ntable nv_flow_dscp_hours\ntable nv_flow_iface_hours\ntable nv_flow_hour_sums_cut\n"
      "trigger tr_flow_app_hours_add\ntrigger tr_flow_app_hours_odd\ntrigger tr_flow_app_hours_cut\n"
      "trigger tr_flow_app_hours_change\ntrigger tr_flow_dscp_hours_add\ntrigger tr_flow_dscp_hours_odd\n"
      "trigger tr_flow_dscp_hours_cut\ntrigger tr_flow_dscp_hours_change\ntrigger tr_flow_iface_hours_add\n"
      "trigger tr_flow_iface_hours_odd\ntrigger tr_flow_iface_hours_cut\ntrigger tr_flow_iface_hours_change";
  EXPECT_EQ(want, objects);
  EXPECT_EQ("wal", Q("PRAGMA journal_mode;"));
  const std::string schema = Q(".schema");
  EXPECT_EQ(0, store.Open(file));  // already open: the first connection stays
  store.Close();
  store.Close();  // closed: nothing
  EXPECT_EQ(0, store.Open(file));
  store.Close();
  EXPECT_EQ(schema, Q(".schema"));
  EXPECT_EQ(-1, store.Open(dir.File("missing/flows.db")));
  EXPECT_FALSE(store.IsOpen());
}

TEST_F(FlowStoreTest, OlderFileGainsColumnsAndItsOpenPausesClose) {
  Q("CREATE TABLE nv_flow_talker (bucket_ts INTEGER NOT NULL, exporter_ip TEXT NOT NULL, addr TEXT NOT NULL, "
    "bytes INTEGER NOT NULL, packets INTEGER NOT NULL);"
    "CREATE TABLE nv_flow_conv (bucket_ts INTEGER NOT NULL, exporter_ip TEXT NOT NULL, src TEXT NOT NULL, "
    "dst TEXT NOT NULL, proto INTEGER NOT NULL, dst_port INTEGER NOT NULL, bytes INTEGER NOT NULL, "
    "packets INTEGER NOT NULL);"
    "CREATE TABLE nv_flow_iface (bucket_ts INTEGER NOT NULL, exporter_ip TEXT NOT NULL, if_index INTEGER NOT NULL, "
    "in_bytes INTEGER NOT NULL, out_bytes INTEGER NOT NULL);"
    "CREATE TABLE nv_flow_dscp (bucket_ts INTEGER NOT NULL, exporter_ip TEXT NOT NULL, dscp INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL, packets INTEGER NOT NULL);"
    "CREATE TABLE nv_flow_pause (start_ts INTEGER NOT NULL, end_ts INTEGER NOT NULL DEFAULT 0);"
    "INSERT INTO nv_flow_talker VALUES (60, '10.0.0.1', '10.0.0.9', 5, 1);"
    "INSERT INTO nv_flow_conv VALUES (60, '10.0.0.1', '10.0.0.9', '10.0.0.8', 6, 443, 5, 1);"
    "INSERT INTO nv_flow_iface VALUES (60, '10.0.0.1', 3, 5, 0);"
    "INSERT INTO nv_flow_dscp VALUES (60, '10.0.0.1', 0, 5, 1);"
    "INSERT INTO nv_flow_pause VALUES (500, 0);");
  ASSERT_EQ(0, store.Open(file));
  store.Close();
  // an open pause left by a killed process, with and without a seen time
  Q("INSERT INTO nv_flow_pause VALUES (1000, 0, 1600);");
  ASSERT_EQ(0, store.Open(file));
  EXPECT_EQ("0", Q("SELECT pbid FROM nv_flow_talker;"));
  EXPECT_EQ("0|0", Q("SELECT dscp, pbid FROM nv_flow_conv;"));
  EXPECT_EQ("0", Q("SELECT pbid FROM nv_flow_iface;"));
  EXPECT_EQ("0", Q("SELECT pbid FROM nv_flow_dscp;"));
  EXPECT_EQ("500|500|0\n1000|1600|1600", Q("SELECT start_ts, end_ts, seen_ts FROM nv_flow_pause ORDER BY start_ts;"));
}

TEST_F(FlowStoreTest, OpenLoadsTheLatest256ExportersAndPublishesThem) {
  std::string sql = "CREATE TABLE nv_flow_exporter_seen (exporter_ip TEXT NOT NULL PRIMARY KEY, proto TEXT NOT NULL, "
                    "packets INTEGER NOT NULL, bytes INTEGER NOT NULL, records INTEGER NOT NULL, no_record INTEGER "
                    "NOT NULL, unrecognized INTEGER NOT NULL, first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL);"
                    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300) "
                    "INSERT INTO nv_flow_exporter_seen SELECT '10.1.' || (x / 256) || '.' || (x % 256), 'netflow', "
                    "x, 100 * x, 2 * x, 0, 0, 1000, 1000 + x FROM c;"
                    "INSERT INTO nv_flow_exporter_seen VALUES ('', 'netflow', 1, 1, 1, 0, 0, 1, 99999);";
  Q(sql);
  ASSERT_EQ(0, store.Open(file));
  std::vector<FlowExporterEntry> exporters;
  store.GetReceiverState(nullptr, &exporters);
  ASSERT_EQ(256u, exporters.size());
  int64_t oldest = INT64_MAX;
  for (const FlowExporterEntry& e : exporters) {
    oldest = std::min(oldest, e.row.last_seen);
    EXPECT_EQ(0, e.datagramsSinceOpen);
    EXPECT_FALSE(e.row.exporter_ip.empty());
  }
  EXPECT_EQ(1000 + 45, oldest);
  for (size_t i = 1; i < exporters.size(); ++i) EXPECT_LT(exporters[i - 1].row.exporter_ip, exporters[i].row.exporter_ip);
  FlowSourceState state;
  bool published = false;
  {
    std::lock_guard<std::mutex> lock(FlowAttributionLock());
    FlowAttributionSnapshot(&state, &published);
  }
  EXPECT_TRUE(published);
  EXPECT_EQ(256u, state.exporters.size());
}

TEST_F(FlowStoreTest, SettingsTakeTheirFallbacks) {
  EXPECT_EQ(50, store.TopTalkersPerMinute());
  store.SetTopTalkersPerMinute(0);
  EXPECT_EQ(50, store.TopTalkersPerMinute());
  store.SetTopTalkersPerMinute(20);
  EXPECT_EQ(20, store.TopTalkersPerMinute());
  store.SetRetentionDays(0);
  EXPECT_EQ(7, store.RetentionDays());
  store.SetRetentionDays(30);
  EXPECT_EQ(30, store.RetentionDays());
  EXPECT_EQ(0, store.HourlyDays());
  store.SetHourlyDays(-1);
  EXPECT_EQ(90, store.HourlyDays());
  store.SetSizeCeilingMb(0);
  EXPECT_EQ(2147483648LL, store.SizeCeilingBytes());
  store.SetSizeCeilingMb(10);
  EXPECT_EQ(10LL * 1048576, store.SizeCeilingBytes());
  EXPECT_EQ(0, store.FileBytes());
  ASSERT_EQ(0, store.Open(file));
  store.Close();
  std::filesystem::remove(file + "-wal");
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(file)), store.FileBytes());
}

// The marks of nv_flow_meta are read on opening; the hourly history starts
// at the earlier of rollup_since and the minute floor, never before the
// ceiling floor, and not at all until an hour was rolled.
TEST_F(FlowStoreTest, MarksLoadOnOpenAndBoundTheHourlyHistory) {
  constexpr int64_t h = 3600;
  struct Case {
    int64_t since, until, floor, ceiling, start;
  };
  const std::vector<Case> cases = {
      {1000 * h, 2000 * h, 900 * h, 950 * h, 950 * h}, {1000 * h, 2000 * h, 900 * h, 0, 900 * h},
      {1000 * h, 2000 * h, 0, 0, 1000 * h},            {1000 * h, 2000 * h, 1100 * h, 0, 1000 * h},
      {2000 * h, 2000 * h, 0, 0, 0},                   {1000 * h, 0, 0, 0, 0},
      {0, 2000 * h, 900 * h, 0, 0},
  };
  ASSERT_EQ(0, store.Open(file));
  store.Close();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since);
    SCOPED_TRACE(c.until);
    Q("DELETE FROM nv_flow_meta; INSERT INTO nv_flow_meta VALUES ('rollup_since', " + std::to_string(c.since) +
      "), ('rollup_until', " + std::to_string(c.until) + "), ('minute_floor', " + std::to_string(c.floor) +
      "), ('ceiling_floor', " + std::to_string(c.ceiling) + ");");
    ASSERT_EQ(0, store.Open(file));
    EXPECT_EQ(c.start, store.HourlyHistoryStart());
    EXPECT_EQ(c.floor, store.MinuteFloor());
    store.Close();
  }
  Q("DELETE FROM nv_flow_meta;");
  ASSERT_EQ(0, store.Open(file));
  EXPECT_EQ(0, store.HourlyHistoryStart());
  EXPECT_EQ(0, store.MinuteFloor());
  EXPECT_EQ(1, store.SetMeta("rollup_until", 7200));
  EXPECT_EQ(1, store.SetMeta("rollup_until", 10800));  // replaced, not added
  EXPECT_EQ("rollup_until|10800", Q("SELECT k, v FROM nv_flow_meta WHERE k LIKE 'rollup%';"));
  store.Close();
  EXPECT_EQ(0, store.SetMeta("rollup_until", 1));
}

TEST(FlowStoreHelpersTest, HoursAndMinuteText) {
  EXPECT_EQ("1970-01-01 00:00 UTC", UtcMinuteText(0));
  EXPECT_EQ("2025-12-18 12:00 UTC", UtcMinuteText(kNoon + 59));
  EXPECT_EQ(3600, FloorToHour(7199));
  EXPECT_EQ(-3600, FloorToHour(-1));
  EXPECT_EQ(7200, CeilToHour(3601));
  EXPECT_EQ(3600, CeilToHour(3600));
  EXPECT_EQ(0, CeilToHour(-1));
  EXPECT_EQ(0, FileSizeOf("/nonexistent/flows.db"));
}

// Each case adds records to an empty store and flushes past their minute.
struct IngestCase {
  const char* name;
  std::vector<FlowRecord> records;
  const char* sql;
  const char* want;
};

TEST_F(FlowStoreTest, RecordsLandInTheirTables) {
  FlowRecord emptySrc = Rec("10.0.0.1", "", "10.9.9.9", 100);
  FlowRecord ef = Rec("10.0.0.1", "10.0.0.5", "10.9.9.9", 70);
  ef.tos = 0xB8;
  FlowRecord in3 = Rec("10.0.0.1", "10.0.0.5", "10.9.9.9", 40);
  in3.in_if = 3;
  in3.packets = 9;
  FlowRecord both = in3;
  both.out_if = 4;
  both.bytes = 2;
  FlowRecord probeless = Rec("10.0.0.1", "", "", 1000);
  probeless.in_if = 7;
  const std::vector<IngestCase> cases = {
      {"empty src: no talker, no conversation",
       {emptySrc},
       "SELECT (SELECT COUNT(*) FROM nv_flow_talker), (SELECT COUNT(*) FROM nv_flow_conv), "
       "(SELECT bytes FROM nv_flow_dscp), (SELECT app || ':' || bytes FROM nv_flow_app);",
       "0|0|100|https:100"},
      {"tos 0xB8 is DSCP 46", {ef}, "SELECT dscp, bytes FROM nv_flow_dscp; SELECT dscp FROM nv_flow_conv;", "46|70\n46"},
      {"interfaces count bytes only",
       {in3, both},
       "SELECT if_index, in_bytes, out_bytes FROM nv_flow_iface ORDER BY if_index;",
       "3|42|0\n4|0|2"},
      {"no address: interfaces only",
       {probeless},
       "SELECT (SELECT COUNT(*) FROM nv_flow_dscp), (SELECT COUNT(*) FROM nv_flow_app), "
       "(SELECT in_bytes FROM nv_flow_iface);",
       "0|0|1000"},
      {"talkers and conversations sum",
       {Rec("10.0.0.1", "10.0.0.5", "10.9.9.9", 5), Rec("10.0.0.1", "10.0.0.5", "10.9.9.8", 6)},
       "SELECT addr, bytes, packets FROM nv_flow_talker; SELECT COUNT(*) FROM nv_flow_conv;",
       "10.0.0.5|11|2\n2"},
  };
  store.EnableApplications(0);
  for (const IngestCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    std::filesystem::remove(file + "-wal");
    std::filesystem::remove(file + "-shm");
    ASSERT_EQ(0, store.Open(file));
    for (const FlowRecord& r : c.records) EXPECT_EQ(0, store.AddRecord(r, 0));
    EXPECT_GT(store.Flush(kNoon + 61), 0);
    EXPECT_EQ(c.want, Q(c.sql));
    EXPECT_EQ("0", Q("SELECT COUNT(*) FROM nv_flow_dscp WHERE bucket_ts != " + std::to_string(kNoon) +
                     " OR pbid != 0;"));
    store.Close();
  }
}

TEST_F(FlowStoreTest, FlushWritesTheMinutesBeforeNowsAndKeepsTheCurrentOne) {
  ASSERT_EQ(0, store.Open(file));
  store.AddRecord(Rec("10.0.0.1", "10.0.0.5", "10.9.9.9", 1, kNoon - 30), 0);  // 11:59
  store.AddRecord(Rec("10.0.0.1", "10.0.0.5", "10.9.9.9", 2, kNoon + 5), 0);   // 12:00
  store.AddRecord(Rec("10.0.0.1", "10.0.0.5", "10.9.9.9", 4, kNoon + 5), 7);   // 12:00, probe 7
  EXPECT_EQ(3, store.Flush(kNoon + 59));  // talker, conversation, DSCP of 11:59
  EXPECT_EQ(std::to_string(kNoon - 60) + "|1|0", Q("SELECT bucket_ts, bytes, pbid FROM nv_flow_talker;"));
  EXPECT_EQ(6, store.Flush(kNoon + 59 + 61));
  EXPECT_EQ(std::to_string(kNoon) + "|2|0\n" + std::to_string(kNoon) + "|4|7",
            Q("SELECT bucket_ts, bytes, pbid FROM nv_flow_talker WHERE bucket_ts = " + std::to_string(kNoon) +
              " ORDER BY pbid;"));
  // a late record of a written minute is a new bucket, written again
  store.AddRecord(Rec("10.0.0.1", "10.0.0.5", "10.9.9.9", 8, kNoon + 5), 0);
  EXPECT_EQ(3, store.Flush(kNoon + 200));
  EXPECT_EQ("2", Q("SELECT COUNT(*) FROM nv_flow_talker WHERE pbid = 0 AND bucket_ts = " + std::to_string(kNoon) + ";"));
  // Close writes what is pending, whatever its minute
  store.AddRecord(Rec("10.0.0.1", "10.0.0.5", "10.9.9.9", 16, kNoon + 400), 0);
  store.Close();
  EXPECT_EQ("16", Q("SELECT bytes FROM nv_flow_talker WHERE bucket_ts = " + std::to_string(kNoon + 360) + ";"));
}

// An exporter whose clock is behind sends records of minutes already
// written, datagram after datagram, each followed by a flush: they make a
// new bucket of their old minute, and late buckets are written by the first
// flush of each minute only, so a minute gets a few more sets of rows, not
// one a datagram, and every byte is kept (the queries sum the sets).
TEST_F(FlowStoreTest, LateRecordsOfAWrittenMinuteAreWrittenOnceAMinute) {
  ASSERT_EQ(0, store.Open(file));
  store.AddRecord(Rec("10.0.0.1", "10.0.0.5", "10.9.9.9", 1, kNoon + 5), 0);  // 12:00, in time
  EXPECT_EQ(3, store.Flush(kNoon + 61));
  // from 12:01:31 to 12:03:30, two datagrams a second of an exporter 90 s
  // behind (records of 12:00:01 to 12:02:00), each flushed
  int64_t bytes = 1;
  std::vector<int64_t> writtenAt;
  for (int i = 0; i < 240; ++i) {
    const int64_t now = kNoon + 91 + i / 2;
    store.AddRecord(Rec("10.0.0.2", "10.0.0.6", "10.9.9.9", 2, now - 90), 0);
    bytes += 2;
    if (store.Flush(now) > 0) writtenAt.push_back(now);
  }
  // the first late datagram's flush, then only the first flushes of 12:02
  // and of 12:03 wrote
  EXPECT_EQ((std::vector<int64_t>{kNoon + 91, kNoon + 120, kNoon + 180}), writtenAt);
  store.Flush(kNoon + 210 + 61);  // a stopping listener's flush
  // a set of the behind exporter per minute of writes, not one a datagram
  EXPECT_EQ(std::to_string(kNoon) + "|3\n" + std::to_string(kNoon + 60) + "|2\n" + std::to_string(kNoon + 120) +
                "|1",
            Q("SELECT bucket_ts, COUNT(*) FROM nv_flow_dscp WHERE exporter_ip = '10.0.0.2' GROUP BY bucket_ts "
              "ORDER BY bucket_ts;"));
  EXPECT_EQ(std::to_string(bytes), Q("SELECT SUM(bytes) FROM nv_flow_dscp;"));
  EXPECT_EQ(std::to_string(bytes), Q("SELECT SUM(bytes) FROM nv_flow_talker;"));
}

// A stream stamped before a minute boundary, as a v9 exporter does: 330
// datagrams of 48 records of 12:00, each flushed as the listener does, all
// arriving during 12:01 after 12:00 was written. The minute gets two more
// sets of rows (the first late datagram's, and the rest's at the first
// flush of 12:02), not a set a datagram; every byte is kept.
TEST_F(FlowStoreTest, AStreamStampedBeforeAMinuteBoundaryAddsTwoSetsToThatMinuteNotOneADatagram) {
  ASSERT_EQ(0, store.Open(file));
  store.AddRecord(Rec("10.0.0.1", "10.0.0.5", "10.9.9.9", 1, kNoon + 59), 0);
  EXPECT_EQ(3, store.Flush(kNoon + 60));  // 12:00 written in time
  int64_t bytes = 1;
  int flushesThatWrote = 0;
  for (int d = 0; d < 330; ++d) {
    std::vector<FlowRecord> records;
    for (int i = 0; i < 48; ++i) {
      const int n = d * 48 + i;
      records.push_back(Rec("10.0.0.1", "10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250),
                            "10.9.9." + std::to_string(n % 200), 10, kNoon + 59));
      bytes += 10;
    }
    store.AddRecords(records.data(), records.size(), 0);
    if (store.Flush(kNoon + 61 + d / 6) > 0) ++flushesThatWrote;  // 12:01:01 to 12:01:55
  }
  // the first late datagram's flush of 12:01 wrote its set; the others waited
  EXPECT_EQ(1, flushesThatWrote);
  EXPECT_GT(store.Flush(kNoon + 120), 0);
  const std::string minute = std::to_string(kNoon);
  EXPECT_EQ("3", Q("SELECT COUNT(*) FROM nv_flow_dscp WHERE bucket_ts = " + minute + ";"));
  EXPECT_LE(std::stoi(Q("SELECT COUNT(*) FROM nv_flow_conv WHERE bucket_ts = " + minute + ";")), 3 * 50);
  EXPECT_LE(std::stoi(Q("SELECT COUNT(*) FROM nv_flow_talker WHERE bucket_ts = " + minute + ";")), 3 * 50);
  EXPECT_EQ(std::to_string(bytes), Q("SELECT SUM(bytes) FROM nv_flow_dscp;"));
  EXPECT_EQ(std::to_string(330 * 48 + 1), Q("SELECT SUM(packets) FROM nv_flow_dscp;"));
}

// A decoder hands an IPv4 address with its number beside the text: the
// store keys it as it keys the same text, so a talker and a conversation
// stay one whichever form the records came in; a text without the number,
// and a number with its bit clear, are read from the text.
TEST_F(FlowStoreTest, DecodedIpv4NumbersKeyAsTheirTexts) {
  ASSERT_EQ(0, store.Open(file));
  FlowRecord decoded = Rec("10.0.0.1", "192.0.2.7", "198.51.100.255", 5);
  decoded.src_v4 = 0xC0000207;
  decoded.dst_v4 = 0xC63364FF;
  decoded.v4 = kFlowSrcV4 | kFlowDstV4;
  store.AddRecord(decoded, 0);
  store.AddRecord(Rec("10.0.0.1", "192.0.2.7", "198.51.100.255", 7), 0);
  FlowRecord unset = Rec("10.0.0.1", "192.0.2.8", "198.51.100.255", 11);
  unset.src_v4 = 0xC0000207;  // not marked: the text holds
  store.AddRecord(unset, 0);
  store.Flush(kNoon + 61);
  EXPECT_EQ("192.0.2.8|11\n192.0.2.7|12", Q("SELECT addr, bytes FROM nv_flow_talker ORDER BY bytes;"));
  EXPECT_EQ("192.0.2.8|198.51.100.255|11\n192.0.2.7|198.51.100.255|12",
            Q("SELECT src, dst, bytes FROM nv_flow_conv ORDER BY bytes;"));
}

TEST_F(FlowStoreTest, TopTalkersKeepTheBiggestAndTheGreaterTextsOnTies) {
  ASSERT_EQ(0, store.Open(file));
  // 60 talkers: 40 of 100 bytes, 20 of 50 bytes; 50 are kept
  for (int i = 0; i < 60; ++i) {
    char src[32];
    snprintf(src, sizeof src, "10.0.1.%02d", i);
    store.AddRecord(Rec(i % 2 ? "10.0.0.2" : "10.0.0.1", src, "10.9.9.9", i < 40 ? 100 : 50), 0);
  }
  store.Flush(kNoon + 61);
  EXPECT_EQ("50", Q("SELECT COUNT(*) FROM nv_flow_talker;"));
  EXPECT_EQ("40|100\n10|50", Q("SELECT COUNT(*), bytes FROM nv_flow_talker GROUP BY bytes ORDER BY bytes DESC;"));
  // among the 50-byte ones, exporter 10.0.0.2 first, then the greater addresses
  EXPECT_EQ("10.0.0.2|10\n", Q("SELECT exporter_ip, COUNT(*) FROM nv_flow_talker WHERE bytes = 50 GROUP BY exporter_ip;") + "\n");
  EXPECT_EQ("10.0.1.41", Q("SELECT MIN(addr) FROM nv_flow_talker WHERE bytes = 50;"));
  EXPECT_EQ("50", Q("SELECT COUNT(*) FROM nv_flow_conv;"));
}

// Address texts are written back as they came, whatever their form, and
// ties order by the texts, not by the addresses they name.
TEST_F(FlowStoreTest, AddressTextsComeBackVerbatimAndTiesOrderByText) {
  ASSERT_EQ(0, store.Open(file));
  store.SetTopTalkersPerMinute(3);
  // in text order "10.0.0.9 " > "10.0.0.9" > "10.0.0.89" > "10.0.0.100" > ...
  for (const char* src : {"10.0.0.100", "10.0.0.9", "010.0.0.9", "10.0.0.10", "10.0.0.89", "10.0.0.9 "})
    store.AddRecord(Rec("10.0.0.1", src, "fe80::1", 5), 0);
  store.Flush(kNoon + 61);
  EXPECT_EQ("10.0.0.9 \n10.0.0.9\n10.0.0.89", Q("SELECT addr FROM nv_flow_talker ORDER BY rowid;"));
  EXPECT_EQ("10.0.0.9 |fe80::1\n10.0.0.9|fe80::1\n10.0.0.89|fe80::1",
            Q("SELECT src, dst FROM nv_flow_conv ORDER BY rowid;"));
  // texts longer than a short string's own buffer too (their copies are
  // gone before the row is stepped)
  const std::vector<std::string> sources = {"10.0.0.9",    "10.0.0.10",       "010.0.0.9",
                                            "2001:db8::1", "::ffff:10.0.0.1", "255.255.255.255",
                                            "2a00:1450::11:12", "2a00:1450:4001:82a::200e"};
  store.SetTopTalkersPerMinute(50);
  for (const std::string& src : sources) store.AddRecord(Rec("10.0.0.1", src, src, 1, kNoon + 70), 0);
  store.Flush(kNoon + 121);
  std::string want;
  std::vector<std::string> sorted = sources;
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& s : sorted) want += (want.empty() ? "" : "\n") + s + "|" + s;
  EXPECT_EQ(want, Q("SELECT src, dst FROM nv_flow_conv WHERE bucket_ts = " + std::to_string(kNoon + 60) +
                    " ORDER BY src;"));
}

TEST_F(FlowStoreTest, ApplicationsAreCutAt256RowsPerExporter) {
  store.EnableApplications(1);
  std::vector<FlowAppRuleRow> rules;
  for (int i = 0; i < 256; ++i) {
    rules.push_back({i + 1, i, true, "app" + std::to_string(i), "udp/" + std::to_string(20000 + i)});
  }
  std::shared_ptr<nv_flowapp_table_t> table;
  ASSERT_EQ(256, FlowAppCompileRules(rules, &table, nullptr));
  store.SetApplicationTable(table);
  ASSERT_EQ(0, store.Open(file));
  // 300 applications of one exporter (256 by rule, 44 by service name), bytes 1 to 300; 256 of another
  auto add = [&](const std::string& exporter, int apps) {
    for (int i = 0; i < apps; ++i) {
      FlowRecord r = Rec(exporter, "10.0.0.5", "10.9.9.9", static_cast<uint64_t>(i + 1));
      r.proto = 17;
      r.src_port = 60000;
      r.dst_port = static_cast<uint16_t>(i < 256 ? 20000 + i : 100 + i);  // the rest: service names
      store.AddRecord(r, 0);
    }
  };
  add("10.0.0.1", 300);
  add("10.0.0.2", 256);
  store.Flush(kNoon + 61);
  EXPECT_EQ("10.0.0.1|256\n10.0.0.2|256", Q("SELECT exporter_ip, COUNT(*) FROM nv_flow_app GROUP BY exporter_ip;"));
  // 255 largest of A are 46..300; the remainder carries 1..45
  EXPECT_EQ("0|0||4|1035|45", Q("SELECT proto, port, app, cls, bytes, packets FROM nv_flow_app WHERE cls = 4;"));
  EXPECT_EQ("46", Q("SELECT MIN(bytes) FROM nv_flow_app WHERE exporter_ip = '10.0.0.1' AND cls != 4;"));
  EXPECT_EQ("0", Q("SELECT COUNT(*) FROM nv_flow_app WHERE exporter_ip = '10.0.0.2' AND cls = 4;"));
  EXPECT_EQ("17|20000|app0|1", Q("SELECT proto, port, app, cls FROM nv_flow_app WHERE exporter_ip = '10.0.0.2' "
                                 "AND bytes = 1;"));
}

TEST_F(FlowStoreTest, ExporterCountsAndTheFullMap) {
  ASSERT_EQ(0, store.Open(file));
  const int64_t t0 = 100000;
  store.NoteExporterDatagram("10.0.0.1", "netflow", 1400, 0, -1, t0);     // undecodable
  store.NoteExporterDatagram("10.0.0.1", "netflow", -5, 30, 0, t0 + 2);   // 30 records
  store.NoteExporterDatagram("10.0.0.1", "sflow", 100, 0, 0, t0 + 2);     // no record: a row of its own
  std::vector<FlowExporterEntry> ex;
  store.GetReceiverState(nullptr, &ex);
  ASSERT_EQ(2u, ex.size());
  const FlowExporterRow& r = ex[0].row;
  EXPECT_EQ("netflow", r.proto);
  EXPECT_EQ(2, r.packets);
  EXPECT_EQ(1400, r.bytes);
  EXPECT_EQ(30, r.records);
  EXPECT_EQ(0, r.no_record);
  EXPECT_EQ(1, r.unrecognized);
  EXPECT_EQ(t0, r.first_seen);
  EXPECT_EQ(t0 + 2, r.last_seen);
  EXPECT_EQ(2, ex[0].datagramsSinceOpen);
  EXPECT_EQ("sflow|1|100|0|1", ex[1].row.proto + "|" + std::to_string(ex[1].row.packets) + "|" +
                                   std::to_string(ex[1].row.bytes) + "|" + std::to_string(ex[1].row.records) + "|" +
                                   std::to_string(ex[1].row.no_record));

  for (int i = 3; i <= 256; ++i) {
    store.NoteExporterDatagram("10.0.1." + std::to_string(i), "netflow", 10, 1, 0, t0 + 10 + i);
  }
  store.NoteExporterDatagram("10.0.2.1", "netflow", 10, 1, 0, t0 + 86400 + 1);  // oldest seen t0 + 2: too recent
  store.GetReceiverState(nullptr, &ex);
  EXPECT_EQ(256u, ex.size());
  EXPECT_EQ(std::vector<std::string>{"10.0.2.1"}, store.OverflowExporters());
  store.NoteExporterDatagram("10.0.2.1", "netflow", 10, 1, 0, t0 + 86400 + 2);  // now 86400 s: evicted
  store.NoteExporterDatagram("10.0.2.2", "netflow", 10, 1, 0, t0 + 86400 + 2);  // and the other row of 10.0.0.1
  store.GetReceiverState(nullptr, &ex);
  EXPECT_EQ(256u, ex.size());
  EXPECT_TRUE(store.OverflowExporters().empty());
  bool old = false, fresh = false;
  for (const auto& e : ex) {
    old |= e.row.exporter_ip == "10.0.0.1";
    fresh |= e.row.exporter_ip == "10.0.2.1";
  }
  EXPECT_FALSE(old);
  EXPECT_TRUE(fresh);
  // rows with datagrams are written at the next flush
  store.Flush(t0 + 86400 + 100);
  EXPECT_EQ("256", Q("SELECT COUNT(*) FROM nv_flow_exporter_seen;"));
  EXPECT_EQ("netflow|1|10|1|0|0", Q("SELECT proto, packets, bytes, records, no_record, unrecognized FROM "
                                   "nv_flow_exporter_seen WHERE exporter_ip = '10.0.2.1';"));
}

// An address that sends NetFlow and sFlow is two exporter rows, each
// counted, written, read back and published; a file keyed by the address
// alone is rewritten with its rows kept.
TEST_F(FlowStoreTest, AnAddressSendingNetflowAndSflowIsCountedUnderBoth) {
  Q("CREATE TABLE nv_flow_exporter_seen (exporter_ip TEXT NOT NULL PRIMARY KEY, proto TEXT NOT NULL, packets INTEGER "
    "NOT NULL, bytes INTEGER NOT NULL, records INTEGER NOT NULL, no_record INTEGER NOT NULL, unrecognized INTEGER NOT "
    "NULL, first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL);"
    "INSERT INTO nv_flow_exporter_seen VALUES ('10.0.0.9', 'netflow', 5, 500, 10, 0, 0, 1000, 2000);");
  ASSERT_EQ(0, store.Open(file));
  const int64_t t0 = 1800000000;
  store.NoteExporterDatagram("10.0.0.9", "netflow", 100, 3, 3, t0);
  store.NoteExporterDatagram("10.0.0.9", "sflow", 200, 1, 1, t0 + 1);
  store.NoteExporterDatagram("10.0.0.9", "sflow", 200, 0, 0, t0 + 2, true);
  std::vector<FlowExporterEntry> ex;
  store.GetReceiverState(nullptr, &ex);
  ASSERT_EQ(2u, ex.size());
  {
    std::lock_guard<std::mutex> l(FlowAttributionLock());
    FlowSourceState s;
    FlowAttributionSnapshot(&s);
    std::set<std::string> published;
    for (const FlowExporterStatusRow& r : s.exporters) published.insert(r.address + "|" + r.protocol);
    EXPECT_EQ((std::set<std::string>{"10.0.0.9|netflow", "10.0.0.9|sflow"}), published);
  }
  store.Flush(t0 + 100);
  store.Close();
  EXPECT_EQ("10.0.0.9|netflow|6|13|0\n10.0.0.9|sflow|2|1|1",
            Q("SELECT exporter_ip, proto, packets, records, no_template FROM nv_flow_exporter_seen ORDER BY proto;"));
  ASSERT_EQ(0, store.Open(file));
  store.GetReceiverState(nullptr, &ex);
  EXPECT_EQ(2u, ex.size());
}

TEST_F(FlowStoreTest, ListenerStatesReachTheRegistryAndTheAttribution) {
  store.SetListenerState("netflow", 2055, false, "");
  store.SetListenerState("sflow", 6343, false, "address in use");
  store.SetListenerState("sflow", 6343, true, "ignored when bound");
  std::vector<FlowListenerState> ls;
  store.GetReceiverState(&ls, nullptr);
  ASSERT_EQ(2u, ls.size());
  EXPECT_EQ("netflow", ls[0].name);
  EXPECT_EQ("listener not bound", ls[0].detail);
  EXPECT_FALSE(ls[0].bound);
  EXPECT_TRUE(ls[1].bound);
  EXPECT_EQ("", ls[1].detail);
  FlowSourceState state;
  {
    std::lock_guard<std::mutex> lock(FlowAttributionLock());
    FlowAttributionSnapshot(&state);
  }
  EXPECT_EQ(0, state.listeners["netflow"]);
  EXPECT_EQ(1, state.listeners["sflow"]);
}

TEST_F(FlowStoreTest, DiskGuardDropsRecordsAndKeepsOnePauseRow) {
  ASSERT_EQ(0, store.Open(file));
  SetHistoryWritesPaused(true);
  EXPECT_NE(0, store.AddRecord(Rec("10.0.0.1", "10.0.0.5", "10.9.9.9", 5), 0));
  const int64_t t = kNoon + 120;
  EXPECT_EQ(0, store.Flush(t));
  EXPECT_EQ(std::to_string(t) + "|0|" + std::to_string(t), Q("SELECT start_ts, end_ts, seen_ts FROM nv_flow_pause;"));
  store.Flush(t + 59);
  EXPECT_EQ(std::to_string(t), Q("SELECT seen_ts FROM nv_flow_pause;"));
  store.Flush(t + 60);
  EXPECT_EQ(std::to_string(t + 60), Q("SELECT seen_ts FROM nv_flow_pause;"));
  store.Flush(t + 61);
  store.Flush(t + 119);
  EXPECT_EQ(std::to_string(t + 60), Q("SELECT seen_ts FROM nv_flow_pause;"));
  SetHistoryWritesPaused(false);
  store.Flush(t + 130);
  EXPECT_EQ("1|" + std::to_string(t + 130) + "|0", Q("SELECT COUNT(*), MAX(end_ts), COUNT(*) - 1 FROM nv_flow_pause;"));
  EXPECT_EQ("0", Q("SELECT COUNT(*) FROM nv_flow_talker;"));
  // a pause open at Close ends there
  SetHistoryWritesPaused(true);
  store.Flush(t + 200);
  store.Close();
  EXPECT_EQ("0", Q("SELECT COUNT(*) FROM nv_flow_pause WHERE end_ts = 0;"));
}

TEST_F(FlowStoreTest, MinuteRetentionHoldsBackUnrolledHoursForTwoDays) {
  const int64_t now = 1000 * 86400;
  const int64_t u = now - 21 * 86400;  // rollup until two weeks behind the 7-day cut
  Q("CREATE TABLE nv_flow_meta (k TEXT NOT NULL PRIMARY KEY, v INTEGER NOT NULL);"
    "INSERT INTO nv_flow_meta VALUES ('rollup_until', " + std::to_string(u) + ");");
  ASSERT_EQ(0, store.Open(file));
  Q("INSERT INTO nv_flow_talker VALUES (" + std::to_string(u - 60) + ", 'e', 'a', 1, 1, 0);"
    "INSERT INTO nv_flow_talker VALUES (" + std::to_string(u + 60) + ", 'e', 'a', 1, 1, 0);"
    "INSERT INTO nv_flow_app VALUES (" + std::to_string(u + 60) + ", 'e', 6, 1, 'x', 2, 1, 1, 0);"
    "INSERT INTO nv_flow_summary VALUES (3, " + std::to_string(u - 60) + ", 60, 1, 'e', 'a', '', 0, 0, 0, 0, 1, 1, 0);");
  // without hourly history the rows go at once and the floor stays
  EXPECT_EQ(3, store.PruneMinuteRows(now));
  EXPECT_EQ(0, store.MinuteFloor());
  store.Close();
  Q("INSERT INTO nv_flow_talker VALUES (" + std::to_string(u - 60) + ", 'e', 'a', 1, 1, 0);"
    "INSERT INTO nv_flow_talker VALUES (" + std::to_string(u + 60) + ", 'e', 'a', 1, 1, 0);");
  ASSERT_EQ(0, store.Open(file));
  store.SetHourlyDays(90);
  EXPECT_EQ(1, store.PruneMinuteRows(now));  // held back from rollup until on
  EXPECT_EQ(CeilToHour(u), store.MinuteFloor());
  EXPECT_EQ(1, store.PruneSummaries(now));
  EXPECT_EQ(0, store.PruneMinuteRows(now + 172800));
  EXPECT_EQ(1, store.PruneMinuteRows(now + 172801));  // the hold-back is over
  EXPECT_EQ(CeilToHour(now + 172801 - 7 * 86400), store.MinuteFloor());
  store.RaiseMinuteFloor(100);
  EXPECT_EQ(CeilToHour(now + 172801 - 7 * 86400), store.MinuteFloor());  // never goes down
}

TEST(FlowStoreFloorTest, CutOffRaisesTheFloorToTheNextHourOnly) {
  FlowStore store;
  store.RaiseMinuteFloor(10 * 3600 + 20 * 60);
  EXPECT_EQ(0, store.MinuteFloor());  // no hourly history
  store.SetHourlyDays(90);
  store.RaiseMinuteFloor(10 * 3600 + 20 * 60);
  EXPECT_EQ(11 * 3600, store.MinuteFloor());
  store.RaiseMinuteFloor(9 * 3600);
  EXPECT_EQ(11 * 3600, store.MinuteFloor());
  EXPECT_EQ(0, store.PruneMinuteRows(1000000));  // closed
}

}  // namespace
