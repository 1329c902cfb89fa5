// Requests per second of the console's web server frame, driven by clients
// in this process on 127.0.0.1: a small JSON route without any check (the
// frame), the same behind the session check as controllers did it alone
// (gate in the controller) and as the server does it now (gate before the
// controller, exact route, method and headers), and the sign-in page. Also
// the time of a refused local sign-in for an unknown and a known name,
// which must not tell the two apart. And the wait of a sign-in page request
// while one other address holds 200 idle connections, at the console's
// worker count and per-address share (goal: under 1 s). Bounded by Google
// Benchmark's own iteration control.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "web/access/accounts/account.h"
#include "web/access/login_controller.h"
#include "web/access/request_gate.h"
#include "web/access/session.h"
#include "web/server/connection_cap.h"
#include "web/server/controller.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"
#include "web/server/web_server.h"

namespace {

CDBU* gDb = nullptr;
CDBU* BenchDb(void*) { return gDb; }

// The status answer; with checkSession it calls the request gate first, as
// every console controller does.
class StatusController : public CWGUIModelViewController {
 public:
  explicit StatusController(bool checkSession) : checkSession_(checkSession) {}
  int ProcessInput(CWebRequest* rq) override {
    if (checkSession_ && RequireSession(gDb, rq, nullptr, nullptr) != 1) return 0;
    static const char kBody[] = "{\"ok\":true,\"devices\":12,\"sensors\":340,\"alerts\":0}";
    rq->SendJson(kBody, static_cast<int>(sizeof(kBody) - 1));
    return 0;
  }

