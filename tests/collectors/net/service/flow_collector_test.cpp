// The "flow" collector against a real flow store on a scratch flows.db,
// filled through its ingest and its probe summaries, with the interface
// speeds in a SQLite and a MariaDB product database.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collect/collect_note.h"
#include "collectors/net/service_collectors.h"
#include "flows/flow_store.h"
#include "tests/collectors/net/service/service_collector_support.h"

namespace {

// Device 1 at 10.20.0.1 with interface 3 of 100,000,000 bit/s and interface
// 7 without a speed; device 2 at 10.40.0.99 with interface 4 of
// 1,000,000 bit/s. 10.30.0.1 is no device's address.
void LayDevices(CDBU* db) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  for (const std::string& sql : {
           std::string("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, "
                       "is_custom) VALUES (1, 'g1', 'router', '10.20.0.1', 'up', 1, 0), "
                       "(2, 'g2', 'edge', '10.40.0.99', 'up', 1, 0)"),
           std::string("INSERT INTO nrvn_s_device_interface (ifid, did, if_index, ifname, if_alias, speed_bps) VALUES "
                       "(11, 1, 3, 'ge-0/0/3', '', 100000000), (12, 1, 7, 'ge-0/0/7', '', 0), "
                       "(21, 2, 4, 'eth4', '', 1000000)"),
       }) {
    ASSERT_GE(db->Update(sql.c_str(), -1), 0) << sql << ": " << db->LastErrorText();
  }
}

struct Outcome {
  int result = 0;
  std::vector<std::string> readings;  // "instance|label|value"
  CollectNote note;
};

std::string Number(double v) {
  char text[64];
  snprintf(text, sizeof text, "%.10g", v);
  return text;
}

class FlowCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = dbtest::TempDir("flowcol");
    ASSERT_EQ(0, store_.Open((dir_ / "flows.db").string()));
    ctx_.store = &store_;
  }
  void TearDown() override {
    store_.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Inbound bytes on inIf and outbound on outIf of one record at t.
  void Add(const std::string& exporter, int64_t t, uint32_t inIf, uint64_t bytes, uint32_t outIf = 0) {
    FlowRecord r;
    r.exporter_ip = exporter;
    r.src = "192.0.2.10";
    r.dst = "198.51.100.20";
    r.proto = 6;
    r.dst_port = 443;
    r.in_if = inIf;
    r.out_if = outIf;
    r.bytes = bytes;
    r.packets = 1;
    r.ts_unix = t;
    ASSERT_EQ(0, store_.AddRecord(r, 0));
  }

  Outcome Collect(const std::string& cfg, int64_t did = 0, const std::string& address = "") {
    Outcome o;
    ClearCollectNote();
    std::vector<nv_reading_t> out;
    o.result = CollectFlow(&ctx_, svctest::Job("flow", cfg, did, address), &out);
    for (const nv_reading_t& r : out) o.readings.push_back(r.instance + "|" + r.label + "|" + Number(r.value));
    TakeCollectNote(&o.note);
    return o;
  }

  // Runs body with the start of the current minute; again when a minute
  // began while it ran, so that the window it laid out is the one read.
  void InOneMinute(const std::function<void(int64_t minute)>& body) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      // A failed check is kept even when a later attempt passes: start the
      // body early in a minute, so that one run of it (a second or two on a
      // loaded machine) ends in the minute it began.
      int64_t now = svctest::Now();
      if (now % 60 >= 40) {
        std::this_thread::sleep_for(std::chrono::seconds(60 - now % 60 + 1));
        now = svctest::Now();
      }
      const int64_t minute = now - now % 60;
      body(minute);
      const int64_t after = svctest::Now();
      if (after - after % 60 == minute) return;
    }
    FAIL() << "the minute changed under three attempts";
  }

  std::filesystem::path dir_;
  FlowStore store_;
  nv_flow_collector_ctx_t ctx_;
};

TEST_F(FlowCollectorTest, MetricsWindowAndExporterSettingsAreChecked) {
  svctest::ProductDb db("flowcol-cfg");
  ctx_.db = db.get();
  const int64_t now = svctest::Now();
  Add("10.20.0.1", now - now % 60 - 120, 3, 1000);
  struct Case {
    std::string cfg;
    int result;
  } cases[] = {
      {"", -1},
      {"metric=", -1},
      {"metric=iface_in_bs;window=300", -1},
      {"metric=IFACE_IN_BPS", -1},
      {"metric=iface_in_bps;exporter=1.2.3.4' OR 1=1", -1},
      {"metric=iface_in_bps;exporter=10.20.0.1/32", -1},
      {"metric=iface_in_bps;exporter=", -1},
      {"metric=iface_in_bps;exporter=10.20.0.1", 0},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(c.cfg, 1, "");
    EXPECT_EQ(c.result, o.result) << c.cfg;
    if (c.result < 0) {
      EXPECT_EQ(0, o.note.code) << c.cfg;
      EXPECT_EQ("", o.note.reason) << c.cfg;
    }
  }
  // without a job address the exporter setting is needed
  EXPECT_EQ(-1, Collect("metric=iface_in_bps", 1, "").result);
  // a "util" metric needs the database; the bits per second do not
  ctx_.db = nullptr;
  EXPECT_EQ(-1, Collect("metric=iface_in_util", 1, "10.20.0.1").result);
  EXPECT_EQ(0, Collect("metric=iface_in_bps", 1, "10.20.0.1").result);
  // no context, no store, another method
  std::vector<nv_reading_t> out;
  EXPECT_EQ(-1, CollectFlow(nullptr, svctest::Job("flow", "metric=iface_in_bps", 1, "10.20.0.1"), &out));
  EXPECT_EQ(-1, CollectFlow(&ctx_, svctest::Job("events", "metric=iface_in_bps", 1, "10.20.0.1"), &out));
  EXPECT_EQ(-1, CollectFlow(&ctx_, svctest::Job("flow", "metric=iface_in_bps", 1, "10.20.0.1"), nullptr));
  nv_flow_collector_ctx_t empty;
  EXPECT_EQ(-1, CollectFlow(&empty, svctest::Job("flow", "metric=iface_in_bps", 1, "10.20.0.1"), &out));
  EXPECT_TRUE(out.empty());
}

