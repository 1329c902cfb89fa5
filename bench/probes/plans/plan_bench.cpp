// One remote probe's plan: 1,000 devices with 10,000 sensors (SNMP, ICMP and
// HTTP types, overrides on a tenth, an SNMP community on every device),
// built and encoded as the session sends it, on SQLite and on the MariaDB
// server named by NV_TEST_MYSQL_* (skipped without one); beside it the
// reference build with one definition read per sensor and one credential
// set per device. Counters: statements per build, encoded bytes, and the
// statement-lock time of rebuilding 100 such probes after one global bump.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/common/bench_database.h"
#include "inventory/catalog/device_types.h"
#include "inventory/credentials/snmp_credential.h"
#include "probes/central/plans/plan_builder.h"
#include "probes/link/probe_envelope.h"
#include "service/config/sealed_value_key.h"
#include "service/buffer/string_buffer.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kSensorsPerDevice = 10;
constexpr int64_t kProbe = 3;

struct Fixture {
  std::unique_ptr<CDBU> db;
  std::string why;
  std::string scratch;
  std::string dir;
  ~Fixture() {
    db.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

bool Run(CDBU* db, const std::string& sql) { return db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) >= 0; }

bool Fill(CDBU* db) {
  if (CreateAllTablesIfNeeded(db) != 0) return false;
  uint8_t key[kCredentialKeyBytes];
  memset(key, 9, sizeof key);
  CredentialKeySet(key);
  bool ok = Run(db, "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (3, 'probe-3', 'p', 0, "
                    "'online')");
  const char* methods[] = {"snmp", "icmp", "http"};
  for (int m = 0; m < 3; ++m)
    ok = ok && Run(db, "INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) "
                       "VALUES (" + std::to_string(901 + m) + ", '" + methods[m] + "', 'm', 0, '" + methods[m] +
                           "', 1)");
  for (int m = 0; m < 3; ++m)
    ok = ok && Run(db, "INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, is_builtin, "
                       "default_poll_interval, collection_config) VALUES (" + std::to_string(9001 + m) + ", 'b_" +
                           methods[m] + "', 'p', " + std::to_string(901 + m) + ", 'number', 0, 60, 'unit=x')");
  ok = ok && Run(db, "INSERT INTO nrvn_s_parameter_snmp (pid, oid, snmp_index, is_walk, max_repetitions) VALUES "
                     "(9001, '1.3.6.1.2.1.2.2.1.10', '', 1, 20)");
  ok = ok && Run(db, "BEGIN");
  int64_t dpid = 0;
  for (int d = 1; ok && d <= kDevices; ++d) {
    const std::string did = std::to_string(d);
    ok = Run(db, "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, "
                 "is_custom, monitored_by_probe_id) VALUES (" + did + ", 'dev-" + did + "', 'd', '10.9." +
                     std::to_string(d / 250) + "." + std::to_string(d % 250) + "', 'up', 1, 0, 3)");
    std::string rows;
    for (int s = 0; s < kSensorsPerDevice; ++s) {
      ++dpid;
      const int pid = 9001 + (s < 4 ? 0 : s < 7 ? 1 : 2);
      const std::string override_text = dpid % 10 == 0 ? "'{\"port\":\"1161\"}'" : "NULL";
      rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(dpid) + ", " + did + ", " +
              std::to_string(pid) + ", 1, 0, " + override_text + ")";
    }
    ok = ok && Run(db, "INSERT INTO nrvn_s_device_parameter (dpid, did, pid, enabled, poll_interval, "
                       "collection_config_override) VALUES " + rows);
  }
  ok = ok && Run(db, "COMMIT");
  for (int d = 1; ok && d <= kDevices; ++d)
    ok = SnmpV2cCommunitySaveForDevice(db, d, "community-" + std::to_string(d)) == 0;
  return ok;
}

Fixture* gFixtures[3] = {};

Fixture* FixtureOf(int dialect) {
  Fixture** fixtures = gFixtures;
  if (fixtures[dialect - 1]) return fixtures[dialect - 1];
  auto* f = new Fixture();
  f->dir = BenchScratchFolder("plans");
  f->db = OpenBenchDatabase(dialect, f->dir, "nvt_bench_plans_", &f->why, &f->scratch);
  if (f->db && !Fill(f->db.get())) {
    f->why = std::string("the fixture could not be stored: ") + f->db->LastErrorText();
    f->db.reset();
  }
  fixtures[dialect - 1] = f;
  return f;
}

void CountStatement(void* user, std::string_view, bool, double) { ++*static_cast<int64_t*>(user); }

void BuildAndEncode(benchmark::State& state, int (*build)(config_push_t*, CDBU*, int64_t, uint64_t)) {
  const int dialect = static_cast<int>(state.range(0));
  Fixture* f = FixtureOf(dialect);
  if (!f->db) {
    state.SkipWithError(f->why.c_str());
    return;
  }
  int64_t statements = 0;
  size_t bytes = 0;
  int devices = 0;
  double seconds = 0;
  for (auto _ : state) {
    statements = 0;
    f->db->SetStatementObserver(CountStatement, &statements);
    const auto start = std::chrono::steady_clock::now();
    config_push_t plan;
    devices = build(&plan, f->db.get(), kProbe, 1);
    f->db->SetStatementObserver(nullptr, nullptr);
    probe_envelope_t envelope;
    memset(&envelope, 0, sizeof envelope);
    envelope.protocol = 1;
    envelope.which_body = probe_envelope_t_config_push_tag;
    envelope.body.config_push = &plan;
    CStringBuffer out;
    EncodeEnvelope(&envelope, &out);
    bytes = static_cast<size_t>(out.Length());
    FreeProbePlan(&plan);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (devices != kDevices) state.SkipWithError("the plan does not hold every device");
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["rebuild_100_s"] = 100.0 * seconds / static_cast<double>(state.iterations());
}

void BM_PlanJoined(benchmark::State& state) { BuildAndEncode(state, BuildProbePlan); }
void BM_PlanPerSensor(benchmark::State& state) { BuildAndEncode(state, BuildProbePlanPerSensor); }

BENCHMARK(BM_PlanJoined)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlanPerSensor)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_plans [benchmark options]\n"
    "One remote probe's plan of 1,000 devices and 10,000 sensors built and encoded, on SQLite and MariaDB.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (Fixture* f : gFixtures) {
    if (!f) continue;
    if (!f->scratch.empty() && f->db) f->db->Update(("DROP DATABASE IF EXISTS " + f->scratch).c_str(), -1);
    delete f;
  }
  CredentialKeyWipe();
  return 0;
}
