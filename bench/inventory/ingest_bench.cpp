// Discovered hosts per second through the ingest: a run of 10,000 new hosts
// into an empty inventory, then the same run again, which only touches them;
// on SQLite (a temporary file) and on MariaDB (the server NV_TEST_MYSQL_*
// names, an own database dropped afterwards). In one batch, and in chunks of
// about 50 ms as the discovery sweep runs it, with the longest single hold
// of the chunk gate (the poll cycle's lock in the sweep).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_database.h"
#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "inventory/catalog/device_types.h"
#include "inventory/devices/discovered_ingest.h"
#include "inventory/devices/ingest_store.h"
#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace {

constexpr int kHosts = 10000;

std::vector<ingest_host_t> Hosts() {
  std::vector<ingest_host_t> hosts;
  hosts.reserve(kHosts);
  for (int i = 0; i < kHosts; ++i) {
    ingest_host_t h;
    h.address = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    h.mac = "00:50:56:00:" + std::to_string(i % 90 + 10) + ":01";
    h.sys_name = "host-" + std::to_string(i);
    h.sys_object_id = "1.3.6.1.4.1.9.1.516";
    h.methods = {"arp", "snmp"};
    h.confidence = 50;
    h.description = "Cisco IOS Software, C3560 Software (C3560-IPBASE-M), Version 12.2(55)SE";
    hosts.push_back(std::move(h));
  }
  return hosts;
}

// One empty product database of a dialect; null (and a reason) when it cannot be had.
struct BenchDb {
  explicit BenchDb(int dialect) {
    if (dialect == CDBU::kSqlite) {
      dir = BenchScratchFolder("ingest");
      db.reset(new CDBU(CDBU::kSqlite));
      db->SetUtf8Mode(1);
      if (dir.empty() || db->ConnectToDBServer((dir + "/bench.db").c_str()) != 0) {
        why = "cannot open a SQLite file";
        db.reset();
      }
    } else {
      const char* host = getenv("NV_TEST_MYSQL_HOST");
      const char* port = getenv("NV_TEST_MYSQL_PORT");
      const char* user = getenv("NV_TEST_MYSQL_USER");
      const char* password = getenv("NV_TEST_MYSQL_PASSWORD");
      if (!host || !port || !user || !password) {
        why = "NV_TEST_MYSQL_* not set";
        return;
      }
      name = "nvt_bench_ingest_" + std::to_string(getpid());
      BenchDropDatabaseAtEnd(name);
      admin = Connect(host, atoi(port), user, password, "");
      if (!admin) {
        why = "cannot reach the MariaDB server";
        return;
      }
      admin->Update(("DROP DATABASE IF EXISTS " + name).c_str(), -1);
      admin->Update(("CREATE DATABASE " + name + " CHARACTER SET utf8mb4").c_str(), -1);
      db = Connect(host, atoi(port), user, password, name);
      if (!db) why = "cannot open the bench database";
    }
    // Tables and indexes, as the service lays them down at its start.
    if (db && (CreateAllTablesIfNeeded(db.get()) != 0 || CreateAllIndexesIfNeeded(db.get()) != 0)) {
      why = "cannot create the schema";
      db.reset();
    }
    if (db) {
      ForgetDeviceTypeNamesForTest();
      SeedDeviceTypes(db.get());
    }
  }
  ~BenchDb() {
    db.reset();
    if (admin) admin->Update(("DROP DATABASE IF EXISTS " + name).c_str(), -1);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  static std::unique_ptr<CDBU> Connect(const char* host, int port, const char* user, const char* password,
                                       const std::string& database) {
    std::unique_ptr<CDBU> c(new CDBU(CDBU::kMysql));
    c->SetPort(port);
    c->SetCredentials(user, password);
    if (!database.empty()) c->SetDatabaseName(database.c_str());
    c->SetUtf8Mode(1);
    if (c->ConnectToDBServer(host) != 0) c.reset();
    return c;
  }
  std::string dir, name, why;
  std::unique_ptr<CDBU> admin;
  std::unique_ptr<CDBU> db;
};

// range(0): dialect; range(1): 0 = new hosts, 1 = the same hosts seen again;
// range(2): 0 = one batch, 1 = chunks of about 50 ms.
void BM_IngestDiscoveredHosts(benchmark::State& state) {
  const int dialect = static_cast<int>(state.range(0));
  const bool touch = state.range(1) == 1;
  const bool chunked = state.range(2) == 1;
  int64_t longestHold = 0;
  int32_t chunks = 0;
  const std::vector<ingest_host_t> hosts = Hosts();
  for (auto _ : state) {
    state.PauseTiming();
    BenchDb b(dialect);
    if (!b.db) {
      state.SkipWithError(b.why.c_str());
      break;
    }
    CIngestStoreCDBU store(b.db.get());
    IngestCounters c;
    if (touch) store.IngestDiscoveredHosts(1, 1000, hosts, &c);
    state.ResumeTiming();
    if (chunked) {
      ChunkedIngestFigures f;
      IngestDiscoveredInChunks(b.db.get(), 1, 2000, hosts, IngestChunkGate(), 50, &c, &f);
      longestHold = std::max(longestHold, f.longest_hold_ms);
      chunks = f.chunks;
    } else {
      const auto t0 = std::chrono::steady_clock::now();
      store.IngestDiscoveredHosts(1, 2000, hosts, &c);
      longestHold = std::max<int64_t>(
          longestHold,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
      chunks = 1;
    }
    state.PauseTiming();
    const int done = touch ? c.touched : c.created;
    if (done != kHosts) state.SkipWithError("not every host was written");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kHosts);
  state.counters["hosts_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kHosts), benchmark::Counter::kIsRate);
  state.counters["longest_hold_ms"] = static_cast<double>(longestHold);
  state.counters["chunks"] = chunks;
}

BENCHMARK(BM_IngestDiscoveredHosts)
    ->ArgNames({"dialect", "touch", "chunked"})
    ->ArgsProduct({{CDBU::kSqlite, CDBU::kMysql}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_ingest [benchmark options]\n"
    "Discovered hosts per second through the ingest, new and again, on SQLite and MariaDB.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n";

NV_BENCH_MAIN(kBenchUsage);
