// One poll cycle's periodic notification passes (event alerts, digests,
// reminders and escalation, in that order) over a product database with
// 1,000, 10,000 and 50,000 active sensor incidents, 3 repeating rules and ten
// notification log rows per incident, handing everything to a delivery
// queue; on SQLite, and on MariaDB when NV_TEST_MYSQL_HOST, _PORT, _USER and
// _PASSWORD name a server (scripts/services.d/mariadb.sh start prints them).
// Every incident was told on every channel in the last minutes, so no
// reminder is due and the figure is the cost of finding that out; it should
// grow slowly with the incidents (goal at 10,000: under 50 ms on SQLite,
// under 150 ms on MariaDB).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "bench/common/bench_database.h"
#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "alerts/notify/delivery_queue.h"
#include "alerts/notify/notification_log.h"
#include "alerts/notify/passes/notification_passes.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kLogRowsPerIncident = 10;
constexpr int kRowsPerInsert = 500;
constexpr int64_t kNow = 1718270000;

int NoSend(const std::string&, const std::string&, const std::string&, const std::string&, std::string* text) {
  *text = "not sent";
  return 0;
}

// Rows added kRowsPerInsert to a statement.
class BatchInsert {
 public:
  BatchInsert(CDBU* db, std::string head) : db_(db), head_(std::move(head)) {}
  ~BatchInsert() { Flush(); }
  void Add(const std::string& values) {
    sql_ += (sql_.empty() ? head_ + " VALUES " : std::string(", ")) + "(" + values + ")";
    if (++rows_ == kRowsPerInsert) Flush();
  }
  void Flush() {
    if (!sql_.empty() && db_->Update(sql_.c_str(), -1) < 0) {
      fprintf(stderr, "seeding failed: %s\n", db_->LastErrorText());
      abort();
    }
    sql_.clear();
    rows_ = 0;
  }

 private:
  CDBU* db_;
  std::string head_, sql_;
  int rows_ = 0;
};

struct Fixture {
  int dialect = CDBU::kSqlite;
  int incidents = 0;
  std::string dir, database;
  std::unique_ptr<CDBU> admin, db;
  bool ready = false;

