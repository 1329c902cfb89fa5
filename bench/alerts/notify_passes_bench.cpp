// One poll cycle's periodic notification passes (event alerts, digests,
// reminders and escalation, in that order) over a SQLite product database
// with 10,000 active sensor incidents, 3 repeating rules and 100,000
// notification log rows, handing everything to a delivery queue.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "alerts/notify/delivery_queue.h"
#include "alerts/notify/passes/notification_passes.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/schema.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kIncidents = 10000;
constexpr int kLogRows = 100000;
constexpr int64_t kNow = 1718270000;

int NoSend(const std::string&, const std::string&, const std::string&, const std::string&, std::string* text) {
  *text = "not sent";
  return 0;
}

struct Fixture {
  std::string dir;
  CDBU db{CDBU::kSqlite};
  Fixture() {
    char tmpl[] = "/tmp/nv-bench-notify-XXXXXX";
    dir = mkdtemp(tmpl);
    db.ConnectToDBServer((dir + "/bench.db").c_str());
    CreateAllTablesIfNeeded(&db);
    CreateAllIndexesIfNeeded(&db);
    db.Update("BEGIN", -1);
    db.Update("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, unit, is_builtin, "
              "default_poll_interval) VALUES ('cpu_load', 'cpu_load', 0, 'number', '%', 1, 60)",
              -1);
    for (int d = 1; d <= kDevices; ++d) {
      const std::string sql = "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, "
                              "is_custom) VALUES ('g" + std::to_string(d) + "', 'd', '10.9." + std::to_string(d / 250) +
                              "." + std::to_string(d % 250) + "', 'monitored', 1, 0)";
      db.Update(sql.c_str(), -1);
    }
    for (int i = 1; i <= kIncidents; ++i) {
      const std::string did = std::to_string(1 + (i - 1) % kDevices);
      db.Update(("INSERT INTO nrvn_s_device_parameter (did, pid, enabled, primary_dpid) VALUES (" + did + ", 1, 1, 0)")
                    .c_str(),
                -1);
      db.Update(("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at) VALUES (" +
                 did + ", " + std::to_string(i) + ", 'warning', 'active', '91', 'cpu high', " +
                 std::to_string(kNow - 86400) + ")")
                    .c_str(),
                -1);
    }
    for (int c = 1; c <= 3; ++c) {
      db.Update("INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled, digest_min) VALUES "
                "('webhook', 'c', 'url=http://127.0.0.1:9/', 1, 0)",
                -1);
      db.Update(("INSERT INTO nrvn_s_notification_rule (ncid, min_severity, device_filter, enabled, repeat_min, "
                 "escalate_after, escalate_ncid, src_mask) VALUES (" + std::to_string(c) + ", 'warning', '', 1, 60, 0, "
                 "0, 3)")
                    .c_str(),
                -1);
    }
    // Every incident was told on every channel in the last minutes: no
    // reminder is due, each pair costs its last-notice query.
    for (int i = 0; i < kLogRows; ++i) {
      const std::string sql = "INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail, rsid) "
                              "VALUES (" + std::to_string(1 + i % kIncidents) + ", " + std::to_string(1 + i % 3) +
                              ", " + std::to_string(kNow - 60 - i % 600) + ", 'sent', 'repeat', 0)";
      db.Update(sql.c_str(), -1);
    }
    db.Update("COMMIT", -1);
  }
  ~Fixture() {
    db.DisconnectFromDBServer();
    std::filesystem::remove_all(dir);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_PeriodicNotificationPasses(benchmark::State& state) {
  Fixture& f = Shared();
  int handed = 0;
  for (auto _ : state) {
    DeliveryQueue queue;
    NotifyEventAlerts(&f.db, NoSend, kNow, 20, &queue);
    NotifyDigests(&f.db, NoSend, kNow, &queue);
    handed = NotifyRepeatsAndEscalations(&f.db, NoSend, kNow, &queue);
  }
  state.counters["reminders"] = handed;
}
BENCHMARK(BM_PeriodicNotificationPasses)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
