// The start-up catalog seed (device types and the built-in catalog): its
// time on an empty database, which creates every row, and on a seeded one,
// which only checks; on SQLite and on the MariaDB server named by
// NV_TEST_MYSQL_* (skipped without one).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/common/bench_database.h"
#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "inventory/catalog/device_types.h"
#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace {

// One empty product database of a dialect; recreated by Reset.
class CBenchDb {
 public:
  explicit CBenchDb(int dialect) : dialect_(dialect) {
    dir_ = BenchScratchFolder("catalog");
    name_ = "nvt_bench_catalog_" + std::to_string(getpid());
    BenchDropDatabaseAtEnd(name_);
  }
  ~CBenchDb() {
    db_.reset();
    if (admin_) admin_->Update(("DROP DATABASE IF EXISTS " + name_).c_str(), -1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A fresh database with every table; null (with why) when none is at hand.
  CDBU* Reset(std::string* why) {
    db_.reset();
    if (dialect_ == CDBU::kSqlite) {
      std::filesystem::remove(dir_ + "/bench.db");
      db_.reset(new CDBU(CDBU::kSqlite));
      if (db_->ConnectToDBServer((dir_ + "/bench.db").c_str()) != 0) return Fail(why, db_->LastErrorText());
    } else {
      const char* host = getenv("NV_TEST_MYSQL_HOST");
      const char* port = getenv("NV_TEST_MYSQL_PORT");
      const char* user = getenv("NV_TEST_MYSQL_USER");
      const char* pass = getenv("NV_TEST_MYSQL_PASSWORD");
      if (!host || !port || !user || !pass) return Fail(why, "no MariaDB server (NV_TEST_MYSQL_* not set)");
      if (!admin_ && !(admin_ = Connect(host, atoi(port), user, pass, ""))) return Fail(why, "MariaDB connect failed");
      admin_->Update(("DROP DATABASE IF EXISTS " + name_).c_str(), -1);
      admin_->Update(("CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4").c_str(), -1);
      if (!(db_ = Connect(host, atoi(port), user, pass, name_))) return Fail(why, "MariaDB connect failed");
    }
    if (CreateAllTablesIfNeeded(db_.get()) != 0) return Fail(why, "the schema could not be created");
    return db_.get();
  }

 private:
  static std::unique_ptr<CDBU> Connect(const char* host, int port, const char* user, const char* pass,
                                       const std::string& database) {
    std::unique_ptr<CDBU> db(new CDBU(CDBU::kMysql));
    db->SetPort(port);
    db->SetCredentials(user, pass);
    if (!database.empty()) db->SetDatabaseName(database.c_str());
    db->SetUtf8Mode(1);
    if (db->ConnectToDBServer(host) != 0) return nullptr;
    return db;
  }
  CDBU* Fail(std::string* why, const char* text) {
    *why = text;
    return nullptr;
  }
  int dialect_;
  std::string dir_, name_;
  std::unique_ptr<CDBU> admin_, db_;
};

int Seed(CDBU* db) {
  ForgetDeviceTypeNamesForTest();
  SeedDeviceTypes(db);
  return SeedCatalog(db);
}

void BM_CatalogSeedEmpty(benchmark::State& state) {
  CBenchDb bench(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::string why;
    CDBU* db = bench.Reset(&why);
    if (!db) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.ResumeTiming();
    if (Seed(db) != 280) {
      state.SkipWithError("the seed did not create the 280 sensor types");
      break;
    }
  }
}

void BM_CatalogSeedSeeded(benchmark::State& state) {
  CBenchDb bench(static_cast<int>(state.range(0)));
  std::string why;
  CDBU* db = bench.Reset(&why);
  if (!db) {
    state.SkipWithError(why.c_str());
    return;
  }
  Seed(db);
  for (auto _ : state) {
    if (Seed(db) != 0) {
      state.SkipWithError("a seeded database got new sensor types");
      break;
    }
  }
}

// Argument: the dialect (1 SQLite, 2 MariaDB).
BENCHMARK(BM_CatalogSeedEmpty)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogSeedSeeded)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_catalog_seed [benchmark options]\n"
    "The start-up catalog seed on an empty and on a seeded database, on SQLite and MariaDB.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n";

NV_BENCH_MAIN(kBenchUsage);
