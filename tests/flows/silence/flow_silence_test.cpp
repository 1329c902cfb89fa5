// The flow-silence pass with injected times over a real product database and
// the real event-alert sink with the default rules, on SQLite and MariaDB:
// one table of scenarios, each a run of passes with the events they offer.
#include "flows/silence/flow_silence.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "alerts/event_alert_sink.h"
#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

constexpr int64_t T0 = 1800000000;

// The sink after the event-alert sink: keeps the events, or refuses them.
class CaptureSink : public ITelemetrySink {
 public:
  int Consume(const TelemetryEvent& e) override {
    if (refuse) return -1;
    events.push_back(e);
    return 0;
  }
  bool refuse = false;
  std::vector<TelemetryEvent> events;
};

void Sql(CDBU* db, const std::string& s) { ASSERT_GE(db->Update(s.c_str(), -1), 0) << s << db->LastErrorText(); }

FlowExporterStatusRow Row(const std::string& address, const std::string& protocol, int64_t packets, int64_t first,
                          int64_t last) {
  FlowExporterStatusRow r;
  r.address = address;
  r.protocol = protocol;
  r.packets = packets;
  r.records = packets * 10;
  r.firstSeen = first;
  r.lastSeen = last;
  return r;
}

// One pass: the snapshot's exporters, the host's state, and what it offers.
struct Pass {
  int64_t now;
  std::vector<FlowExporterStatusRow> exporters;
  std::vector<std::string> want;  // "msgid did address", in order
  bool netBlind = false;
  int64_t restoredAt = 0;
  bool bound = true;
  bool refuse = false;
};

struct Scenario {
  const char* name;
  std::vector<Pass> passes;
  std::function<void(CDBU*)> before = nullptr;
  std::function<void(CDBU*)> after = nullptr;
};

// 11 datagrams 100 s apart ending at last: an expected gap of 500 s.
FlowExporterStatusRow Steady(const std::string& address, int64_t last, const std::string& protocol = "netflow") {
  return Row(address, protocol, 11, last - 1000, last);
}

void RunScenario(CDBU* db, const Scenario& s) {
  SCOPED_TRACE(s.name);
  Sql(db, "DELETE FROM nrvn_s_alert");
  if (s.before) s.before(db);
  CaptureSink capture;
  CEventAlertSink sink;
  sink.Init(&capture, db, 3);
  ASSERT_EQ(0, sink.LoadRules(db));
  FlowSilenceState state;
  for (size_t i = 0; i < s.passes.size(); ++i) {
    const Pass& p = s.passes[i];
    FlowSourceState snapshot;
    snapshot.time = p.now;
    snapshot.exporters = p.exporters;
    snapshot.listeners = {{"netflow", p.bound ? 1 : 0}, {"sflow", p.bound ? 1 : 0}};
    capture.refuse = p.refuse;
    capture.events.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, FlowSilencePass(db, &sink, snapshot, p.netBlind, p.restoredAt, p.now, &state)) << "pass " << i;
    const std::string log = testing::internal::GetCapturedStdout();
    std::vector<std::string> got;
    for (const TelemetryEvent& e : capture.events) {
      got.push_back(e.msgid + " " + std::to_string(e.did) + " " + e.source_ip);
      EXPECT_EQ(6, e.kind);
      EXPECT_EQ("norvane", e.app);
      EXPECT_EQ(p.now, e.ts_unix);
      EXPECT_EQ(e.msgid == "flow.silent" ? 4 : 6, e.severity);
      EXPECT_NE(std::string::npos, log.find("[flow] " + e.msgid + ": device " + std::to_string(e.did) + ": " +
                                            e.message + "\n"))
          << log;
    }
    if (p.refuse) {
      EXPECT_NE(std::string::npos, log.find("not recorded (-1); offered again at the next pass")) << log;
    }
    EXPECT_EQ(p.want, got) << "pass " << i << " at T0+" << p.now - T0 << "\n" << log;
    if (!p.bound || p.netBlind) {
      EXPECT_FALSE(state.started);
    }
  }
  if (s.after) s.after(db);
}

