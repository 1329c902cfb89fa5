// The console's SNMP walk ("/api/device/snmp/walk", 500 rows of the IP
// group 1.3.6.1.2.1.4) against the snmpd test agent (NV_TEST_SNMP_* in the
// environment), served by the web server in process with the device
// controller over SQLite, after Debian's MIB set (third_party/mibs, the
// texts the shipped store is built from) was uploaded through
// "/api/mib/upload" and compiled (the shipped store beside the program as
// norvand has it); beside net-snmp's
// `snmpbulkwalk -v2c -Cr10 -m ALL` of the same subtree with the same MIB
// folders, each iteration running both. Counters: api_ms, snmpbulkwalk_ms
// (medians over the iterations), ratio (api / snmpbulkwalk), the rows of
// each and the modules compiled. Goal: ratio at most 1.5.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/settings/flat_json.h"
#include "inventory/credentials/snmp_credential.h"
#include "pages/device/device_controller.h"
#include "pages/device/device_routes.h"
#include "pages/device/device_snmp_walk_api.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/credential_key_file_store.h"
#include "service/datahome/data_home_layout.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/web/web_http_client.h"
#include "web/access/accounts/api_token.h"
#include "web/access/request_gate.h"
#include "web/server/web_server.h"

namespace fs = std::filesystem;

