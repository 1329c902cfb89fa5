// The database a benchmark runs on: a SQLite file bench.db in its folder, or
// a scratch database on the test MariaDB server (NV_TEST_MYSQL_*), made
// anew under the given prefix and the process id; its name goes to
// *scratch for the benchmark to drop when done, and it is dropped at the
// program's end in any case (BenchDropDatabaseAtEnd).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "bench/common/bench_scratch.h"
#include "storage/dbu/dbu.h"

// A connection to the test MariaDB server without a database; null without
// NV_TEST_MYSQL_* or when it cannot be made.
inline std::unique_ptr<CDBU> ConnectBenchMariadbAdmin() {
  const char* host = getenv("NV_TEST_MYSQL_HOST");
  const char* port = getenv("NV_TEST_MYSQL_PORT");
  const char* user = getenv("NV_TEST_MYSQL_USER");
  const char* pass = getenv("NV_TEST_MYSQL_PASSWORD");
  if (!host || !port || !user || !pass) return nullptr;
  std::unique_ptr<CDBU> admin(new CDBU(CDBU::kMysql));
  admin->SetPort(atoi(port));
  admin->SetCredentials(user, pass);
  if (admin->ConnectToDBServer(host) != 0) return nullptr;
  return admin;
}

// Drops the scratch database name on the test MariaDB server when the
// program ends (returns from main or exits), also after a failed set-up.
inline void BenchDropDatabaseAtEnd(const std::string& name) {
  static std::mutex lock;
  static std::set<std::string> registered;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!registered.insert(name).second) return;
  }
  BenchAtEnd([name] {
    std::unique_ptr<CDBU> admin = ConnectBenchMariadbAdmin();
    if (admin) admin->Update(("DROP DATABASE IF EXISTS " + name).c_str(), -1);
  });
}

inline std::unique_ptr<CDBU> OpenBenchDatabase(int dialect, const std::string& dir, const std::string& prefix,
                                               std::string* why, std::string* scratch) {
  std::unique_ptr<CDBU> db(new CDBU(dialect));
  if (dialect == CDBU::kSqlite) {
    if (db->ConnectToDBServer((dir + "/bench.db").c_str()) != 0) return *why = "sqlite open failed", nullptr;
    return db;
  }
  const char* host = getenv("NV_TEST_MYSQL_HOST");
  const char* port = getenv("NV_TEST_MYSQL_PORT");
  const char* user = getenv("NV_TEST_MYSQL_USER");
  const char* pass = getenv("NV_TEST_MYSQL_PASSWORD");
  if (!host || !port || !user || !pass) return *why = "no MariaDB server (NV_TEST_MYSQL_* not set)", nullptr;
  const std::string name = prefix + std::to_string(getpid());
  std::unique_ptr<CDBU> admin = ConnectBenchMariadbAdmin();
  if (!admin) return *why = "MariaDB connect failed", nullptr;
  BenchDropDatabaseAtEnd(name);
  admin->Update(("DROP DATABASE IF EXISTS " + name).c_str(), -1);
  admin->Update(("CREATE DATABASE " + name + " CHARACTER SET utf8mb4").c_str(), -1);
  db->SetPort(atoi(port));
  db->SetCredentials(user, pass);
  db->SetDatabaseName(name.c_str());
  db->SetUtf8Mode(1);
  if (db->ConnectToDBServer(host) != 0) return *why = "MariaDB connect failed", nullptr;
  *scratch = name;
  return db;
}