int64_t Count(CDBU* db, const std::string& sql) {
  int64_t n = -1;
  CDBU::SelectFirstInt64(db, sql, &n);
  return n;
}

void SilenceCase(CDBU* db) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  testing::internal::CaptureStdout();
  SeedDefaultEventRules(db);
  testing::internal::GetCapturedStdout();
  for (int did : {1, 2, 3}) {
    Sql(db, "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
            "VALUES (" + std::to_string(did) + ", 'g" + std::to_string(did) + "', 'd', '10.0.0." + std::to_string(did) +
                "', 'up', " + (did == 2 ? "0" : "1") + ", 0)");
  }
  Sql(db, "INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (1, '10.0.0.11', "
          "'ipv4', 0)");
  const std::string openSilence =
      "SELECT COUNT(*) FROM nrvn_s_alert WHERE did=1 AND triggered_value='norvane:flow.silent' AND state='active'";

  const std::vector<Scenario> scenarios = {
      {"two exporters of one device, one silent then both",
       {{T0, {Steady("10.0.0.11", T0, "sflow"), Steady("10.0.0.1", T0)}, {}},
        {T0 + 600, {Steady("10.0.0.11", T0 + 590, "sflow"), Steady("10.0.0.1", T0)}, {}},
        {T0 + 1500, {Steady("10.0.0.11", T0 + 590, "sflow"), Steady("10.0.0.1", T0)}, {"flow.silent 1 10.0.0.1"}},
        {T0 + 1600, {Steady("10.0.0.11", T0 + 590, "sflow"), Steady("10.0.0.1", T0)}, {}},
        {T0 + 1700, {Steady("10.0.0.11", T0 + 590, "sflow"), Steady("10.0.0.1", T0 + 1690)}, {"flow.resumed 1 10.0.0.1"}}},
       nullptr,
       [&](CDBU* d) { EXPECT_EQ(0, Count(d, openSilence)); }},
      {"the incident of a silence",
       {{T0, {Steady("10.0.0.1", T0)}, {}}, {T0 + 501, {Steady("10.0.0.1", T0)}, {"flow.silent 1 10.0.0.1"}}},
       nullptr,
       [&](CDBU* d) { EXPECT_EQ(1, Count(d, openSilence)); }},
      {"already silent at start: a full expected gap first",
       {{T0, {Steady("10.0.0.1", T0 - 10000)}, {}},
        {T0 + 500, {Steady("10.0.0.1", T0 - 10000)}, {}},
        {T0 + 501, {Steady("10.0.0.1", T0 - 10000)}, {"flow.silent 1 10.0.0.1"}}}},
      {"net-blind, then measured from the restore time",
       {{T0, {Steady("10.0.0.1", T0 - 10000)}, {}, true},
        {T0 + 10, {Steady("10.0.0.1", T0 - 10000)}, {}},
        {T0 + 400, {Steady("10.0.0.1", T0 - 10000)}, {}, false, T0 + 300},
        {T0 + 800, {Steady("10.0.0.1", T0 - 10000)}, {}, false, T0 + 300},
        {T0 + 801, {Steady("10.0.0.1", T0 - 10000)}, {"flow.silent 1 10.0.0.1"}, false, T0 + 300}}},
      {"no listener bound restarts the baseline",
       {{T0, {Steady("10.0.0.1", T0 - 10000)}, {}},
        {T0 + 400, {Steady("10.0.0.1", T0 - 10000)}, {}, false, 0, false},
        {T0 + 600, {Steady("10.0.0.1", T0 - 10000)}, {}},
        {T0 + 1101, {Steady("10.0.0.1", T0 - 10000)}, {"flow.silent 1 10.0.0.1"}}}},
      {"an open incident from before a restart gets flow.resumed, no second flow.silent",
       {{T0, {Steady("10.0.0.1", T0 - 10000)}, {}},
        {T0 + 600, {Steady("10.0.0.1", T0 - 10000)}, {}},
        {T0 + 700, {Steady("10.0.0.1", T0 + 690)}, {"flow.resumed 1 10.0.0.1"}}},
       [](CDBU* d) {
         Sql(d, "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at) VALUES (1, "
                "0, 'warning', 'active', 'norvane:flow.silent', 'old', 1)");
       },
       [&](CDBU* d) { EXPECT_EQ(0, Count(d, openSilence)); }},
      {"an unmonitored device, an exporter of no device",
       {{T0, {Steady("10.0.0.2", T0 - 10000), Steady("10.9.9.9", T0 - 10000)}, {}},
        {T0 + 5000, {Steady("10.0.0.2", T0 - 10000), Steady("10.9.9.9", T0 - 10000)}, {}}}},
      {"fewer than two datagrams: 300 s",
       {{T0, {Row("10.0.0.3", "netflow", 1, T0 - 100, T0 - 100)}, {}},
        {T0 + 300, {Row("10.0.0.3", "netflow", 1, T0 - 100, T0 - 100)}, {}},
        {T0 + 301, {Row("10.0.0.3", "netflow", 1, T0 - 100, T0 - 100)}, {"flow.silent 3 10.0.0.3"}}}},
      {"a refused event is offered again",
       {{T0, {Steady("10.0.0.3", T0)}, {}},
        {T0 + 501, {Steady("10.0.0.3", T0)}, {}, false, 0, true, true},
        {T0 + 561, {Steady("10.0.0.3", T0)}, {"flow.silent 3 10.0.0.3"}},
        {T0 + 621, {Steady("10.0.0.3", T0)}, {}}}},
  };
  for (const Scenario& s : scenarios) RunScenario(db, s);

  // a failed read ends the pass with -1 and no events; the next pass reads again
  FlowSilenceState state;
  FlowSourceState snapshot;
  snapshot.exporters = {Steady("10.0.0.1", T0)};
  snapshot.listeners = {{"netflow", 1}};
  CaptureSink capture;
  CEventAlertSink sink;
  sink.Init(&capture, db, 3);
  Sql(db, "ALTER TABLE nrvn_s_alert RENAME TO nrvn_s_alert_away");
  EXPECT_EQ(-1, FlowSilencePass(db, &sink, snapshot, false, 0, T0, &state));
  EXPECT_FALSE(state.standingLoaded);
  Sql(db, "ALTER TABLE nrvn_s_alert_away RENAME TO nrvn_s_alert");
  EXPECT_EQ(0, FlowSilencePass(db, &sink, snapshot, false, 0, T0 + 1, &state));
  EXPECT_TRUE(state.standingLoaded);
  EXPECT_EQ(T0, state.baseline);
}

}  // namespace