namespace {

constexpr char kRoot[] = "1.3.6.1.2.1.4";
constexpr int kRows = 500;

struct nv_walk_bench_t {
  bool ok = false;
  std::string why;
  fs::path dir;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CWebServer> server;
  CWGUIModelViewControllerNV_Device device{nullptr};
  nv_console_gate_t gate;
  int port = 0;
  int agentPort = 0;
  std::string community;
  std::string token;
  std::string mibDirs;  // the MIB folders, ':'-joined, for snmpbulkwalk -M
  int modules = 0;
};

nv_walk_bench_t* g_bench = nullptr;

bool Run(CDBU* db, const std::string& sql) { return db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) >= 0; }

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every MIB text of the set, as one multipart upload.
std::string UploadRequest(const std::string& token, std::string* dirs, int* files) {
  const std::string boundary = "nvbenchboundary5e2";
  std::string body;
  std::vector<std::string> folders;
  for (const auto& e : fs::recursive_directory_iterator(NV_BENCH_MIB_SET)) {
    if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;
    const std::string folder = e.path().parent_path().string();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            e.path().filename().string() + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
            ReadAll(e.path()) + "\r\n";
    ++*files;
  }
  body += "--" + boundary + "--\r\n";
  for (const std::string& f : folders) *dirs += (dirs->empty() ? "" : ":") + f;
  return "POST /api/mib/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

nv_walk_bench_t& Bench() {
  static nv_walk_bench_t* b = g_bench = [] {
    auto* x = new nv_walk_bench_t();
    const char* port = getenv("NV_TEST_SNMP_PORT");
    const char* community = getenv("NV_TEST_SNMP_COMMUNITY");
    if (!port || !community) return x->why = "no snmpd test agent (NV_TEST_SNMP_*)", x;
    if (system("command -v snmpbulkwalk >/dev/null 2>&1") != 0) return x->why = "no snmpbulkwalk", x;
    if (!fs::is_directory(NV_BENCH_MIB_SET)) return x->why = "no MIB set (scripts/prepare.d/mibs.sh)", x;
    x->agentPort = atoi(port);
    x->community = community;
    x->dir = BenchScratchFolder("walk");
    fs::create_directories(x->dir / "home");
    fs::create_directories(x->dir / "program");
    // The shipped store beside the program, as norvand has it.
    std::error_code ec;
    fs::copy_file(NV_BENCH_MIB_DEFAULT_STORE, x->dir / "program" / "mibdefault.db", ec);
    if (ec) return x->why = "no shipped MIB store " NV_BENCH_MIB_DEFAULT_STORE " (build norvand first)", x;
    DataHomeLayout layout;
    DataHomeLayout::Compute((x->dir / "home").string(), (x->dir / "program").string(), &layout);
    DataHomeLayoutPublish(layout);
    fs::create_directories(layout.dataFolder);
    if (!CredentialKeyLoad(layout.keyFile, true)) return x->why = "no credential key", x;
    x->db = std::make_unique<CDBU>(CDBU::kSqlite);
    CDBU* db = x->db.get();
    if (db->ConnectToDBServer((x->dir / "bench.db").c_str()) != 0 || CreateAllTablesIfNeeded(db) != 0 ||
        CreateAllIndexesIfNeeded(db) != 0)
      return x->why = "database", x;
    if (!Run(db, "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, "
                 "tier, is_ldap) VALUES ('bench-senior', '', '', 'x', 1, 1, 'senior', 0)") ||
        !Run(db, "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, "
                 "is_custom, parent_device_id, tree_sequence, node_kind) VALUES (7, 'bench-7', 'agent', "
                 "'127.0.0.1', 'monitored', 1, 0, 0, 7, 'device')") ||
        SnmpV2cCommunitySaveForDevice(db, 7, x->community) < 0)
      return x->why = "seed", x;
    int64_t uid = 0, atid = 0;
    CDBU::SelectFirstInt64(db, "SELECT uid FROM nrvn_s_user WHERE username='bench-senior'", &uid);
    if (CreateApiToken(db, "bench", uid, true, 0, 1, &x->token, &atid) != 0) return x->why = "token", x;
    x->device.SetDatabaseSource([](void* c) { return static_cast<CDBU*>(c); }, db);
    x->gate.database = [](void* c) { return static_cast<CDBU*>(c); };
    x->gate.context = db;
    x->server = std::make_unique<CWebServer>();
    if (x->server->ListeningPortsText("127.0.0.1", 0, false) != 0 || x->server->Start() != 0)
      return x->why = "web server", x;
    mg_server_port sp[2];
    mg_get_server_ports(x->server->Context(), 2, sp);
    x->port = sp[0].port;
    x->server->SetGate(ConsoleGate, &x->gate);
    for (const char* uri : {"/api/device/snmp/walk", "/api/mib/upload"})
      x->server->AddHandler(uri, &x->device, DeviceUriAccess(uri));
    SetSnmpWalkPort(x->agentPort);
    int files = 0;
    const nv_http_reply_t up = HttpExchange(x->port, UploadRequest(x->token, &x->mibDirs, &files));
    if (up.status != 200 || up.body.find("\"ok\":true") == std::string::npos)
      return x->why = "the MIB upload failed: " + up.body.substr(0, 300), x;
    x->modules = files;
    x->ok = true;
    return x;
  }();
  return *b;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_WalkApiBesideSnmpbulkwalk(benchmark::State& state) {
  nv_walk_bench_t& b = Bench();
  if (!b.ok) {
    state.SkipWithError(b.why.c_str());
    return;
  }
  const std::string request = "GET /api/device/snmp/walk?did=7&root=" + std::string(kRoot) +
                              "&max=" + std::to_string(kRows) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + b.token +
                              "\r\n\r\n";
  const std::string out = (b.dir / "snmpbulkwalk.out").string();
  const std::string cmd = "snmpbulkwalk -v2c -Cr10 -m ALL -M '" + b.mibDirs + "' -c '" + b.community +
                          "' 127.0.0.1:" + std::to_string(b.agentPort) + " " + kRoot + " >'" + out +
                          "' 2>/dev/null";
  std::vector<double> api, tool;
  int apiRows = 0, toolRows = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const nv_http_reply_t r = HttpExchange(b.port, request);
    auto t1 = std::chrono::steady_clock::now();
    if (r.status != 200 || r.body.compare(0, 10, "{\"ok\":true") != 0) {
      state.SkipWithError(("the walk failed: " + r.body.substr(0, 200)).c_str());
      return;
    }
    apiRows = atoi(JsonFieldGet(r.body, "count", "0").c_str());
    const int rc = system(cmd.c_str());
    auto t2 = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("snmpbulkwalk failed");
      return;
    }
    api.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    tool.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    std::ifstream in(out);
    std::string line;
    toolRows = 0;
    while (std::getline(in, line)) ++toolRows;
  }
  const double a = Median(api), t = Median(tool);
  state.counters["api_ms"] = a;
  state.counters["snmpbulkwalk_ms"] = t;
  state.counters["ratio"] = t > 0 ? a / t : 0;
  state.counters["api_rows"] = apiRows;
  state.counters["snmpbulkwalk_rows"] = toolRows;
  state.counters["mib_files"] = b.modules;
}
BENCHMARK(BM_WalkApiBesideSnmpbulkwalk)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_snmp_walk_api [benchmark options]\n"
    "The console's SNMP walk of 500 rows beside snmpbulkwalk -m ALL against the test agent.\n"
    "NV_TEST_SNMP_PORT, NV_TEST_SNMP_COMMUNITY and NV_TEST_SNMP_PASS name the test agent (scripts/services.d/snmpd.sh).\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_bench) {
    SetSnmpWalkPort(0);
    if (g_bench->server) g_bench->server->Stop();
    g_bench->server.reset();
    g_bench->db.reset();
    CredentialKeyWipe();
    std::error_code ec;
    fs::remove_all(g_bench->dir, ec);
  }
  return 0;
}
