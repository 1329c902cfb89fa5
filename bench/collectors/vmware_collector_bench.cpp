// The vCenter collector and inventory against the scripted vCenter of the
// tests (tests/peers/vcenter_peer.py, a certificate of the test CA) on
// 127.0.0.1:443 inside a network namespace of the program's own:
// - vm_count over 8,192 VMs (about 0.9 MB) with a cached session, beside
//   curl fetching the same list with that session piped to `jq length`;
// - the inventory of 50 hosts x 80 VMs on SQLite and (with NV_TEST_MYSQL_*)
//   MariaDB: a first run into empty tables and an unchanged second run.
// Times are per collection or per run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/collect_job.h"
#include "collectors/mgmt/vmware/vcenter_inventory.h"
#include "collectors/mgmt/vmware/vmware_collector.h"
#include "inventory/credentials/user_credential.h"
#include "inventory/inventory_start.h"
#include "service/config/sealed_value_key.h"
#include "storage/schema.h"
#include "tests/collectors/mgmt/cloud/cloud_peer.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/service/netns_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace {

constexpr const char* kVmList = "{\"generate_vms\":8192}";
constexpr const char* kInventory = "{\"generate_hosts\":50,\"generate_vms\":4000}";

CCloudPeer* g_peer = nullptr;

// A database with the schema, the catalog and a vCenter device holding
// the credential; its did.
struct BenchDb {
  CDBU* db = nullptr;
  int64_t did = 0;
};
BenchDb g_sqlite, g_mysql;

bool Prepare(CDBU* db, BenchDb* out) {
  if (!db || CreateAllTablesIfNeeded(db) != 0) return false;
  SeedDeviceTypes(db);
  SeedCatalog(db);
  int64_t did = 0;
  if (db->Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
                 "parent_device_id) VALUES ('bench-vcenter', 'vcenter', '127.0.0.1', 'up', 1, 0, 0)",
                 -1, &did) < 1)
    return false;
  UserCredential cred;
  cred.user = "admin";
  cred.password = "pw";
  if (VmwareCredentialSave(db, did, cred) != 0) return false;
  *out = {db, did};
  return true;
}

void ForgetChildren(CDBU* db, int64_t did) {
  db->Update("DELETE FROM nrvn_s_device_parameter", -1);
  db->Update(("DELETE FROM nrvn_s_device WHERE did <> " + std::to_string(did)).c_str(), -1);
}

CollectJob VmCountJob() {
  CollectJob job;
  job.method = "vmware";
  job.address = "127.0.0.1";
  job.vmw_user = "admin";
  job.vmw_pass = "pw";
  job.lane = "slow";
  job.cfg = "metric=vm_count";
  return job;
}

void BM_VmCount(benchmark::State& state) {
  g_peer->SetConfig(kVmList);
  VmwareCollectorContext ctx;
  const CollectJob job = VmCountJob();
  for (auto _ : state) {
    std::vector<nv_reading_t> out;
    if (CollectVmware(&ctx, job, &out) != 0 || out.size() != 1 || out[0].value != 8192)
      return state.SkipWithError("collection failed");
  }
}

void BM_CurlJqLength(benchmark::State& state) {
  g_peer->SetConfig(kVmList);
  VmwareCollectorContext ctx;
  std::vector<nv_reading_t> out;
  if (CollectVmware(&ctx, VmCountJob(), &out) != 0) return state.SkipWithError("no session");
  std::string id = ctx.sessions.begin()->second.id;
  const std::string command = "test \"$(curl -sf --cacert " + CTestCerts::Get().File("ca.pem") +
                              " -H 'vmware-api-session-id: " + id +
                              "' https://127.0.0.1/api/vcenter/vm | jq length)\" = 8192";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl | jq failed");
}

void Inventory(benchmark::State& state, BenchDb* b, bool first) {
  if (!b->db) return state.SkipWithError("no database (NV_TEST_MYSQL_* unset for MariaDB)");
  g_peer->SetConfig(kInventory);
  VmwareCollectorContext ctx;
  VcenterInventoryResult r;
  ForgetChildren(b->db, b->did);
  if (!first && EnumerateVcenterInventory(b->db, &ctx, b->did, &r) != 0) return state.SkipWithError("run failed");
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      ForgetChildren(b->db, b->did);
      state.ResumeTiming();
    }
    if (EnumerateVcenterInventory(b->db, &ctx, b->did, &r) != 0 || r.vms != 4000 ||
        r.devices_inserted != (first ? 4050 : 0) || r.devices_updated != 0)
      return state.SkipWithError("inventory failed");
  }
}

void BM_InventoryFirstSqlite(benchmark::State& s) { Inventory(s, &g_sqlite, true); }
void BM_InventorySecondSqlite(benchmark::State& s) { Inventory(s, &g_sqlite, false); }
void BM_InventoryFirstMariadb(benchmark::State& s) { Inventory(s, &g_mysql, true); }
void BM_InventorySecondMariadb(benchmark::State& s) { Inventory(s, &g_mysql, false); }

BENCHMARK(BM_VmCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlJqLength)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_InventoryFirstSqlite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_InventorySecondSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_InventoryFirstMariadb)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_InventorySecondMariadb)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_vmware_collector [benchmark options]\n"
    "The vCenter collector and inventory against the scripted vCenter (tests/peers/vcenter_peer.py) in a\n"
    "network namespace of the program's own (needs root), beside curl | jq.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  // The test certificates' folder goes with the program.
  BenchScratchAdopt(CTestCerts::Get().dir);
  setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1);
  uint8_t key[kCredentialKeyBytes];
  memset(key, 0x5a, sizeof key);
  CredentialKeySet(key);
  // The databases are reached before the namespace is entered: a MariaDB
  // connection made here keeps working inside it.
  dbtest::SqliteDb sqlite("vmwbench");
  if (!Prepare(sqlite.get(), &g_sqlite)) return 1;
  dbtest::MysqlEnv env;
  std::unique_ptr<dbtest::MysqlDb> mysql;
  std::unique_ptr<CDBU> conn;
  if (dbtest::GetMysqlEnv(&env)) {
    mysql.reset(new dbtest::MysqlDb(env, "vmwbench"));
    conn = mysql->Connect();
    if (conn && !Prepare(conn.get(), &g_mysql)) g_mysql = BenchDb();
  }
  std::string why;
  int rc = 0;
  if (!RunInPrivateNetns("", [&] {
        CCloudPeer peer;
        peer.UsePort(443);
        if (!peer.Start(kVmList, "server", "tests/peers/vcenter_peer.py")) {
          std::fprintf(stderr, "the vCenter stand-in did not start\n");
          rc = 1;
          return;
        }
        g_peer = &peer;
        benchmark::RunSpecifiedBenchmarks();
        g_peer = nullptr;
      }, &why)) {
    std::fprintf(stderr, "no network namespace: %s\n", why.c_str());
    return 1;
  }
  benchmark::Shutdown();
  CredentialKeyWipe();
  return rc;
}
