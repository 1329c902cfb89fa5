// A move in the device tree through the console's move route, over 10,000
// devices in 500 groups (SQLite): each request loads the whole tree, moves
// one node and writes its changed rows in one transaction. Two cases: a
// device moved between two groups, and a move that finds no room between
// two siblings and renumbers the whole sibling list. Server time as the
// client sees it on loopback. Goal: under 150 ms.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "pages/devices/discovery_controller.h"
#include "pages/devices/discovery_routes.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/web/web_http_client.h"
#include "web/access/accounts/api_token.h"
#include "web/access/request_gate.h"
#include "web/server/web_server.h"

namespace {

constexpr int kGroups = 500;
constexpr int kDevicesPerGroup = 20;

void Run(CDBU* db, const std::string& sql) {
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) {
    fprintf(stderr, "seed failed: %s: %s\n", sql.c_str(), db->LastErrorText());
    abort();
  }
}

struct nv_move_bench_t {
  std::filesystem::path dir;
  std::unique_ptr<CDBU> db;
  std::string token;
  nv_discovery_routes_t routes;
  std::unique_ptr<CWGUIModelViewControllerNV_Discovery> discovery;
  nv_console_gate_t gate;
  std::unique_ptr<CWebServer> server;
  int port = 0;
};

nv_move_bench_t& Console() {
  static nv_move_bench_t* b = [] {
    auto* x = new nv_move_bench_t();
    x->dir = BenchScratchFolder("move");
    x->db = std::make_unique<CDBU>(CDBU::kSqlite);
    CDBU* db = x->db.get();
    if (db->ConnectToDBServer((x->dir / "bench.db").c_str()) != 0 || CreateAllTablesIfNeeded(db) != 0 ||
        CreateAllIndexesIfNeeded(db) != 0) {
      abort();
    }
    Run(db, "BEGIN");
    Run(db, "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " + std::to_string(kGroups) +
                ") INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom, "
                "parent_device_id, tree_sequence, node_kind) SELECT i, 'group-' || i, 'Site ' || i, 'discovered', 0, "
                "0, 0, i * 10, 'group' FROM g");
    Run(db, "WITH RECURSIVE d(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM d WHERE i < " +
                std::to_string(kGroups * kDevicesPerGroup) +
                ") INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, "
                "is_custom, parent_device_id, tree_sequence, node_kind) SELECT 1000 + i, 'dev-' || i, 'host-' || i, "
                "'10.' || (i / 65536) || '.' || ((i / 256) % 256) || '.' || (i % 256), 'monitored', 1, 0, "
                "1 + (i - 1) / " + std::to_string(kDevicesPerGroup) + ", i * 10, 'server' FROM d");
    Run(db, "COMMIT");
    Run(db, "INSERT INTO nrvn_s_user (uid, username, display_name, email, password_hash, is_active, created_at, tier, "
            "is_ldap) VALUES (1, 'bench', '', '', 'x', 1, 1, 'mid', 0)");
    int64_t atid = 0;
    if (CreateApiToken(db, "bench", 1, true, 0, 1, &x->token, &atid) != 0) abort();
    x->routes.database = [](void* c) { return static_cast<CDBU*>(c); };
    x->routes.context = db;
    x->discovery = std::make_unique<CWGUIModelViewControllerNV_Discovery>(nullptr);
    x->discovery->SetRouteContext(x->routes);
    x->gate.database = x->routes.database;
    x->gate.context = db;
    x->server = std::make_unique<CWebServer>();
    if (x->server->ListeningPortsText("127.0.0.1", 0, false) != 0 || x->server->Start() != 0) abort();
    mg_server_port sp[2];
    mg_get_server_ports(x->server->Context(), 2, sp);
    x->port = sp[0].port;
    x->server->SetGate(ConsoleGate, &x->gate);
    const nv_discovery_route_t* move = FindDiscoveryRoute("/api/device/move");
    x->server->AddHandler(move->uri, x->discovery.get(), DiscoveryRouteAccess(*move));
    return x;
  }();
  return *b;
}

nv_http_reply_t Move(nv_move_bench_t& c, int64_t did, int64_t dest, int position) {
  const std::string body = "did=" + std::to_string(did) + "&dest_parent_id=" + std::to_string(dest) +
                           "&position=" + std::to_string(position);
  const std::string request = "POST /api/device/move HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Authorization: Bearer " + c.token + "\r\nOrigin: http://127.0.0.1:" +
                              std::to_string(c.port) +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  return HttpExchange(c.port, request);
}

void Check(const nv_http_reply_t& r) {
  if (r.status != 200 || r.body != "{\"ok\":true}") {
    fprintf(stderr, "move answered %d: %s\n", r.status, r.body.c_str());
    abort();
  }
}

// The first device of group 1 goes to the front of group 2 and back.
void BM_DeviceMoveBetweenGroups(benchmark::State& state) {
  nv_move_bench_t& c = Console();
  int64_t dest = 2;
  for (auto _ : state) {
    Check(Move(c, 1001, dest, 0));
    dest = dest == 2 ? 1 : 2;
  }
}
BENCHMARK(BM_DeviceMoveBetweenGroups)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Group 3's twenty devices hold the sequences 1..20, so a device dropped
// between the first two finds no room and every sibling is renumbered.
void BM_DeviceMoveRenumbering(benchmark::State& state) {
  nv_move_bench_t& c = Console();
  const int64_t first = 1000 + 2 * kDevicesPerGroup + 1;
  for (auto _ : state) {
    state.PauseTiming();
    Run(c.db.get(), "UPDATE nrvn_s_device SET parent_device_id = 3, tree_sequence = did - " +
                        std::to_string(first - 1) + " WHERE did BETWEEN " + std::to_string(first) + " AND " +
                        std::to_string(first + kDevicesPerGroup - 1));
    Run(c.db.get(), "UPDATE nrvn_s_device SET parent_device_id = 4, tree_sequence = 5 WHERE did = 1100");
    state.ResumeTiming();
    Check(Move(c, 1100, 3, 1));
  }
  int64_t seq = 0;
  CDBU::SelectFirstInt64(c.db.get(), "SELECT tree_sequence FROM nrvn_s_device WHERE did = 1100", &seq);
  state.counters["moved_sequence"] = static_cast<double>(seq);
}
BENCHMARK(BM_DeviceMoveRenumbering)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_device_move [benchmark options]\n"
    "A move in the device tree through the console's move route over 10,000 devices in 500 groups.\n";

NV_BENCH_MAIN(kBenchUsage);