  Fixture(int dialectIn, int incidentsIn) : dialect(dialectIn), incidents(incidentsIn) {
    db = std::make_unique<CDBU>(dialect);
    if (dialect == CDBU::kSqlite) {
      dir = BenchScratchFolder("notify");
      if (db->ConnectToDBServer((dir + "/bench.db").c_str()) != 0) return;
    } else if (!ConnectMariadb()) {
      return;
    }
    CreateAllTablesIfNeeded(db.get());
    CreateAllIndexesIfNeeded(db.get());
    Seed();
    // As the start fills the latest notices of a database with a log.
    if (FillLastNoticesOnce(db.get()) != 1) return;
    ready = true;
  }
  ~Fixture() {
    db.reset();
    if (admin) admin->Update(("DROP DATABASE IF EXISTS " + database).c_str(), -1);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  bool ConnectMariadb() {
    const char* host = getenv("NV_TEST_MYSQL_HOST");
    const char* port = getenv("NV_TEST_MYSQL_PORT");
    const char* user = getenv("NV_TEST_MYSQL_USER");
    const char* password = getenv("NV_TEST_MYSQL_PASSWORD");
    if (!host || !port || !user || !password) return false;
    database = "nvt_bench_notify_" + std::to_string(getpid());
    BenchDropDatabaseAtEnd(database);
    admin = std::make_unique<CDBU>(CDBU::kMysql);
    for (CDBU* c : {admin.get(), db.get()}) {
      c->SetPort(atoi(port));
      c->SetCredentials(user, password);
      c->SetUtf8Mode(1);
    }
    if (admin->ConnectToDBServer(host) != 0) return false;
    admin->Update(("DROP DATABASE IF EXISTS " + database).c_str(), -1);
    if (admin->Update(("CREATE DATABASE " + database + " CHARACTER SET utf8mb4").c_str(), -1) < 0) return false;
    db->SetDatabaseName(database.c_str());
    return db->ConnectToDBServer(host) == 0;
  }

  void Seed() {
    db->Update(dialect == CDBU::kSqlite ? "BEGIN" : "START TRANSACTION", -1);
    db->Update("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, unit, is_builtin, "
               "default_poll_interval) VALUES ('cpu_load', 'cpu_load', 0, 'number', '%', 1, 60)",
               -1);
    {
      BatchInsert devices(db.get(), "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, "
                                    "is_monitored, is_custom)");
      for (int d = 1; d <= kDevices; ++d)
        devices.Add("'g" + std::to_string(d) + "', 'd', '10.9." + std::to_string(d / 250) + "." +
                    std::to_string(d % 250) + "', 'monitored', 1, 0");
    }
    {
      BatchInsert sensors(db.get(), "INSERT INTO nrvn_s_device_parameter (did, pid, enabled, primary_dpid)");
      BatchInsert alerts(db.get(), "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, "
                                   "raised_at)");
      for (int i = 1; i <= incidents; ++i) {
        const std::string did = std::to_string(1 + (i - 1) % kDevices);
        sensors.Add(did + ", 1, 1, 0");
        alerts.Add(did + ", " + std::to_string(i) + ", 'warning', 'active', '91', 'cpu high', " +
                   std::to_string(kNow - 86400));
      }
    }
    for (int c = 1; c <= 3; ++c) {
      db->Update("INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled, digest_min) VALUES "
                 "('webhook', 'c', 'url=http://127.0.0.1:9/', 1, 0)",
                 -1);
      db->Update(("INSERT INTO nrvn_s_notification_rule (ncid, min_severity, device_filter, enabled, repeat_min, "
                  "escalate_after, escalate_ncid, src_mask) VALUES (" + std::to_string(c) + ", 'warning', '', 1, 60, "
                  "0, 0, 3)")
                     .c_str(),
                 -1);
    }
    {
      BatchInsert log(db.get(), "INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail, rsid)");
      for (int i = 0; i < incidents * kLogRowsPerIncident; ++i)
        log.Add(std::to_string(1 + i % incidents) + ", " + std::to_string(1 + i % 3) + ", " +
                std::to_string(kNow - 60 - i % 600) + ", 'sent', 'repeat', 0");
    }
    db->Update("COMMIT", -1);
  }
};

// One database at a time: the fixture of the running arguments.
Fixture* Current(int dialect, int incidents) {
  static std::unique_ptr<Fixture> current;
  if (!current || current->dialect != dialect || current->incidents != incidents) {
    current.reset();
    current = std::make_unique<Fixture>(dialect, incidents);
  }
  return current.get();
}

void BM_PeriodicNotificationPasses(benchmark::State& state) {
  const int dialect = static_cast<int>(state.range(0));
  Fixture* f = Current(dialect, static_cast<int>(state.range(1)));
  if (!f->ready) {
    state.SkipWithError(dialect == CDBU::kMysql ? "no MariaDB server (NV_TEST_MYSQL_* not set or not reachable)"
                                                : "the SQLite database could not be made");
    return;
  }
  int handed = 0;
  double eventMs = 0, digestMs = 0, reminderMs = 0;
  const auto since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  };
  for (auto _ : state) {
    DeliveryQueue queue;
    auto t = std::chrono::steady_clock::now();
    NotifyEventAlerts(f->db.get(), NoSend, kNow, 20, &queue);
    eventMs += since(t);
    t = std::chrono::steady_clock::now();
    NotifyDigests(f->db.get(), NoSend, kNow, &queue);
    digestMs += since(t);
    t = std::chrono::steady_clock::now();
    handed = NotifyRepeatsAndEscalations(f->db.get(), NoSend, kNow, &queue);
    reminderMs += since(t);
  }
  // Each pass's share of the cycle, in milliseconds per cycle.
  const double n = static_cast<double>(state.iterations());
  state.counters["event_ms"] = eventMs / n;
  state.counters["digest_ms"] = digestMs / n;
  state.counters["reminder_ms"] = reminderMs / n;
  state.counters["incidents"] = static_cast<double>(f->incidents);
  state.counters["reminders"] = handed;
  state.SetLabel(dialect == CDBU::kSqlite ? "sqlite" : "mariadb");
}
BENCHMARK(BM_PeriodicNotificationPasses)
    ->ArgNames({"dialect", "incidents"})
    ->ArgsProduct({{CDBU::kSqlite, CDBU::kMysql}, {1000, 10000, 50000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_notify_passes [benchmark options]\n"
    "The periodic notification passes of one poll cycle over 1,000, 10,000 and 50,000 active incidents, on SQLite and MariaDB.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n";

NV_BENCH_MAIN(kBenchUsage);
