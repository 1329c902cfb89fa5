// The flow gate while a reload reads the product database: 10,000 devices
// (each with a primary and a further address, a third of them monitored) on
// SQLite and on MariaDB (the server NV_TEST_MYSQL_*, skipped without one).
// One thread plays a listener whose every check reloads (the reload request
// set before each); another plays the other listener, checking all along.
// Prints the reload's time and the other listener's check latencies (median,
// 99th percentile, maximum). Goal: the other listener's checks under 1 ms
// while the reloads run.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_database.h"
#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "flows/gate/flow_gate.h"
#include "inventory/provisioning/monitoring_enable.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/schema.h"

namespace {

constexpr int kDevices = 10000;
constexpr int kReloads = 20;

// Set by the gate's read hook on the thread whose check read the database:
// the other listener's checks that took up the reload request themselves are
// counted apart.
thread_local bool t_readHere = false;
void MarkRead() { t_readHere = true; }

std::unique_ptr<CDBU> Open(int dialect, std::string* dir, std::string* name, std::unique_ptr<CDBU>* admin) {
  std::unique_ptr<CDBU> db(new CDBU(dialect));
  db->SetUtf8Mode(1);
  if (dialect == CDBU::kSqlite) {
    *dir = BenchScratchFolder("flowgate");
    if (dir->empty() || db->ConnectToDBServer((*dir + "/bench.db").c_str()) != 0) return nullptr;
    return db;
  }
  const char* host = getenv("NV_TEST_MYSQL_HOST");
  const char* port = getenv("NV_TEST_MYSQL_PORT");
  const char* user = getenv("NV_TEST_MYSQL_USER");
  const char* password = getenv("NV_TEST_MYSQL_PASSWORD");
  if (!host || !port || !user || !password) return nullptr;
  *name = "nvt_bench_flowgate_" + std::to_string(getpid());
  BenchDropDatabaseAtEnd(*name);
  admin->reset(new CDBU(CDBU::kMysql));
  for (CDBU* c : {admin->get(), db.get()}) {
    c->SetPort(atoi(port));
    c->SetCredentials(user, password);
    c->SetUtf8Mode(1);
  }
  if ((*admin)->ConnectToDBServer(host) != 0) return nullptr;
  (*admin)->Update(("DROP DATABASE IF EXISTS " + *name).c_str(), -1);
  (*admin)->Update(("CREATE DATABASE " + *name + " CHARACTER SET utf8mb4").c_str(), -1);
  db->SetDatabaseName(name->c_str());
  if (db->ConnectToDBServer(host) != 0) return nullptr;
  return db;
}

void Fill(CDBU* db) {
  CreateAllTablesIfNeeded(db);
  CreateAllIndexesIfNeeded(db);
  CDBUTransaction tx(db);
  tx.Begin();
  for (int i = 1; i <= kDevices; ++i) {
    const std::string a = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                          std::to_string(i % 256);
    tx.Insert(("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, "
               "is_custom) VALUES (" + std::to_string(i) + ", 'g" + std::to_string(i) + "', 'd', '" + a + "', 'up', " +
               (i % 3 == 0 ? "1" : "0") + ", 0)")
                  .c_str(),
              "a device");
    tx.Insert(("INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (" +
               std::to_string(i) + ", '172.16." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
               "', 'ipv4', 0)")
                  .c_str(),
              "an address");
  }
  tx.Commit();
}

void Run(const char* label, CDBU* db) {
  Fill(db);
  FlowGateInit(db);
  FlowGateSetReadHookForTest(MarkRead);
  FlowGateCheck("10.0.0.3", nullptr);  // the first reload
  std::atomic<bool> done{false};
  std::vector<double> reloadMs;
  std::thread reloading([&] {
    for (int i = 0; i < kReloads; ++i) {
      MonitoredSetChanged().store(1);
      const auto t = std::chrono::steady_clock::now();
      FlowGateCheck("10.0.0.3", nullptr);
      reloadMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    done = true;
  });
  std::vector<double> checkUs;
  int tookReload = 0;
  while (!done.load()) {
    t_readHere = false;
    const auto t = std::chrono::steady_clock::now();
    FlowGateCheck("10.0.0.6", nullptr);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
    if (t_readHere)
      ++tookReload;
    else
      checkUs.push_back(us);
  }
  reloading.join();
  std::sort(reloadMs.begin(), reloadMs.end());
  std::sort(checkUs.begin(), checkUs.end());
  const auto at = [&](double q) { return checkUs[static_cast<size_t>(q * static_cast<double>(checkUs.size() - 1))]; };
  printf("%-8s reload of %d devices: median %.1f ms, max %.1f ms; the other listener's %zu checks meanwhile: "
         "median %.1f us, p99 %.1f us, max %.1f us (goal under 1000 us); %d of its checks took up a reload request\n",
         label, kDevices, reloadMs[reloadMs.size() / 2], reloadMs.back(), checkUs.size(), at(0.5), at(0.99),
         checkUs.back(), tookReload);
  FlowGateSetReadHookForTest(nullptr);
  FlowGateResetForTest();
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_flow_gate\n"
    "The flow gate's checks while a reload reads 10,000 devices, on SQLite and MariaDB.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n";

int main(int argc, char** argv) {
  if (BenchHelpAsked(argc, argv, kBenchUsage)) return 0;
  for (int dialect : {CDBU::kSqlite, CDBU::kMysql}) {
    std::string dir, name;
    std::unique_ptr<CDBU> admin;
    std::unique_ptr<CDBU> db = Open(dialect, &dir, &name, &admin);
    const char* label = dialect == CDBU::kSqlite ? "SQLite" : "MariaDB";
    if (!db) {
      printf("%-8s skipped (no database: NV_TEST_MYSQL_* for MariaDB)\n", label);
      continue;
    }
    Run(label, db.get());
    db.reset();
    if (admin) admin->Update(("DROP DATABASE IF EXISTS " + name).c_str(), -1);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  return 0;
}