 private:
  bool checkSession_;
};

struct nv_bench_server_t {
  std::string dir;
  std::unique_ptr<CDBU> db;
  CWebServer server;
  StatusController plain{false};
  StatusController checked{true};
  CWGUIModelViewControllerNV_Login login{BenchDb, nullptr};
  nv_console_gate_t gate;
  std::string cookie;
  int port = 0;
  nv_bench_server_t() {
    dir = BenchScratchFolder("web");
    db = std::make_unique<CDBU>(CDBU::kSqlite);
    if (db->ConnectToDBServer((dir + "/b.db").c_str()) != 0 || CreateAllTablesIfNeeded(db.get()) != 0) abort();
    CreateAllIndexesIfNeeded(db.get());
    gDb = db.get();
    int64_t uid = 0;
    std::string why;
    if (CreateLocalAccount(gDb, "ada", "correct horse", "senior", UnixTimeNow(), &uid, &why) != 0) abort();
    char token[65] = {};
    if (CreateSession(gDb, uid, UnixTimeNow(), "senior", token) != 0) abort();
    cookie = std::string("Cookie: nvsid=") + token + "\r\n";
    gate.database = BenchDb;
    server.SetGate(ConsoleGate, &gate);
    server.ListeningPortsText("127.0.0.1", 0, false);
    if (server.Start() != 0) abort();
    mg_server_port sp[2];
    if (mg_get_server_ports(server.Context(), 2, sp) < 1) abort();
    port = sp[0].port;
    const nv_route_access_t open{WebRouteClass::kPublic, kWebRead, 0, kWebSmallBodyMax};
    const nv_route_access_t session{WebRouteClass::kSession, kWebRead, 0, kWebSmallBodyMax};
    server.AddHandler("/api/status", &plain, open);
    server.AddHandler("/api/status/controller-gate", &checked, open);
    server.AddHandler("/api/status/server-gate", &checked, session);
    server.AddHandler("/login", &login, open);
  }
  ~nv_bench_server_t() {
    server.Stop();
    gDb = nullptr;
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

nv_bench_server_t& Server() {
  static nv_bench_server_t s;
  return s;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool ExchangeOn(int fd, const std::string& request, std::string* buf) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  buf->clear();
  char chunk[4096];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buf->append(chunk, static_cast<size_t>(n));
    size_t end = buf->find("\r\n\r\n");
    if (end == std::string::npos) continue;
    size_t cl = buf->find("Content-Length: ");
    if (cl == std::string::npos || cl > end) return false;
    size_t len = strtoul(buf->c_str() + cl + 16, nullptr, 10);
    if (buf->size() >= end + 4 + len) return buf->compare(0, 12, "HTTP/1.1 200") == 0;
  }
}

// One request on its own connection (the console runs civetweb with its
// default of no keep-alive); false when the answer is not a complete 200.
bool Exchange(int port, const std::string& request, std::string* buf) {
  int fd = Connect(port);
  if (fd < 0) return false;
  bool ok = ExchangeOn(fd, request, buf);
  close(fd);
  return ok;
}

void RunRoute(benchmark::State& state, const std::string& uri, bool withCookie) {
  nv_bench_server_t& s = Server();
  const std::string request =
      "GET " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (withCookie ? s.cookie : std::string()) + "\r\n";
  std::string buf;
  for (auto _ : state) {
    if (!Exchange(s.port, request, &buf)) {
      state.SkipWithError(("bad answer: " + buf.substr(0, 300)).c_str());
      break;
    }
  }
  state.counters["req/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_SmallJsonRoute(benchmark::State& state) { RunRoute(state, "/api/status", false); }
void BM_SessionRouteGateInController(benchmark::State& state) {
  RunRoute(state, "/api/status/controller-gate", true);
}
void BM_SessionRouteGateInServer(benchmark::State& state) { RunRoute(state, "/api/status/server-gate", true); }
void BM_LoginPage(benchmark::State& state) { RunRoute(state, "/login", false); }
BENCHMARK(BM_SmallJsonRoute)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_SessionRouteGateInController)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_SessionRouteGateInServer)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_LoginPage)->UseRealTime()->Threads(1)->Threads(4);

// A server at the console's limits (only the request time-out long, so
// that idle connections would hold their workers); each iteration opens 200
// idle connections from 127.0.0.2, then times one /login from 127.0.0.1.
void BM_LoginBesideIdleConnectionsFromOneAddress(benchmark::State& state) {
  StatusController page{false};
  CWebServer server;
  nv_web_limits_t limits;
  limits.requestTimeoutMs = 30000;
  server.SetLimits(limits);
  server.ListeningPortsText("127.0.0.1", 0, false);
  if (server.Start() != 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  mg_server_port sp[2];
  if (mg_get_server_ports(server.Context(), 2, sp) < 1) {
    state.SkipWithError("no port");
    return;
  }
  const int port = sp[0].port;
  server.AddHandler("/login", &page, {WebRouteClass::kPublic, kWebRead, 0, kWebSmallBodyMax});
  const std::string request = "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  double worst = 0;
  std::string buf;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(port));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
                      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0)) {
        close(fd);
        fd = -1;
      }
      if (fd >= 0) idle.push_back(fd);
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Exchange(port, request, &buf);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    for (int fd : idle) close(fd);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError(("bad answer: " + buf.substr(0, 300)).c_str());
      break;
    }
    if (waited > worst) worst = waited;
  }
  server.Stop();
  state.counters["worst_s"] = worst;
  state.counters["refused"] = static_cast<double>(server.ConnectionCap().Refused());
}
BENCHMARK(BM_LoginBesideIdleConnectionsFromOneAddress)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One refused local sign-in (the full 100000-iteration hash work either way);
// compare the medians of the two.
void BM_RefusedSignIn(benchmark::State& state, const char* name) {
  nv_bench_server_t& s = Server();
  int64_t uid = 0;
  for (auto _ : state) {
    if (VerifyLocalSignIn(name, s.db.get(), "wrong horse", UnixTimeNow(), &uid) != 0) {
      state.SkipWithError("the sign-in was not refused");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_RefusedSignIn, unknown_name, "nobody")->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RefusedSignIn, known_name, "ada")->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_web [benchmark options]\n"
    "Requests per second of the console's web server frame, a refused sign-in's time and a sign-in's wait\n"
    "while another address holds 200 idle connections.\n";

NV_BENCH_MAIN(kBenchUsage);
