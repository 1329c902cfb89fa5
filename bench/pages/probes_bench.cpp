// "/api/probes" over 1,000 remote probes and 100,000 devices they found
// (every device found by one probe, a third also by this server and a tenth
// by a second probe; a fifth monitored by a probe), on SQLite and on the
// MariaDB server named by NV_TEST_MYSQL_* (skipped without), through a
// console on loopback with the probes controller behind the console's gate:
// the answer's server time and bytes, and the p95 of 20 clients polling at
// the same moment, three rounds (the worst case of 20 cards refreshing every
// 30 s; each round finds the shared list too old, as 30 s later it is).
// Goal: under 300 ms.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/common/bench_database.h"
#include "pages/settings/probes/probes_controller.h"
#include "pages/settings/probes/probes_routes.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/web/web_http_client.h"
#include "web/access/accounts/api_token.h"
#include "web/access/request_gate.h"
#include "web/server/web_server.h"

namespace {

constexpr int kProbes = 1000;
constexpr int kDevices = 100000;

void Run(CDBU* db, const std::string& sql) {
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) {
    fprintf(stderr, "seed failed: %.200s: %s\n", sql.c_str(), db->LastErrorText());
    abort();
  }
}

struct Batch {
  CDBU* db;
  std::string head, rows;
  int n = 0;
  void Add(const std::string& row) {
    rows += (n ? "," : "") + row;
    if (++n == 1000) Flush();
  }
  void Flush() {
    if (n) Run(db, head + rows);
    rows.clear();
    n = 0;
  }
};

struct Fleet {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::string why, dbName, token;
  std::unique_ptr<CEnrollTokenStore> tokens;
  std::unique_ptr<CProbeRegistry> registry;
  CWGUIModelViewControllerNV_Probes probes{nullptr};
  nv_console_gate_t gate;
  CWebServer server;
  int port = 0;
};

Fleet* MakeFleet(int dialect) {
  auto* f = new Fleet();
  f->dir = BenchScratchFolder("probes");
  f->db = OpenBenchDatabase(dialect, f->dir.string(), "nvt_bench_probes_", &f->why, &f->dbName);
  if (!f->db) return f;
  CDBU* db = f->db.get();
  CreateAllTablesIfNeeded(db);
  CreateAllIndexesIfNeeded(db);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  auto S = [](long long v) { return std::to_string(v); };
  const bool sqlite = dialect == CDBU::kSqlite;
  if (sqlite) Run(db, "BEGIN");
  Run(db, "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, "
          "is_ldap) VALUES ('bench', '', '', 'x', 1, 1, 'senior', 0)");
  Batch pr{db, "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, version, last_seen_at, enrolled_at, "
               "last_acked_seq, last_health, capabilities) VALUES "};
  for (int p = 2; p < 2 + kProbes; ++p) {
    char guid[40];
    snprintf(guid, sizeof guid, "00000000-0000-4000-8000-%012d", p);
    pr.Add("(" + S(p) + ",'" + guid + "','site-" + S(p) + "',0,'connected','1.2'," + S(now) + "," + S(now - 86400) +
           ",1000,'{\"at\":" + S(now) + ",\"spool\":0,\"rate\":3.0,\"cpu\":12.0,\"mem\":1,\"mem_total\":8}',"
           "'{\"npcap\":true,\"methods\":[\"snmp\",\"icmp\"]}')");
  }
  pr.Flush();
  Batch ad{db, "INSERT INTO nrvn_s_probe_addr (pbid, addr, kind, updated_at) VALUES "};
  for (int p = 2; p < 2 + kProbes; ++p) ad.Add("(" + S(p) + ",'10." + S(p / 250) + "." + S(p % 250) + ".1','ipv4',1)");
  ad.Flush();
  Batch dev{db, "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom, "
                "parent_device_id, monitored_by_probe_id) VALUES "};
  Batch ep{db, "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, resolved_device_id, discovered_at) VALUES "};
  for (int d = 1; d <= kDevices; ++d) {
    const int probe = 2 + d % kProbes;
    const bool monitored = d % 5 == 0;
    dev.Add("(" + S(d) + ",'d" + S(d) + "','dev-" + S(d) + "','10.9." + S(d / 250 % 250) + "." + S(d % 250) + "','up'," +
            (monitored ? "1" : "0") + ",0,0," + (monitored ? S(probe) : std::string("0")) + ")");
    ep.Add("(" + S(probe) + ",'10.9.0.1'," + S(d) + "," + S(now) + ")");
    if (d % 3 == 0) ep.Add("(1,'10.9.0.1'," + S(d) + "," + S(now) + ")");
    if (d % 10 == 0) ep.Add("(" + S(2 + (d + 7) % kProbes) + ",'10.9.0.1'," + S(d) + "," + S(now) + ")");
  }
  dev.Flush();
  ep.Flush();
  if (sqlite) Run(db, "COMMIT");
  int64_t uid = 0, atid = 0;
  CDBU::SelectFirstInt64(db, "SELECT uid FROM nrvn_s_user WHERE username='bench'", &uid);
  if (CreateApiToken(db, "bench", uid, false, 0, 1, &f->token, &atid) != 0) abort();
  f->tokens = std::make_unique<CEnrollTokenStore>(db);
  f->registry = std::make_unique<CProbeRegistry>(db);
  f->probes.SetDatabaseSource([](void* c) { return static_cast<CDBU*>(c); }, db);
  f->probes.SetGateway(f->tokens.get(), f->registry.get(), nullptr, nullptr, 4443, "");
  f->gate.database = [](void* c) { return static_cast<CDBU*>(c); };
  f->gate.context = db;
  if (f->server.ListeningPortsText("127.0.0.1", 0, false) != 0 || f->server.Start() != 0) abort();
  mg_server_port sp[2];
  mg_get_server_ports(f->server.Context(), 2, sp);
  f->port = sp[0].port;
  f->server.SetGate(ConsoleGate, &f->gate);
  const nv_probes_route_t* route = FindProbesRoute("/api/probes");
  f->server.AddHandler(route->uri, &f->probes, ProbesRouteAccess(*route));
  return f;
}

