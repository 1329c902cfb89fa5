// The flow gate over a real product database on SQLite and on MariaDB: which
// senders are analysed, refused and noted, the reloads and their timing by
// an injected clock, reads that finish out of order, a reload that does not
// hold up the other listener, and the console's JSON fragments.
#include "flows/gate/flow_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "flows/attribution/flow_attribution.h"
#include "inventory/provisioning/monitoring_enable.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "telemetry/telemetry_receiver.h"
#include "tests/storage/db_test_peer.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

std::atomic<int64_t> g_now{1800000000};
int64_t FakeNow() { return g_now.load(); }

using NoticeSink = teltest::EventSink;

void Sql(CDBU* db, const std::string& s) { ASSERT_GE(db->Update(s.c_str(), -1), 0) << s << db->LastErrorText(); }

void Device(CDBU* db, int did, const std::string& address, int monitored) {
  Sql(db, "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
          "VALUES (" + std::to_string(did) + ", 'g" + std::to_string(did) + "', 'd', '" + address + "', 'up', " +
              std::to_string(monitored) + ", 0)");
}

void Endpoint(CDBU* db, int epid, const std::string& address, int did) {
  Sql(db, "INSERT INTO nrvn_s_discovered_endpoint (epid, pbid, ip_address, resolved_device_id, discovered_at) VALUES (" +
              std::to_string(epid) + ", 0, '" + address + "', " + std::to_string(did) + ", 1)");
}

void Exporter(CDBU* db, const std::string& address, int state, int64_t nvalue, int64_t updated = 1700000000) {
  Sql(db, "INSERT INTO nrvn_s_flow_list (kind, pbid, subject, state, nvalue, updated_at) VALUES ('exporter', 0, '" +
              address + "', " + std::to_string(state) + ", " + std::to_string(nvalue) + ", " + std::to_string(updated) +
              ")");
}

int Check(const char* sender, int* override = nullptr) {
  int o = -1;
  const int r = FlowGateCheck(sender, &o);
  if (override) *override = o;
  return r;
}

struct GateFixture {
  explicit GateFixture(CDBU* db) {
    FlowGateResetForTest();
    ClearFlowAttribution();
    FlowGateSetClockForTest(FakeNow);
    g_now = 1800000000;
    EXPECT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  }
  ~GateFixture() {
    FlowGateSetReadHookForTest(nullptr);
    FlowGateSetClockForTest(nullptr);
    FlowGateResetForTest();
  }
};