TEST(FlowSilence, ScenariosOnSqlite) {
  dbtest::SqliteDb db("silence");
  SilenceCase(db.get());
}

TEST(FlowSilence, ScenariosOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlKeptSchemaDb server(env, "flowsilence");
  std::unique_ptr<CDBU> db = server.Connect();
  ASSERT_TRUE(db);
  SilenceCase(db.get());
}

TEST(FlowSilence, ExporterSilentSinceTheLaterOfSinceAndLastSeen) {
  struct Case {
    FlowExporterStatusRow row;
    int64_t since, now;
    bool silent;
  };
  const std::vector<Case> cases = {
      {Row("a", "netflow", 0, 0, 0), 0, T0, false},
      {Row("a", "netflow", 5, T0 - 100, 0), 0, T0, false},
      {Row("a", "netflow", 11, T0 - 1000, T0), 0, T0 + 500, false},
      {Row("a", "netflow", 11, T0 - 1000, T0), 0, T0 + 501, true},
      {Row("a", "netflow", 11, T0 - 1000, T0), T0 + 100, T0 + 501, false},
      {Row("a", "netflow", 2, T0, T0), 0, T0 + 301, true},
      {Row("a", "netflow", 3, T0 - 2000, T0), 0, T0 + 5000, false},  // spacing 1000: gap 5000
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].silent, ExporterSilentSince(cases[i].row, cases[i].since, cases[i].now)) << i;
}