std::map<int, Fleet*>& Fleets() {
  static std::map<int, Fleet*> fleets;
  return fleets;
}

Fleet* FleetFor(int dialect) {
  auto it = Fleets().find(dialect);
  if (it != Fleets().end()) return it->second;
  return Fleets()[dialect] = MakeFleet(dialect);
}

std::string Request(const Fleet* f) {
  return "GET /api/probes HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + f->token +
         "\r\n\r\n";
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_ProbeList(benchmark::State& state) {
  Fleet* f = FleetFor(static_cast<int>(state.range(0)));
  if (!f->db) return state.SkipWithError(f->why.c_str());
  const std::string request = Request(f);
  size_t bytes = 0;
  for (auto _ : state) {
    // Each list read anew, not the one its pollers share.
    f->probes.DropSharedList();
    const nv_http_reply_t r = HttpExchange(f->port, request);
    if (r.status != 200 || r.body.find("\"counts\":") == std::string::npos) {
      return state.SkipWithError("the list did not answer with its counts");
    }
    bytes = r.body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProbeList)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Unit(benchmark::kMillisecond)->Iterations(5)
    ->UseRealTime();

void BM_ProbeListTwentyPollers(benchmark::State& state) {
  Fleet* f = FleetFor(static_cast<int>(state.range(0)));
  if (!f->db) return state.SkipWithError(f->why.c_str());
  const std::string request = Request(f);
  std::vector<double> all;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      // 30 s after the last round the shared list is too old to answer:
      // each round's pollers wait for one list read anew.
      f->probes.DropSharedList();
      std::vector<double> per(20);
      std::vector<std::thread> clients;
      for (int c = 0; c < 20; ++c) {
        clients.emplace_back([&, c] {
          const auto t0 = std::chrono::steady_clock::now();
          const nv_http_reply_t r = HttpExchange(f->port, request);
          if (r.status != 200) abort();
          per[c] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        });
      }
      for (auto& t : clients) t.join();
      all.insert(all.end(), per.begin(), per.end());
    }
  }
  state.counters["p95_ms"] = Percentile(all, 0.95);
  state.counters["median_ms"] = Percentile(all, 0.5);
}
BENCHMARK(BM_ProbeListTwentyPollers)->Arg(CDBU::kSqlite)->Arg(CDBU::kMysql)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probes_page [benchmark options]\n"
    "/api/probes over 1,000 probes and 100,000 devices through a console, on SQLite and MariaDB.\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  benchmark::RunSpecifiedBenchmarks();
  for (auto& [dialect, f] : Fleets()) {
    f->server.Stop();
    if (f->db && dialect == CDBU::kMysql) f->db->Update(("DROP DATABASE IF EXISTS " + f->dbName).c_str(), -1);
    std::error_code ec;
    std::filesystem::remove_all(f->dir, ec);
  }
  benchmark::Shutdown();
  return 0;
}