// The window's whole minutes before the current one, ingested and flushed
// by the collector itself; the current minute's bytes never count.
TEST_F(FlowCollectorTest, BitsPerSecondOverTheWholeMinutesBeforeTheCurrentOne) {
  InOneMinute([&](int64_t m) {
    store_.Close();
    std::filesystem::remove(dir_ / "flows.db");
    ASSERT_EQ(0, store_.Open((dir_ / "flows.db").string()));
    for (int i = 1; i <= 5; ++i) Add("10.20.0.1", m - 60 * i + 7, 3, 75000000, 7);
    Add("10.20.0.1", m - 301, 3, 999999999);      // before the window
    Add("10.20.0.1", m + 1, 3, 888888888);        // the current minute
    Add("10.20.0.1", m - 30, 12, 600, 3);         // out on 3, in on 12
    Add("10.99.0.1", m - 30, 3, 555555555);       // another exporter
    const Outcome in = Collect("metric=iface_in_bps;window=300", 1, "10.20.0.1");
    EXPECT_EQ(0, in.result);
    EXPECT_EQ((std::vector<std::string>{"3|3|10000000", "7|7|0", "12|12|16"}), in.readings);
    const Outcome out = Collect("metric=iface_out_bps;window=0", 1, "10.20.0.1");
    EXPECT_EQ(0, out.result);
    EXPECT_EQ((std::vector<std::string>{"3|3|16", "7|7|10000000", "12|12|0"}), out.readings);
    // a one-minute window reads only the minute before the current one
    const Outcome last = Collect("metric=iface_in_bps;window=60;exporter=10.20.0.1", 1, "10.40.0.99");
    EXPECT_EQ((std::vector<std::string>{"3|3|10000000", "7|7|0", "12|12|80"}), last.readings);
  });
}

TEST_F(FlowCollectorTest, ProbeSummariesServeWhenTheMinuteTablesHoldNone) {
  InOneMinute([&](int64_t m) {
    FlowSummaryRow in5;
    in5.kind = 3;
    in5.exporter_ip = "10.20.0.1";
    in5.if_index = 5;
    in5.bytes = 300000;
    in5.out_bytes = 150;
    FlowSummaryRow in6 = in5;
    in6.if_index = 6;
    ASSERT_EQ(1, store_.StoreProbeSummary(4, m - 300, 300, {in5}));
    ASSERT_EQ(1, store_.StoreProbeSummary(4, m - 360, 300, {in6}));  // starts before the window
    ASSERT_EQ(1, store_.StoreProbeSummary(5, m - 120, 60, {in5}));
    const Outcome o = Collect("metric=iface_in_bps", 1, "10.20.0.1");
    EXPECT_EQ(0, o.result);
    EXPECT_EQ((std::vector<std::string>{"5|5|16000"}), o.readings);
    EXPECT_EQ((std::vector<std::string>{"5|5|8"}), Collect("metric=iface_out_bps", 1, "10.20.0.1").readings);
    // neither minute rows nor summaries
    EXPECT_EQ(-1, Collect("metric=iface_in_bps", 1, "10.30.0.1").result);
    // a minute row hides the summaries
    Add("10.20.0.1", m - 60, 9, 30);
    EXPECT_EQ((std::vector<std::string>{"9|9|0.8"}), Collect("metric=iface_in_bps", 1, "10.20.0.1").readings);
  });
}

