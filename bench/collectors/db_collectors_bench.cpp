// One database sensor collection per iteration (connect, log in, SELECT 42,
// close) against the throwaway servers of scripts/services.d/postgres.sh and
// mariadb.sh: PgConnectAndQuery beside libpq (sslmode=disable) for each
// pg_hba method, and SqlQueryMysql beside libmariadb's blocking calls. Real
// time, with the process's CPU time per collection (the servers are other
// processes), at 1 and 8 threads. The Beside rows run ours and the
// client's collection in turns on each thread and give both rates and
// their ratio from the same run. Without a server its cases are skipped.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/common/bench_usage.h"
#include "collectors/mgmt/sql/mysql_query.h"
#include "collectors/mgmt/sql/pg_client.h"

namespace {

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

const char* PgUser(int method) {
  switch (method) {
    case 0: return "nv_scram";
    case 1: return "nv_md5";
    default: return "nv_trust";
  }
}

void Finish(benchmark::State& state) {
  state.counters["collections/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One collection each way; false when it failed.
bool PgOurs(int method) {
  double value = 0;
  int rows = 0;
  bool has = false;
  return PgConnectAndQuery("127.0.0.1", std::stoi(Env("NV_TEST_PG_PORT")), PgUser(method), Env("NV_TEST_PG_PASSWORD"),
                           Env("NV_TEST_PG_DB"), "SELECT 42", 4000, &value, &rows, &has, PgTls::kOff) == 0 &&
         value == 42;
}

bool PgLibpq(int method) {
  const std::string conninfo = "host=127.0.0.1 port=" + Env("NV_TEST_PG_PORT") + " user=" + PgUser(method) +
                               " password=" + Env("NV_TEST_PG_PASSWORD") + " dbname=" + Env("NV_TEST_PG_DB") +
                               " sslmode=disable connect_timeout=4";
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    return false;
  }
  PGresult* r = PQexec(conn, "SELECT 42");
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && atof(PQgetvalue(r, 0, 0)) == 42;
  PQclear(r);
  PQfinish(conn);
  return ok;
}

bool MysqlOurs() {
  SqlQueryOutcome outcome;
  return SqlQueryMysql("127.0.0.1", std::stoi(Env("NV_TEST_MYSQL_PORT")), Env("NV_TEST_MYSQL_USER"),
                       Env("NV_TEST_MYSQL_PASSWORD"), Env("NV_TEST_MYSQL_DB"), "SELECT 42", 4000, &outcome) == 1 &&
         outcome.value == 42;
}

bool MysqlBlocking() {
  MYSQL* m = mysql_init(nullptr);
  unsigned timeout = 4;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  bool ok = mysql_real_connect(m, "127.0.0.1", Env("NV_TEST_MYSQL_USER").c_str(), Env("NV_TEST_MYSQL_PASSWORD").c_str(),
                               Env("NV_TEST_MYSQL_DB").c_str(), static_cast<unsigned>(std::stoi(Env("NV_TEST_MYSQL_PORT"))),
                               nullptr, 0) != nullptr &&
            mysql_real_query(m, "SELECT 42", 9) == 0;
  if (ok) {
    MYSQL_RES* res = mysql_use_result(m);
    MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
    ok = row && row[0] && atof(row[0]) == 42;
    while (res && mysql_fetch_row(res)) {
    }
    if (res) mysql_free_result(res);
  }
  mysql_close(m);
  return ok;
}

void BM_PgOurs(benchmark::State& state) {
  if (Env("NV_TEST_PG_PORT").empty()) return state.SkipWithError("no PostgreSQL server (NV_TEST_PG_*)");
  for (auto _ : state)
    if (!PgOurs(static_cast<int>(state.range(0)))) return state.SkipWithError("a collection failed");
  Finish(state);
}

void BM_PgLibpq(benchmark::State& state) {
  if (Env("NV_TEST_PG_PORT").empty()) return state.SkipWithError("no PostgreSQL server (NV_TEST_PG_*)");
  for (auto _ : state)
    if (!PgLibpq(static_cast<int>(state.range(0)))) return state.SkipWithError("a libpq login failed");
  Finish(state);
}

void BM_MysqlOurs(benchmark::State& state) {
  if (Env("NV_TEST_MYSQL_PORT").empty()) return state.SkipWithError("no MariaDB server (NV_TEST_MYSQL_*)");
  for (auto _ : state)
    if (!MysqlOurs()) return state.SkipWithError("a collection failed");
  Finish(state);
}

void BM_MysqlBlocking(benchmark::State& state) {
  if (Env("NV_TEST_MYSQL_PORT").empty()) return state.SkipWithError("no MariaDB server (NV_TEST_MYSQL_*)");
  for (auto _ : state)
    if (!MysqlBlocking()) return state.SkipWithError("a blocking collection failed");
  Finish(state);
}

// Ours and the client's collection in turns on each thread, each timed on
// its own: both meet the server and the machine in the same state, which
// the rows above, run one after the other, do not. ours_per_s and
// client_per_s are the rates each would keep alone at this thread count
// (the sum over the threads of collections over the time spent in them);
// x_client is ours over the client's.
void RunBeside(benchmark::State& state, const std::function<bool()>& ours, const std::function<bool()>& client) {
  double oursS = 0, clientS = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const bool oursFirst = n % 2 == 0;  // each goes first as often
    for (int k = 0; k < 2; ++k) {
      const bool isOurs = (k == 0) == oursFirst;
      const auto t0 = std::chrono::steady_clock::now();
      if (!(isOurs ? ours() : client())) return state.SkipWithError("a collection failed");
      (isOurs ? oursS : clientS) += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    ++n;
  }
  if (oursS <= 0 || clientS <= 0) return;
  state.counters["ours_per_s"] = static_cast<double>(n) / oursS;
  state.counters["client_per_s"] = static_cast<double>(n) / clientS;
  state.counters["x_client"] = benchmark::Counter(clientS / oursS, benchmark::Counter::kAvgThreads);
}

void BM_PgBeside(benchmark::State& state) {
  if (Env("NV_TEST_PG_PORT").empty()) return state.SkipWithError("no PostgreSQL server (NV_TEST_PG_*)");
  const int method = static_cast<int>(state.range(0));
  RunBeside(state, [method] { return PgOurs(method); }, [method] { return PgLibpq(method); });
}

void BM_MysqlBeside(benchmark::State& state) {
  if (Env("NV_TEST_MYSQL_PORT").empty()) return state.SkipWithError("no MariaDB server (NV_TEST_MYSQL_*)");
  RunBeside(state, MysqlOurs, MysqlBlocking);
}

// range(0): 0 scram-sha-256, 1 md5, 2 trust.
void PgArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("method")->Arg(0)->Arg(1)->Arg(2)->Threads(1)->Threads(8)->MinTime(5)->UseRealTime()->MeasureProcessCPUTime();
}
void MyArgs(benchmark::internal::Benchmark* b) {
  b->Threads(1)->Threads(8)->MinTime(5)->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(BM_PgOurs)->Apply(PgArgs);
BENCHMARK(BM_PgLibpq)->Apply(PgArgs);
BENCHMARK(BM_MysqlOurs)->Apply(MyArgs);
BENCHMARK(BM_MysqlBlocking)->Apply(MyArgs);
BENCHMARK(BM_PgBeside)->Apply(PgArgs);
BENCHMARK(BM_MysqlBeside)->Apply(MyArgs);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_db_collectors [benchmark options]\n"
    "One database sensor collection per iteration beside libpq and libmariadb, at 1 and 8 threads.\n"
    "The servers are those of scripts/services.d/postgres.sh and mariadb.sh (their NV_TEST_* variables); without one its cases are skipped.\n";

NV_BENCH_MAIN(kBenchUsage);
