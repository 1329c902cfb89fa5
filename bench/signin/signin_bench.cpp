// What sign-in costs: one password verification at the control panel's
// iteration count, and what every gated request costs: a session validation
// and an API token check on a SQLite product database, and the same session
// checked in the console's session table (one thread and sixteen).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "web/access/accounts/api_token.h"
#include "web/access/accounts/password_hash.h"
#include "web/access/session.h"
#include "web/access/session_table.h"

namespace {

void BM_VerifyPasswordHash(benchmark::State& state) {
  std::string hash, why;
  MakePasswordHash("correct horse battery", static_cast<int>(state.range(0)), &hash, &why);
  for (auto _ : state) benchmark::DoNotOptimize(VerifyPasswordHash("correct horse battery", hash));
}
BENCHMARK(BM_VerifyPasswordHash)->Arg(kPasswordHashIterations)->Unit(benchmark::kMillisecond);

struct BenchDb {
  BenchDb() {
    dir = BenchScratchFolder("signin");
    db = std::make_unique<CDBU>(CDBU::kSqlite);
    db->ConnectToDBServer((dir + "/b.db").c_str());
    CreateAllTablesIfNeeded(db.get());
    CreateAllIndexesIfNeeded(db.get());
    db->Update("INSERT INTO nrvn_s_user (username, is_active, created_at, tier, is_ldap) VALUES ('u', 1, 1, 'mid', 0)",
               -1);
  }
  ~BenchDb() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::unique_ptr<CDBU> db;
};

void BM_ValidateSession(benchmark::State& state) {
  BenchDb b;
  char token[65] = {};
  const int64_t now = 1700000000;
  for (int i = 0; i < state.range(0); ++i) CreateSession(b.db.get(), 1, now, "mid", token);
  int64_t uid = 0;
  std::string tier;
  for (auto _ : state) benchmark::DoNotOptimize(ValidateSession(token, b.db.get(), now + 1, &uid, &tier));
}
BENCHMARK(BM_ValidateSession)->Arg(1)->Arg(10000);

// The sessions of the database are loaded once; the threads check the last.
void BM_SessionTableValidate(benchmark::State& state) {
  static std::unique_ptr<BenchDb> b;
  static std::unique_ptr<SessionTable> table;
  static char token[65] = {};
  const int64_t now = 1700000000;
  if (state.thread_index() == 0) {
    b = std::make_unique<BenchDb>();
    for (int i = 0; i < state.range(0); ++i) CreateSession(b->db.get(), 1, now, "mid", token);
    table = std::make_unique<SessionTable>(b->db.get());
    table->Sync();
  }
  int64_t uid = 0;
  std::string tier;
  for (auto _ : state) benchmark::DoNotOptimize(table->Validate(token, now + 1, &uid, &tier));
  if (state.thread_index() == 0) {
    table.reset();
    b.reset();
  }
}
BENCHMARK(BM_SessionTableValidate)->Arg(1)->Arg(10000)->Threads(1)->Threads(16)->UseRealTime();

void BM_CheckApiToken(benchmark::State& state) {
  BenchDb b;
  std::string token;
  int64_t atid = 0;
  CreateApiToken(b.db.get(), "bench", 1, true, 0, 1, &token, &atid);
  const std::string header = "Bearer " + token;
  int64_t uid = 0;
  int write = 0;
  std::string tier;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CheckApiToken(b.db.get(), header.c_str(), 1000, &uid, &tier, &write));
  }
}
BENCHMARK(BM_CheckApiToken);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_signin [benchmark options]\n"
    "What sign-in and every gated request cost: password, session and API token checks.\n";

NV_BENCH_MAIN(kBenchUsage);