void GateCase(CDBU* db) {
  GateFixture fixture(db);
  std::string error = "x";
  // not armed: everything passes, nothing loads
  EXPECT_EQ(1, Check("10.0.0.2"));
  EXPECT_EQ(-1, FlowGateLoad(&error));
  EXPECT_EQ("the flow gate is not armed", error);

  Device(db, 1, "10.0.0.1", 1);
  Device(db, 2, "10.0.0.2", 0);
  Device(db, 3, "10.0.0.3", 0);  // its address is also an endpoint of monitored device 4: read 1 decides
  Device(db, 4, "10.0.0.4", 1);
  Device(db, 5, "10.0.0.5", 0);
  Device(db, 6, "10.0.0.6", 1);
  Device(db, 7, "10.0.0.7", 1);
  Device(db, 8, "10.0.0.8", 1);
  Endpoint(db, 1, "10.0.0.3", 4);
  Endpoint(db, 2, "10.0.0.9", 4);  // older endpoint of a monitored device
  Endpoint(db, 3, "10.0.0.9", 5);  // the newest decides: unmonitored
  Endpoint(db, 4, "10.0.0.10", 4);
  Exporter(db, "10.0.0.1", 1, 1000000);
  Exporter(db, "10.0.0.6", 0, 0);
  Exporter(db, "10.0.0.7", 1, 1000001);
  Exporter(db, "10.0.0.8", 1, 0);
  Exporter(db, "10.0.0.4 ", 1, 5);  // a trailing space: shown without it, never matched

  NoticeSink sink;
  FlowGateInit(db);
  FlowGateSetNoticeSink(&sink);
  EXPECT_EQ(0, FlowGateLoad(&error));
  EXPECT_EQ("", error);
  EXPECT_EQ("[flows] exporter settings: 1 with collection off, 2 with a sampling override", FlowGateSettingsSummary());

  struct Want {
    const char* sender;
    int result;
    int override;
  };
  const std::vector<Want> wants = {
      {"10.0.0.1", 1, 1000000}, {"10.0.0.2", 0, 0}, {"10.0.0.3", 0, 0}, {"10.0.0.4", 1, 0}, {"10.0.0.6", 2, 0},
      {"10.0.0.7", 1, 0},       {"10.0.0.8", 1, 0}, {"10.0.0.9", 0, 0}, {"10.0.0.10", 1, 0}, {"", 0, 0},
      {"10.0.0.6", 2, 0},
  };
  for (const Want& w : wants) {
    int o = -1;
    EXPECT_EQ(w.result, Check(w.sender, &o)) << w.sender;
    EXPECT_EQ(w.override, o) << w.sender;
  }
  EXPECT_EQ(2, FlowGateSettings()["10.0.0.6"].refused);
  EXPECT_EQ(0, FlowGateLoad(&error));  // the refused count survives a load while the row stays
  EXPECT_EQ(2, FlowGateSettings()["10.0.0.6"].refused);
  EXPECT_EQ(1800000000, FlowGateSettings()["10.0.0.6"].lastRefused);
  EXPECT_EQ(std::string("{\"loaded\":true,\"max\":1024,\"rows\":[") +
                "{\"addr\":\"10.0.0.1\",\"collect\":1,\"sampling\":1000000,\"refused\":0,\"last_refused\":0,\"changed_at\":1700000000}," +
                "{\"addr\":\"10.0.0.4\",\"collect\":1,\"sampling\":5,\"refused\":0,\"last_refused\":0,\"changed_at\":1700000000}," +
                "{\"addr\":\"10.0.0.6\",\"collect\":0,\"sampling\":0,\"refused\":2,\"last_refused\":1800000000,\"changed_at\":1700000000}," +
                "{\"addr\":\"10.0.0.7\",\"collect\":1,\"sampling\":0,\"refused\":0,\"last_refused\":0,\"changed_at\":1700000000}," +
                "{\"addr\":\"10.0.0.8\",\"collect\":1,\"sampling\":0,\"refused\":0,\"last_refused\":0,\"changed_at\":1700000000}]}",
            FlowExporterSettingsJson());

  // an unknown sender: noted, logged once, one notice, published as not analysed
  testing::internal::CaptureStdout();
  FlowGateNoteUnknownSender("10.0.0.2", "netflow");
  g_now += 5;
  FlowGateNoteUnknownSender("10.0.0.2", "sflow");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("[flow] flow data is arriving from 10.0.0.2, which is not an enabled flow source -- enable it on the "
            "Flows page or monitor the device to analyze its traffic\n",
            out);
  ASSERT_EQ(1u, sink.Events().size());
  const TelemetryEvent e = sink.Events()[0];
  EXPECT_EQ(6, e.kind);
  EXPECT_EQ("flow.unmonitored", e.msgid);
  EXPECT_EQ("norvane", e.app);
  EXPECT_EQ("10.0.0.2", e.source_ip);
  EXPECT_EQ(4, e.severity);
  EXPECT_EQ(-1, e.facility);
  EXPECT_EQ(1800000000, e.ts_unix);
  EXPECT_EQ("{\"senders\":[{\"addr\":\"10.0.0.2\",\"proto\":\"sflow\",\"count\":2,\"first_seen\":1800000000,"
            "\"last_seen\":1800000005}],\"more\":0,\"more_estimated\":false}",
            FlowSendersJson());
  {
    std::lock_guard<std::mutex> l(FlowAttributionLock());
    FlowSourceState s;
    FlowAttributionSnapshot(&s);
    EXPECT_EQ((std::set<std::string>{"10.0.0.2", "10.0.0.6"}), s.unanalysedSenders);
  }
  // the notice repeats only after a day
  testing::internal::CaptureStdout();
  g_now = 1800000000 + 86399;
  FlowGateNoteUnknownSender("10.0.0.2", "netflow");
  EXPECT_EQ(1u, sink.Events().size());
  g_now = 1800000000 + 86400;
  FlowGateNoteUnknownSender("10.0.0.2", "netflow");
  EXPECT_EQ(2u, sink.Events().size());
  EXPECT_EQ("", testing::internal::GetCapturedStdout());  // a known sender is not logged again
  g_now = 1800000000 + 10;

  // monitoring the device: analysed at the next reload (10 s), or at once on request
  Sql(db, "UPDATE nrvn_s_device SET is_monitored=1 WHERE did=2");
  g_now = 1800000000 + 9;
  EXPECT_EQ(0, Check("10.0.0.2"));
  g_now = 1800000000 + 10;
  EXPECT_EQ(1, Check("10.0.0.2"));
  EXPECT_EQ(0u, FlowGateSenders().count("10.0.0.2"));  // a monitored sender leaves the map
  Sql(db, "UPDATE nrvn_s_device SET is_monitored=0 WHERE did=2");
  EXPECT_EQ(1, Check("10.0.0.2"));
  MonitoredSetChanged().store(1);
  EXPECT_EQ(0, Check("10.0.0.2"));
  EXPECT_EQ(0u, MonitoredSetChanged().load());

  // a clock set back an hour: no reload until the request or the hour passes
  Sql(db, "UPDATE nrvn_s_device SET is_monitored=1 WHERE did=2");
  g_now = 1800000000 + 10 - 3600;
  EXPECT_EQ(0, Check("10.0.0.2"));
  g_now = 1800000000 + 10 - 1;
  EXPECT_EQ(0, Check("10.0.0.2"));
  g_now = 1800000000 + 20;
  EXPECT_EQ(1, Check("10.0.0.2"));
  Sql(db, "UPDATE nrvn_s_device SET is_monitored=0 WHERE did=2");
  g_now = 1800000000 + 20 - 3600;
  MonitoredSetChanged().store(1);
  EXPECT_EQ(0, Check("10.0.0.2"));

  // a failed settings read: the settings in force stay, the warning comes once
  Sql(db, "ALTER TABLE nrvn_s_flow_list RENAME TO nrvn_s_flow_list_away");
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, FlowGateLoad(&error));
  EXPECT_EQ(0u, error.find("the database read of the exporter settings failed")) << error;
  EXPECT_EQ(-1, FlowGateLoad(&error));
  const std::string warned = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, warned.find("[flows] WARNING: the exporter settings could not be read from the database (the database "
                            "read of the exporter settings failed"))
      << warned;
  EXPECT_NE(std::string::npos, warned.find("): the exporter settings read before stay in force until they are read\n"));
  EXPECT_EQ(warned.find("WARNING"), warned.rfind("WARNING"));
  EXPECT_EQ(2, Check("10.0.0.6"));  // still refused
  EXPECT_EQ(0, FlowExporterSettingsJson().find("{\"loaded\":false,"));
  Sql(db, "ALTER TABLE nrvn_s_flow_list_away RENAME TO nrvn_s_flow_list");
  // while not loaded, the next check's reload reads the settings again
  Sql(db, "UPDATE nrvn_s_flow_list SET state=1 WHERE subject='10.0.0.6'");
  Sql(db, "UPDATE nrvn_s_flow_list SET state=0 WHERE subject='10.0.0.1'");
  MonitoredSetChanged().store(1);
  EXPECT_EQ(2, Check("10.0.0.1"));
  EXPECT_EQ(1, Check("10.0.0.6"));
  EXPECT_EQ(3, FlowGateSettings()["10.0.0.6"].refused);
}

