// One database sensor collection per iteration (connect, log in, SELECT 42,
// close) against the throwaway servers of scripts/services.d/postgres.sh and
// mariadb.sh: PgConnectAndQuery beside libpq (sslmode=disable) for each
// pg_hba method, and SqlQueryMysql beside libmariadb's blocking calls. Real
// time, with the process's CPU time per collection (the servers are other
// processes), at 1 and 8 threads. Without a server its cases are skipped.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <cstdlib>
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

void BM_PgOurs(benchmark::State& state) {
  const std::string port = Env("NV_TEST_PG_PORT");
  if (port.empty()) return state.SkipWithError("no PostgreSQL server (NV_TEST_PG_*)");
  const std::string user = PgUser(static_cast<int>(state.range(0)));
  const std::string password = Env("NV_TEST_PG_PASSWORD");
  const std::string db = Env("NV_TEST_PG_DB");
  for (auto _ : state) {
    double value = 0;
    int rows = 0;
    bool has = false;
    if (PgConnectAndQuery("127.0.0.1", std::stoi(port), user, password, db, "SELECT 42", 4000, &value, &rows, &has,
                          PgTls::kOff) != 0 || value != 42)
      return state.SkipWithError("a collection failed");
  }
  Finish(state);
}

void BM_PgLibpq(benchmark::State& state) {
  const std::string port = Env("NV_TEST_PG_PORT");
  if (port.empty()) return state.SkipWithError("no PostgreSQL server (NV_TEST_PG_*)");
  const std::string conninfo = "host=127.0.0.1 port=" + port + " user=" + PgUser(static_cast<int>(state.range(0))) +
                               " password=" + Env("NV_TEST_PG_PASSWORD") + " dbname=" + Env("NV_TEST_PG_DB") +
                               " sslmode=disable connect_timeout=4";
  for (auto _ : state) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      PQfinish(conn);
      return state.SkipWithError("a libpq login failed");
    }
    PGresult* r = PQexec(conn, "SELECT 42");
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && atof(PQgetvalue(r, 0, 0)) == 42;
    PQclear(r);
    PQfinish(conn);
    if (!ok) return state.SkipWithError("a libpq query failed");
  }
  Finish(state);
}

void BM_MysqlOurs(benchmark::State& state) {
  const std::string port = Env("NV_TEST_MYSQL_PORT");
  if (port.empty()) return state.SkipWithError("no MariaDB server (NV_TEST_MYSQL_*)");
  for (auto _ : state) {
    SqlQueryOutcome outcome;
    if (SqlQueryMysql("127.0.0.1", std::stoi(port), Env("NV_TEST_MYSQL_USER"), Env("NV_TEST_MYSQL_PASSWORD"),
                      Env("NV_TEST_MYSQL_DB"), "SELECT 42", 4000, &outcome) != 1 || outcome.value != 42)
      return state.SkipWithError("a collection failed");
  }
  Finish(state);
}

void BM_MysqlBlocking(benchmark::State& state) {
  const std::string port = Env("NV_TEST_MYSQL_PORT");
  if (port.empty()) return state.SkipWithError("no MariaDB server (NV_TEST_MYSQL_*)");
  for (auto _ : state) {
    MYSQL* m = mysql_init(nullptr);
    unsigned timeout = 4;
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    bool ok = mysql_real_connect(m, "127.0.0.1", Env("NV_TEST_MYSQL_USER").c_str(),
                                 Env("NV_TEST_MYSQL_PASSWORD").c_str(), Env("NV_TEST_MYSQL_DB").c_str(),
                                 static_cast<unsigned>(std::stoi(port)), nullptr, 0) != nullptr &&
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
    if (!ok) return state.SkipWithError("a blocking collection failed");
  }
  Finish(state);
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

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_db_collectors [benchmark options]\n"
    "One database sensor collection per iteration beside libpq and libmariadb, at 1 and 8 threads.\n"
    "The servers are those of scripts/services.d/postgres.sh and mariadb.sh (their NV_TEST_* variables); without one its cases are skipped.\n";

NV_BENCH_MAIN(kBenchUsage);