// The percent readings and their notes over a product database.
void UtilisationCases(FlowCollectorTest* test, CDBU* db, const std::function<void(const std::string&, int64_t,
                                                                                       uint32_t, uint64_t)>& add,
                      const std::function<Outcome(const std::string&, int64_t, const std::string&)>& collect,
                      int64_t m) {
  (void)test;
  ASSERT_NO_FATAL_FAILURE(LayDevices(db));
  for (int i = 1; i <= 5; ++i) add("10.20.0.1", m - 60 * i, 3, 75000000);
  add("10.20.0.1", m - 60, 7, 1000);
  add("10.30.0.1", m - 60, 2, 1000);
  add("10.30.0.1", m - 60, 8, 1000);
  add("10.40.0.1", m - 60, 4, 375000);

  // interface 3 at 10 % of its speed; interface 7 has none stored
  Outcome o = collect("metric=iface_in_util;window=300", 1, "10.20.0.1");
  EXPECT_EQ(0, o.result);
  EXPECT_EQ((std::vector<std::string>{"3|3|10"}), o.readings);
  EXPECT_EQ(0, o.note.code);
  EXPECT_EQ((std::vector<std::string>{"7"}), o.note.missing_instances);
  EXPECT_EQ((std::vector<std::string>{"7"}), o.note.missing_labels);
  EXPECT_EQ((std::vector<std::string>{"speed not known: scan interfaces to see percent"}), o.note.missing_reasons);

  // the exporter setting names device 1's address for a job of device 2
  o = collect("metric=iface_in_util;exporter=10.20.0.1", 2, "10.40.0.99");
  EXPECT_EQ((std::vector<std::string>{"3|3|10"}), o.readings);

  // an exporter that is no device's address
  o = collect("metric=iface_in_util;exporter=10.30.0.1", 1, "10.20.0.1");
  EXPECT_EQ(0, o.result);
  EXPECT_TRUE(o.readings.empty());
  EXPECT_EQ(0, o.note.code);
  EXPECT_EQ((std::vector<std::string>{"2", "8"}), o.note.missing_instances);
  EXPECT_EQ((std::vector<std::string>(2, "speed not known: the exporter is not the address of any device")),
            o.note.missing_reasons);

  // the job's own address: its device, with no address look-up (10.40.0.1 is
  // no device's address, device 2's speeds serve)
  o = collect("metric=iface_in_util", 2, "10.40.0.1");
  EXPECT_EQ(0, o.result);
  EXPECT_EQ((std::vector<std::string>{"4|4|1"}), o.readings);
  EXPECT_TRUE(o.note.missing_instances.empty());
}

TEST_F(FlowCollectorTest, PercentOfSpeedOnSqlite) {
  InOneMinute([&](int64_t m) {
    store_.Close();
    std::filesystem::remove(dir_ / "flows.db");
    ASSERT_EQ(0, store_.Open((dir_ / "flows.db").string()));
    dbtest::SqliteDb db("flowcol-util");
    ctx_.db = db.get();
    UtilisationCases(
        this, db.get(), [&](const std::string& e, int64_t t, uint32_t i, uint64_t b) { Add(e, t, i, b); },
        [&](const std::string& c, int64_t d, const std::string& a) { return Collect(c, d, a); }, m);
  });
}

TEST_F(FlowCollectorTest, PercentOfSpeedOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  InOneMinute([&](int64_t m) {
    store_.Close();
    std::filesystem::remove(dir_ / "flows.db");
    ASSERT_EQ(0, store_.Open((dir_ / "flows.db").string()));
    dbtest::MysqlDb server(env, "flowcol");
    std::unique_ptr<CDBU> db = server.Connect();
    ASSERT_TRUE(db);
    ctx_.db = db.get();
    UtilisationCases(
        this, db.get(), [&](const std::string& e, int64_t t, uint32_t i, uint64_t b) { Add(e, t, i, b); },
        [&](const std::string& c, int64_t d, const std::string& a) { return Collect(c, d, a); }, m);
  });
}

// With the product database gone the percent is not judged (the sensor
// keeps its state); the bits per second need no database.
TEST_F(FlowCollectorTest, UnreadableDatabaseIsNotJudged) {
  dbtest::SqliteDb db("flowcol-gone");
  ASSERT_NO_FATAL_FAILURE(LayDevices(db.get()));
  ctx_.db = db.get();
  const int64_t now = svctest::Now();
  Add("10.20.0.1", now - now % 60 - 120, 3, 1000);
  ASSERT_EQ(0, Collect("metric=iface_in_util", 1, "10.20.0.1").result);
  ASSERT_GE(db->Update("DROP TABLE nrvn_s_device_interface", -1), 0);
  Outcome o = Collect("metric=iface_in_util", 1, "10.20.0.1");
  EXPECT_EQ(-3, o.result);
  EXPECT_EQ(CollectNote::kNotJudged, o.note.code);
  EXPECT_EQ("Not judged: the interface speeds could not be read from the database", o.note.reason);
  EXPECT_TRUE(o.readings.empty());
  db->DisconnectFromDBServer();
  o = Collect("metric=iface_in_util;exporter=10.20.0.1", 2, "10.40.0.99");
  EXPECT_EQ(-3, o.result);
  EXPECT_EQ(CollectNote::kNotJudged, o.note.code);
  EXPECT_EQ("Not judged: the exporter's device could not be read from the database", o.note.reason);
  o = Collect("metric=iface_in_bps", 1, "10.20.0.1");
  EXPECT_EQ(0, o.result);
  EXPECT_EQ((std::vector<std::string>{"3|3|26.66666667"}), o.readings);
}

}  // namespace