// A 65th sender evicts the one seen longest ago; "more" counts them.
void SenderCapCase() {
  FlowGateResetForTest();
  FlowGateSetClockForTest(FakeNow);
  testing::internal::CaptureStdout();
  for (int i = 1; i <= 64; ++i) {
    g_now = 1800000000 + i;
    FlowGateNoteUnknownSender("192.0.2." + std::to_string(i), "sflow");
  }
  g_now = 1800000100;
  FlowGateNoteUnknownSender("192.0.2.1", "sflow");  // seen again: now 192.0.2.2 is the oldest
  FlowGateNoteUnknownSender("192.0.2.200", "netflow");
  testing::internal::GetCapturedStdout();
  const auto senders = FlowGateSenders();
  EXPECT_EQ(64u, senders.size());
  EXPECT_EQ(1u, senders.count("192.0.2.1"));
  EXPECT_EQ(0u, senders.count("192.0.2.2"));
  EXPECT_EQ(1u, senders.count("192.0.2.200"));
  const std::string json = FlowSendersJson();
  const std::string tail = "],\"more\":1,\"more_estimated\":false}";
  EXPECT_EQ(json.size() - tail.size(), json.rfind(tail)) << json;
  FlowGateForgetSender("192.0.2.200");
  EXPECT_EQ(63u, FlowGateSenders().size());
  FlowGateSetClockForTest(nullptr);
  FlowGateResetForTest();
}

