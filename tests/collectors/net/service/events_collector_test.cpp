// The events collector against a real event store, a real SQLite product
// database with the service's run history, and a real time-series store:
// counts, silence, and availability over the observed time only; the
// catalog's log sensors over messages logger sends to the syslog listener.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "collectors/net/service_collectors.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/listeners/syslog_receiver.h"
#include "tests/collectors/net/service/service_collector_support.h"
#include "tests/telemetry/listeners/listener_test_support.h"
#include "tests/telemetry/listeners/rsyslog_peer.h"

namespace {

using svctest::Event;
using svctest::Job;
using svctest::Now;

CTsdbStoreSet* Stores(void* source) { return static_cast<CTsdbStoreSet*>(source); }

class EventsCollectorTest : public ::testing::Test {
 protected:
  EventsCollectorTest() : pdb_("events"), stores_((pdb_.db.dir / "tsdb").string()) {
    EXPECT_EQ(0, events_.Open((pdb_.db.dir / "events.db").c_str()));
    ctx_.store = &events_;
    ctx_.db = pdb_.get();
    ctx_.stores = Stores;
    ctx_.storesSource = &stores_;
    did_ = pdb_.AddDevice("router", "192.0.2.7");
    now_ = Now();
  }
  // One reading's value; without exactly one, -1000 + rc - 10 x readings.
  double Collect(const std::string& cfg, int64_t cycle = 0, int64_t did = -1, const std::string& address = "") {
    std::vector<nv_reading_t> out;
    CollectJob job = Job("events", cfg, did < 0 ? did_ : did, did < 0 ? "192.0.2.7" : address);
    job.cycle_time = cycle;
    const int rc = CollectEvents(&ctx_, job, &out);
    if (rc != 0 || out.size() != 1) return -1000.0 + rc - 10 * static_cast<double>(out.size());
    EXPECT_TRUE(out[0].instance.empty() && out[0].label.empty());
    return out[0].value;
  }
  void Span(int64_t start, int64_t lastSeen, int kind = 0) {
    pdb_.Exec("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
              std::to_string(start) + ", " + std::to_string(lastSeen) + ", 30, " + std::to_string(kind) + ", 1)");
  }
  void Availability(int64_t at, bool down) {
    ASSERT_EQ(0, events_.Consume(Event(4, at, "192.0.2.7", did_, down ? 2 : 6, down ? "down" : "up",
                                       down ? "device.down" : "device.up")));
  }
  svctest::ProductDb pdb_;
  CTsdbStoreSet stores_;
  CEventStore events_;
  nv_events_collector_ctx_t ctx_;
  int64_t did_ = 0;
  int64_t now_ = 0;
};

TEST_F(EventsCollectorTest, CountModeFiltersByKindSeverityDeviceAndText) {
  const int64_t other = pdb_.AddDevice("other", "192.0.2.8");
  ASSERT_EQ(0, events_.Consume(Event(1, now_ - 10, "192.0.2.7", 0, 3, "disk 100% full")));   // by address
  ASSERT_EQ(0, events_.Consume(Event(1, now_ - 20, "10.9.9.9", did_, 2, "link flap")));      // by device id
  ASSERT_EQ(0, events_.Consume(Event(1, now_ - 30, "192.0.2.7", 0, 6, "login ok")));         // informational
  ASSERT_EQ(0, events_.Consume(Event(2, now_ - 40, "192.0.2.7", did_, 6, "linkDown trap")));
  ASSERT_EQ(0, events_.Consume(Event(1, now_ - 400, "192.0.2.7", did_, 3, "old")));
  ASSERT_EQ(0, events_.Consume(Event(1, now_ - 5, "192.0.2.8", other, 0, "other device")));
  const std::pair<const char*, double> cases[] = {
      {"kind=syslog;severity=3;window=300", 2}, {"kind=syslog;severity=9", 3},  {"kind=syslog;severity=-2", 0},
      {"kind=Syslog", 4},                       {"kind=trap", 1},               {"", 4},
      {"kind=syslog;window=0", 3},              {"kind=syslog;window=3600", 4}, {"contains=100%", 1},
      {"contains=100_", 0},                     {"contains=FLAP", 1},           {"kind=availability", 0},
      {"source=10.9.9.9", 2},                   {"mode=anything;kind=trap", 1}};
  for (const auto& [cfg, n] : cases) EXPECT_EQ(n, Collect(cfg)) << cfg;
  EXPECT_EQ(2, Collect("kind=syslog", 0, 0, "192.0.2.7")) << "no device id: the address only";
  EXPECT_EQ(5, Collect("window=300", 0, 0, "")) << "neither: every event of the window";

  std::vector<nv_reading_t> out;
  EXPECT_EQ(-1, CollectEvents(&ctx_, Job("self", ""), &out));
  EXPECT_EQ(-1, CollectEvents(nullptr, Job("events", ""), &out));
  EXPECT_EQ(-1, CollectEvents(&ctx_, Job("events", ""), nullptr));
  events_.Close();
  EXPECT_EQ(-1001, Collect("kind=syslog")) << "a closed store fails";
}

TEST_F(EventsCollectorTest, SilenceModeReadsMinutesSinceTheNewestMatchingEvent) {
  EXPECT_EQ(-1001, Collect("mode=silence")) << "no matching event ever";
  ASSERT_EQ(0, events_.Consume(Event(1, now_ - 600, "192.0.2.7", did_, 4, "warn")));
  ASSERT_EQ(0, events_.Consume(Event(1, now_ - 60, "192.0.2.7", did_, 6, "info")));
  EXPECT_NEAR(1, Collect("mode=silence;kind=syslog"), 0.05);
  EXPECT_NEAR(10, Collect("mode=silence;kind=syslog;severity=4"), 0.05);
  EXPECT_EQ(-1001, Collect("mode=silence;kind=trap"));
  ASSERT_EQ(0, events_.Consume(Event(2, now_ + 3600, "192.0.2.7", did_, 4, "from the future")));
  EXPECT_EQ(0, Collect("mode=silence;kind=trap")) << "an event stamped in the future reads 0 minutes";
}

TEST_F(EventsCollectorTest, AvailabilityWithoutEventsFollowsTheDeviceState) {
  EXPECT_EQ(-1001, Collect("mode=availability")) << "no availability source: the state cannot be told";
  const int64_t sensor = pdb_.AddSensor(did_, "sysuptime", "", "5", "ok");
  EXPECT_EQ(100, Collect("mode=availability;window=0"));
  pdb_.Exec("UPDATE nrvn_s_device_parameter SET last_status = 'error' WHERE dpid = " + std::to_string(sensor));
  EXPECT_EQ(-1001, Collect("mode=availability")) << "currently down";
}

TEST_F(EventsCollectorTest, AvailabilityCountsDownTimeOverTheObservedWindow) {
  Span(now_ - 5 * 3600, now_ - 30);  // the current span: observing all along
  Availability(now_ - 3 * 3600, true);
  EXPECT_NEAR(25, Collect("mode=availability;window=14400", 100), 0.1)
      << "down from an hour into a 4 h window and still down";
  Availability(now_ - 2 * 3600, false);
  EXPECT_NEAR(75, Collect("mode=availability;window=14400", 100), 0.1) << "same cycle: the cached coverage";
  EXPECT_NEAR(100 * (86400.0 - 3600) / 86400, Collect("mode=availability", 101), 0.1)
      << "before the run history counts as observed";
}

TEST_F(EventsCollectorTest, AvailabilityIgnoresDownTimeWhileTheServiceWasStopped) {
  Span(now_ - 4 * 3600, now_ - 3 * 3600);  // stopped from -3 h to -1 h
  Span(now_ - 3600, now_ - 30);
  Availability(now_ - 5 * 3600, false);
  Availability(now_ - 150 * 60, true);
  Availability(now_ - 90 * 60, false);
  EXPECT_NEAR(100, Collect("mode=availability;window=14400", 200), 0.01);
  // Down while observing, for 30 of the 120 observed minutes (and the
  // closed span's last tick).
  Availability(now_ - 30 * 60, true);
  Availability(now_ - 0, false);
  EXPECT_NEAR(100 * (7230.0 - 1800) / 7230, Collect("mode=availability;window=14400", 201), 0.05);
}

TEST_F(EventsCollectorTest, AvailabilityMeasuresOnlyFromTheDevicesFirstSample) {
  Span(now_ - 30 * 86400, now_ - 30);
  CTsdbDeviceStore* store = stores_.GetOrOpen(static_cast<uint32_t>(did_));
  ASSERT_NE(nullptr, store);
  store->Write(now_ - 7200, {{"sysuptime", 1}});
  Availability(now_ - 3600, true);
  EXPECT_NEAR(50, Collect("mode=availability;window=86400", 300), 0.1)
      << "down for the last of the 2 hours the device has data for";
  ctx_.stores = nullptr;
  EXPECT_NEAR(100 * (86400.0 - 3600) / 86400, Collect("mode=availability;window=86400", 301), 0.1);
}

TEST_F(EventsCollectorTest, AvailabilityWithoutAnyObservedTimeGivesNoReading) {
  Span(now_ - 40 * 86400, now_ - 39 * 86400);  // the service ran long ago only
  Availability(now_ - 3600, true);
  std::vector<nv_reading_t> out;
  CollectJob job = Job("events", "mode=availability", did_, "192.0.2.7");
  job.cycle_time = 400;
  EXPECT_EQ(0, CollectEvents(&ctx_, job, &out));
  EXPECT_TRUE(out.empty());
}

TEST_F(EventsCollectorTest, TheLogSensorsCountWhatLoggerSendsToTheSyslogListener) {
  const int64_t host = pdb_.AddDevice("loghost", "127.0.0.1");
  const int port = listentest::FreePort();
  ASSERT_GT(port, 0);
  CSyslogReceiver receiver(port, port, "127.0.0.1");
  ASSERT_EQ(0, receiver.Start(&events_));
  // The UDP socket is bound by the listener's own thread: a datagram sent
  // before it is bound is lost, so wait for it first.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!listentest::UdpPortBound(port) && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(listentest::UdpPortBound(port));
  const struct {
    const char* transport;
    const char* format;
    const char* priority;
  } sent[] = {{"udp", "rfc5424", "local4.err"}, {"tcp", "rfc3164", "daemon.crit"}, {"tcp", "rfc5424", "user.info"},
              {"udp", "rfc3164", "mail.warning"}, {"udp", "rfc5424", "auth.emerg"}};
  for (const auto& m : sent) {
    std::string out;
    // The TCP listener may still be on its way up: logger fails until it listens.
    int rc = -1;
    for (int attempt = 0; attempt < 100 && rc != 0; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      rc = listentest::Run(std::string("logger --") + m.transport + " -n 127.0.0.1 -P " + std::to_string(port) +
                               " --" + m.format + " -t app -p " + m.priority + " 'message at " + m.priority + "'",
                           &out);
    }
    ASSERT_EQ(0, rc) << out;
  }
  // Until all five are stored (each listener sends a flush when it goes quiet).
  const std::string all = "kind=syslog;severity=7;window=300";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (Collect(all, 0, host, "127.0.0.1") < 5 && std::chrono::steady_clock::now() < until) {
    events_.Control(kTelemetryControlFlush);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  receiver.Stop();
  ASSERT_EQ(5, Collect(all, 0, host, "127.0.0.1"));
  // Error and worse: err, crit and emerg; the router at another address has none.
  EXPECT_EQ(3, Collect("kind=syslog;severity=3;window=300", 0, host, "127.0.0.1"));
  EXPECT_EQ(0, Collect("kind=syslog;severity=3;window=300"));
  EXPECT_EQ(2, Collect("kind=syslog;severity=2;window=300", 0, host, "127.0.0.1"));
  EXPECT_NEAR(0, Collect("mode=silence;kind=syslog", 0, host, "127.0.0.1"), 0.5);
  EXPECT_EQ(-1001, Collect("mode=silence;kind=syslog")) << "nothing from the router's address";
  // The availability of the same device over the same store, down for the
  // last hour of a fully observed day.
  Span(now_ - 2 * 86400, now_ - 30);
  ASSERT_EQ(0, events_.Consume(Event(4, now_ - 3600, "127.0.0.1", host, 2, "down", "device.down")));
  ASSERT_EQ(0, events_.Consume(Event(4, now_ - 1800, "127.0.0.1", host, 6, "up", "device.up")));
  EXPECT_NEAR(100 * (86400.0 - 1800) / 86400, Collect("mode=availability;window=86400", 500, host, "127.0.0.1"), 0.1);
}

}  // namespace