// Notices are limited to ten a minute whatever the sender map holds; the
// rest are summed in one notice once the minute has ended.
void NoticeLimitCase() {
  FlowGateResetForTest();
  FlowGateSetClockForTest(FakeNow);
  NoticeSink sink;
  FlowGateSetNoticeSink(&sink);
  testing::internal::CaptureStdout();
  g_now = 1800000000;
  for (int i = 1; i <= 100; ++i) FlowGateNoteUnknownSender("198.51.100." + std::to_string(i), "netflow");
  EXPECT_EQ(10u, sink.Events().size());
  g_now = 1800000059;
  FlowGateNoticeTick();  // the minute has not ended
  EXPECT_EQ(10u, sink.Events().size());
  g_now = 1800000060;
  FlowGateNoticeTick();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(11u, sink.Events().size());
  const TelemetryEvent summary = sink.Events()[10];
  EXPECT_EQ("flow.unmonitored", summary.msgid);
  EXPECT_EQ("", summary.source_ip);
  EXPECT_EQ(1800000060, summary.ts_unix);
  EXPECT_EQ("90 more unknown senders in the last minute: flow data is arriving from them, but their notices are not "
            "written one by one (at most 10 a minute) -- the Flows page lists the senders that are not enabled flow "
            "sources",
            summary.message);
  size_t lines = 0;
  for (size_t at = out.find("[flow] "); at != std::string::npos; at = out.find("[flow] ", at + 1)) ++lines;
  EXPECT_EQ(11u, lines) << out;
  EXPECT_NE(std::string::npos, out.find("[flow] flow data is arriving from 198.51.100.10, which")) << out;
  EXPECT_EQ(std::string::npos, out.find("198.51.100.11,")) << out;
  // the next minute shows ten again; a sender noticed today is not noticed again
  testing::internal::CaptureStdout();
  g_now = 1800000070;
  FlowGateNoteUnknownSender("198.51.100.100", "netflow");
  FlowGateNoteUnknownSender("198.51.100.200", "netflow");
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(12u, sink.Events().size());
  EXPECT_EQ("198.51.100.200", sink.Events()[11].source_ip);
  FlowGateSetNoticeSink(nullptr);
  FlowGateSetClockForTest(nullptr);
  FlowGateResetForTest();
}

std::atomic<int> g_hookCalls{0};
std::atomic<bool> g_hookEntered{false};
std::atomic<bool> g_hookRelease{false};
// The first read waits, inside the hook, until the test releases it.
void HoldFirstRead() {
  if (g_hookCalls.fetch_add(1) != 0) return;
  g_hookEntered = true;
  while (!g_hookRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void OutOfOrderCase(CDBU* db) {
  GateFixture fixture(db);
  Device(db, 1, "10.0.0.1", 1);
  Device(db, 2, "10.0.0.2", 1);
  Exporter(db, "10.0.0.1", 1, 0);
  FlowGateInit(db);
  EXPECT_EQ(1, Check("10.0.0.1"));  // the first reload fills the addresses and settings
  // a load that finishes after a newer one changes nothing
  g_hookCalls = 0;
  g_hookEntered = false;
  g_hookRelease = false;
  FlowGateSetReadHookForTest(HoldFirstRead);
  int older = -2;
  std::thread slow([&] { older = FlowGateLoad(nullptr); });
  while (!g_hookEntered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Sql(db, "UPDATE nrvn_s_flow_list SET state=0 WHERE subject='10.0.0.1'");
  std::string error;
  EXPECT_EQ(0, FlowGateLoad(&error));
  g_hookRelease = true;
  slow.join();
  EXPECT_EQ(0, older);
  EXPECT_EQ(2, Check("10.0.0.1"));

  // while one check's reload reads the database, another check answers from
  // the maps in force: the reload does not hold the gate lock
  g_hookCalls = 0;
  g_hookEntered = false;
  g_hookRelease = false;
  Sql(db, "UPDATE nrvn_s_device SET is_monitored=0 WHERE did=2");
  g_now += 10;
  int reloading = -2;
  std::thread listener([&] { reloading = Check("10.0.0.2"); });
  while (!g_hookEntered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(1, Check("10.0.0.2"));  // the other listener: the old map, no second reload
  EXPECT_EQ(2, Check("10.0.0.1"));
  g_hookRelease = true;
  listener.join();
  EXPECT_EQ(0, reloading);  // the reloading check sees what it read
  EXPECT_EQ(0, Check("10.0.0.2"));
}

std::unique_ptr<CDBU> MariaDb(dbtest::MysqlKeptSchemaDb* server) { return server->Connect(); }

}  // namespace

TEST(FlowGate, AdmitsRefusesAndNotesSendersOnSqlite) {
  dbtest::SqliteDb db("gate");
  GateCase(db.get());
}

TEST(FlowGate, AdmitsRefusesAndNotesSendersOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlKeptSchemaDb server(env, "flowgate");
  std::unique_ptr<CDBU> db = MariaDb(&server);
  ASSERT_TRUE(db);
  GateCase(db.get());
}

TEST(FlowGate, SenderMapKeepsSixtyFourAndCountsTheRest) { SenderCapCase(); }

TEST(FlowGate, NoticesAreTenAMinuteAndTheRestOneLine) { NoticeLimitCase(); }

// The summary counts the different senders of the minute, though the map
// of 64 evicts them and takes them back as new: exactly up to a thousand,
// then an estimate said to be one.
// The minute's summary and the receiver page's sender list count each
// sender once, though the 64-entry map drops it and takes it back in every
// round: the summary the senders beyond the ten notices shown, the list's
// "more" those beyond the 64 it lists -- exact, then an estimate that says
// so.
TEST(FlowGate, TheSummaryAndTheSenderListCountEachSenderOnce) {
  const struct {
    int senders;
    int rounds;
    int64_t more;    // the senders beyond the ten shown
    bool estimated;  // within 10 % then
    int64_t unlisted;  // the senders beyond the 64 listed
  } cases[] = {{290, 3, 280, false, 226}, {70, 4, 60, false, 6}, {1000, 2, 990, false, 936},
               {6000, 2, 5990, true, 5936}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.senders) + " senders");
    FlowGateResetForTest();
    FlowGateSetClockForTest(FakeNow);
    NoticeSink sink;
    FlowGateSetNoticeSink(&sink);
    testing::internal::CaptureStdout();
    g_now = 1800000000;
    for (int round = 0; round < c.rounds; ++round)
      for (int i = 0; i < c.senders; ++i)
        FlowGateNoteUnknownSender("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                                      std::to_string(i % 256),
                                  "netflow");
    g_now = 1800000060;
    FlowGateNoticeTick();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(11u, sink.Events().size()) << "ten notices, each sender once, and the summary";
    const std::string summary = sink.Events()[10].message;
    const std::string about = c.estimated ? "about " : "";
    ASSERT_EQ(0u, summary.find(about)) << summary;
    const int64_t more = std::stoll(summary.substr(about.size()));
    if (c.estimated) {
      EXPECT_NEAR(static_cast<double>(c.more), static_cast<double>(more), c.more * 0.1) << summary;
    } else {
      EXPECT_EQ(0u, summary.find(std::to_string(c.more) + " more unknown senders in the last minute: ")) << summary;
    }
    const std::string list = FlowSendersJson();
    const size_t at = list.rfind("],\"more\":");
    ASSERT_NE(std::string::npos, at) << list;
    const int64_t unlisted = std::stoll(list.substr(at + 9));
    EXPECT_EQ(c.estimated ? ",\"more_estimated\":true}" : ",\"more_estimated\":false}",
              list.substr(list.find(',', at + 9)));
    if (c.estimated) {
      EXPECT_NEAR(static_cast<double>(c.unlisted), static_cast<double>(unlisted), c.unlisted * 0.1) << list;
    } else {
      EXPECT_EQ(c.unlisted, unlisted);
    }
  }
  FlowGateSetNoticeSink(nullptr);
  FlowGateSetClockForTest(nullptr);
  FlowGateResetForTest();
}

TEST(FlowGate, ReadsOffTheGateLockResolveByStampOnSqlite) {
  dbtest::SqliteDb db("gateorder");
  OutOfOrderCase(db.get());
}

TEST(FlowGate, ReadsOffTheGateLockResolveByStampOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlKeptSchemaDb server(env, "flowgateorder");
  std::unique_ptr<CDBU> db = MariaDb(&server);
  ASSERT_TRUE(db);
  OutOfOrderCase(db.get());
}
