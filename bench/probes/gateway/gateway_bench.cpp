// The probe gateway in this program, in a network namespace of its own with
// only loopback, over a SQLite product database and, with NV_TEST_MYSQL_*,
// a MariaDB one:
// - the enrolment burst: 100 clients enrol at once; wall time until all 100
//   rows exist, handshakes per second, refusals (goal: all within 5 s, none
//   refused), beside the anchor `openssl s_time -new -time 10` against the
//   gateway and against `openssl s_server` presenting the same chain (goal:
//   the gateway's rate at least 1.0x s_server's; medians of three
//   interleaved rounds);
// - ingest: metric batches of 10 samples on 10 devices from 1, 10 and 100
//   sessions at once, into a SQLite and a MariaDB home (NV_TEST_MYSQL_*), sent 16 ahead as a probe does; items stored and
//   acknowledged per second and statements per item (goal: 20,000 items/s
//   from 10 sessions; no other tool does this job).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "probes/central/gateway/probe_gateway.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "collect/remote/remote_results_store.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_tls_listener.h"
#include "bench/common/bench_database.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/probes/link/test_pki.h"
#include "tests/probes/tools/fake_probe.h"
#include "tests/service/netns_fixture.h"

namespace {

struct Probe {
  std::string guid;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

struct World {
  int dialect = CDBU::kSqlite;
  std::string scratch;
  std::vector<Probe> probes;
  std::string folder;
  TestPki pki;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CEnrollTokenStore> tokens;
  std::unique_ptr<CProbeRegistry> registry;
  RemoteResultsStore results;
  std::unique_ptr<CCentralIngestCDBU> ingest;
  std::unique_ptr<CProbeGateway> gateway;
  int port = 0;
};
World* g = nullptr;
World* g_worlds[2] = {nullptr, nullptr};  // SQLite, MariaDB (null without a server)

// Context switches and CPU migrations of every thread of a process, from
// /proc/PID/task/*/sched.
struct SchedCounts {
  double switches = 0, migrations = 0;
  double cpuUs = 0, queuedUs = 0;  // on a CPU; runnable but waiting for one
};
SchedCounts ReadSched(long pid) {
  SchedCounts n;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    FILE* f = fopen((task.path() / "sched").c_str(), "r");
    if (!f) continue;
    char line[256];
    while (fgets(line, sizeof line, f)) {
      const char* colon = strchr(line, ':');
      if (!colon) continue;
      if (strncmp(line, "nr_switches ", 12) == 0) n.switches += atof(colon + 1);
      if (strncmp(line, "se.nr_migrations ", 17) == 0) n.migrations += atof(colon + 1);
    }
    fclose(f);
    // schedstat: ns on a CPU, ns waiting in the run queue.
    if (FILE* st = fopen((task.path() / "schedstat").c_str(), "r")) {
      double run = 0, wait = 0;
      if (fscanf(st, "%lf %lf", &run, &wait) == 2) {
        n.cpuUs += run / 1000;
        n.queuedUs += wait / 1000;
      }
      fclose(st);
    }
  }
  return n;
}

// s_time's full handshakes per second against the port; the server's
// process (pid) is sampled for its context switches and migrations per
// handshake.
double STimeRate(int port, long pid, SchedCounts* perHandshake) {
  const std::string cmd = "timeout 30 openssl s_time -connect 127.0.0.1:" + std::to_string(port) +
                          " -new -time 10 2>&1";
  std::string out;
  const SchedCounts before = ReadSched(pid);
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  const SchedCounts after = ReadSched(pid);
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"((\d+) connections in (\d+) real seconds)"))) return 0;
  const double connections = std::stod(m[1].str()), secs = std::stod(m[2].str());
  if (connections > 0) {
    perHandshake->switches = (after.switches - before.switches) / connections;
    perHandshake->migrations = (after.migrations - before.migrations) / connections;
    perHandshake->cpuUs = (after.cpuUs - before.cpuUs) / connections;
    perHandshake->queuedUs = (after.queuedUs - before.queuedUs) / connections;
  }
  return secs > 0 ? connections / secs : 0;
}

// What one server sends in a handshake, as s_client sees it: the protocol,
// cipher, key-exchange group, signature, the chain's depth and the
// authorities it asks client certificates from (NV_BENCH_TLS_TRACE=1 prints
// every message too).
void PrintHandshake(const char* name, int port) {
  const bool trace = getenv("NV_BENCH_TLS_TRACE") != nullptr;
  const std::string cmd = "echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                          (trace ? " -msg -state" : "") + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  if (trace) fprintf(stderr, "---- %s ----\n%s\n", name, out.c_str());
  std::string summary;
  int chain = 0;
  bool inChain = false, inNames = false;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Certificate chain", 0) == 0) inChain = true;
    else if (line.rfind("---", 0) == 0) inChain = false, inNames = false;
    else if (inChain && line.find(" s:") != std::string::npos) ++chain;
    else if (line.rfind("Acceptable client certificate CA names", 0) == 0) {
      summary += " asks client certificates from:";
      inNames = true;
    } else if (line.rfind("Client Certificate Types", 0) == 0) {
      inNames = false;
    } else if (inNames) {
      summary += " " + line + ";";
    }
    for (const char* key : {"Peer signature type:", "Server Temp Key:", "    Protocol  :", "    Cipher    :"})
      if (line.rfind(key, 0) == 0) summary += " " + line.substr(line.find(':') + 2) + ";";
  }
  if (summary.find("asks client") == std::string::npos) summary += " asks no client certificate";
  summary += out.find("TLS session ticket lifetime hint") != std::string::npos ? " sends a session ticket" : " sends no session ticket";
  fprintf(stderr, "handshake with %s: chain of %d;%s\n", name, chain, summary.c_str());
}

void BM_EnrolmentBurst(benchmark::State& state) {
  g = g_worlds[0];
  const int clients = 100;
  for (auto _ : state) {
    std::vector<std::string> secrets(clients);
    for (auto& s : secrets) g->tokens->MintEnrollToken(0, time(nullptr), &s);
    std::atomic<int> enrolled{0}, refused{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&, i] {
        FakeProbe p;
        p.LoadCa(g->pki.Path("ca.pem"));
        (p.Enrol("127.0.0.1", g->port, secrets[i], "burst-" + std::to_string(i)) == 0 ? enrolled : refused)++;
      });
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["enrolled"] = enrolled.load();
    state.counters["refused"] = refused.load();
    state.counters["handshakes_per_s"] = clients / wall;
  }
  // The anchor: s_time against the gateway, against openssl s_server with
  // the same chain and against the probe link's listener alone (handshakes
  // one after the other on one thread: what the gateway's threads add), in
  // three interleaved rounds so that a change in the machine's load falls
  // on all three alike; the medians and the gateway's ratio to s_server.
  const int anchor = g->port + 1;
  const std::string server = "openssl s_server -quiet -accept " + std::to_string(anchor) + " -cert " +
                             g->pki.Path("gateway.pem") + " -key " + g->pki.Path("gateway.key") + " -cert_chain " + g->pki.Path("ca.pem") + " -CAfile " +
                             g->pki.Path("ca.pem") + " -verify 1 -tls1_2 >/dev/null 2>&1 & echo $!";
  FILE* p = popen(server.c_str(), "r");
  long pid = 0;
  if (p && fscanf(p, "%ld", &pid) != 1) pid = 0;
  if (p) pclose(p);
  usleep(500000);
  ProbeTlsListener bare;
  std::atomic<int> stop{0};
  std::thread loop;
  if (bare.Open(0, g->pki.gateway, g->pki.gatewayKey, g->pki.ca) == 0)
    loop = std::thread([&] {
      while (!stop.load()) {
        std::unique_ptr<IProbeLink> link;
        std::string cn, address, error;
        if (bare.Accept(&link, &cn, &address, &error) != 0 && stop.load()) break;
      }
    });
  PrintHandshake("the gateway", g->port);
  PrintHandshake("s_server (same chain, asks client certificates from the probe CA, -verify 1)", anchor);
  std::vector<double> gateway, sServer, listener;
  for (int round = 0; round < 3; ++round) {
    // Each round starts with another server, so that none always comes
    // first (right after the burst, or on a machine still waking up).
    for (int k = 0; k < 3; ++k) {
      const int which = (round + k) % 3;
      SchedCounts per;
      if (which == 0) gateway.push_back(STimeRate(g->port, getpid(), &per));
      if (which == 1) sServer.push_back(STimeRate(anchor, pid, &per));
      if (which == 2 && loop.joinable()) listener.push_back(STimeRate(bare.Port(), getpid(), &per));
      static const char* const kNames[] = {"gateway", "s_server", "listener"};
      fprintf(stderr,
              "s_time round %d, %s: per handshake %.2f context switches, %.2f migrations, %.0f us on a CPU, %.0f us "
              "runnable waiting for one\n",
              round + 1, kNames[which], per.switches, per.migrations, per.cpuUs, per.queuedUs);
    }
  }
  if (pid > 1) kill(static_cast<pid_t>(pid), SIGTERM);
  stop.store(1);
  bare.Close();
  if (loop.joinable()) loop.join();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  for (int round = 0; round < 3; ++round)
    fprintf(stderr, "s_time round %d: gateway %.1f/s, s_server %.1f/s, listener %.1f/s\n", round + 1, gateway[round],
            sServer[round], round < static_cast<int>(listener.size()) ? listener[round] : 0.0);
  state.counters["s_time_gateway_per_s"] = median(gateway);
  state.counters["s_time_s_server_per_s"] = median(sServer);
  state.counters["s_time_listener_per_s"] = median(listener);
  state.counters["gateway_to_s_server"] = median(sServer) > 0 ? median(gateway) / median(sServer) : 0;
}
BENCHMARK(BM_EnrolmentBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void MakeProbes(int count) {
  while (static_cast<int>(g->probes.size()) < count) {
    Probe p;
    char guid[40];
    NewGuidText(guid, sizeof guid);
    p.guid = guid;
    g->pki.IssueProbe(p.guid, &p.key, &p.cert);
    int64_t pbid = 0;
    g->registry->RegisterEnrolledProbe(guid, nullptr, 0, "bench", time(nullptr), &pbid);
    for (int d = 0; d < 10; ++d) {
      const std::string sql = "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, "
                              "is_custom, parent_device_id, monitored_by_probe_id) VALUES ('" + p.guid + "-" +
                              std::to_string(d) + "', 'd', '10.0.0.1', 'up', 1, 0, 0, " + std::to_string(pbid) + ")";
      g->db->Update(sql.c_str(), -1);
    }
    g->probes.push_back(p);
  }
}

void BM_Ingest(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  g = g_worlds[state.range(1)];
  if (!g) {
    state.SkipWithError("no MariaDB server (NV_TEST_MYSQL_* not set)");
    return;
  }
  const int items = 40000 / sessions;
  MakeProbes(sessions);
  for (auto _ : state) {
    const int64_t statements = g->ingest->Statements();
    std::atomic<int64_t> acked{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int s = 0; s < sessions; ++s)
      threads.emplace_back([&, s] {
        FakeProbe p;
        p.SetIdentity(g->pki.ca, g->probes[s].cert, g->probes[s].key, g->probes[s].guid);
        if (p.Connect("127.0.0.1", g->port) != 0 || p.Hello(0) != 0 ||
            !p.ReadUntil(probe_envelope_t_hello_ack_tag, 30000))
          return;
        const uint64_t mark = p.last().body.hello_ack->last_acked_seq;
        const uint64_t ts = static_cast<uint64_t>(time(nullptr));
        std::vector<std::string> devices;
        for (int d = 0; d < 10; ++d) devices.push_back(g->probes[s].guid + "-" + std::to_string(d));
        uint64_t sent = mark, last = mark;
        while (last < mark + items) {
          while (sent < mark + items && sent < last + 16) {
            ++sent;
            // One batch: a sample on each of the ten devices.
            std::vector<metric_sample_t> samples(10);
            std::vector<metric_device_t> wire(10);
            for (int d = 0; d < 10; ++d) {
              samples[d] = metric_sample_t_init_zero;
              samples[d].code = const_cast<char*>("ping");
              samples[d].ts = ts + sent;
              samples[d].value = static_cast<double>(sent);
              wire[d] = metric_device_t_init_zero;
              wire[d].device_guid = devices[d].data();
              wire[d].samples = &samples[d];
              wire[d].samples_count = 1;
            }
            metric_batch_t batch = metric_batch_t_init_zero;
            batch.devices = wire.data();
            batch.devices_count = 10;
            p.SendBody(probe_envelope_t_metric_batch_tag, &batch, sent);
          }
          if (!p.ReadUntil(probe_envelope_t_data_ack_tag, 30000)) return;
          last = p.last().body.data_ack->last_acked_seq;
        }
        acked += static_cast<int64_t>(last - mark);
        p.SendBye();
      });
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["items_per_s"] = static_cast<double>(acked.load()) / wall;
    state.counters["statements_per_item"] =
        acked.load() ? static_cast<double>(g->ingest->Statements() - statements) / static_cast<double>(acked.load())
                     : 0;
  }
}
// Sessions, then the home: 0 SQLite, 1 MariaDB.
BENCHMARK(BM_Ingest)
    ->ArgsProduct({{1, 10, 100}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Opens the home, its schema, the central objects and a gateway that
// listens later: false when the home cannot be had.
bool Build(World* w, int dialect, std::string* why) {
  w->dialect = dialect;
  w->folder = BenchScratchFolder("gateway");
  if (!w->pki.Make(w->folder, "Norvane Probe CA", "unused")) return *why = "no PKI", false;
  w->db = OpenBenchDatabase(dialect, w->folder, "nvt_bench_gateway_", why, &w->scratch);
  if (!w->db || CreateAllTablesIfNeeded(w->db.get()) != 0) return false;
  w->tokens = std::make_unique<CEnrollTokenStore>(w->db.get());
  w->registry = std::make_unique<CProbeRegistry>(w->db.get());
  w->registry->EnsureLocalProbeRow("central", time(nullptr));
  w->ingest = std::make_unique<CCentralIngestCDBU>(w->db.get(), w->registry.get(), &w->results, nullptr, nullptr);
  w->gateway = std::make_unique<CProbeGateway>(w->db.get(), w->tokens.get(), w->registry.get(), w->ingest.get());
  return true;
}

void Release(World* w) {
  if (w->gateway) w->gateway->Stop();
  for (Probe& p : w->probes) {
    EVP_PKEY_free(p.key);
    X509_free(p.cert);
  }
  if (!w->scratch.empty() && w->db) w->db->Update(("DROP DATABASE IF EXISTS " + w->scratch).c_str(), -1);
  std::filesystem::remove_all(w->folder);
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_gateway [benchmark options]\n"
    "The probe gateway's enrolment burst beside openssl s_server, and its ingest from 1, 10 and 100 sessions,\n"
    "in a network namespace of the program's own (needs root).\n"
    "NV_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD name a MariaDB server (scripts/services.d/mariadb.sh start prints them); without them its cases are skipped.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  World sqlite, maria;
  std::string why;
  if (!Build(&sqlite, CDBU::kSqlite, &why)) {
    fprintf(stderr, "no SQLite home: %s\n", why.c_str());
    return 1;
  }
  g_worlds[0] = &sqlite;
  // The MariaDB connection is made before the namespace: its socket stays
  // in the network it was made in.
  if (Build(&maria, CDBU::kMysql, &why))
    g_worlds[1] = &maria;
  else
    fprintf(stderr, "MariaDB home skipped: %s\n", why.c_str());
  const bool ran = RunInPrivateNetns("", [&] {
    for (World* w : g_worlds) {
      if (!w) continue;
      if (w->gateway->Listen(0, w->pki.ca, w->pki.caKey, w->pki.gateway, w->pki.gatewayKey) != 0) return;
      w->port = static_cast<int>(w->gateway->ListenPort());
    }
    benchmark::RunSpecifiedBenchmarks();
  }, &why);
  if (!ran) fprintf(stderr, "skipped: %s\n", why.c_str());
  Release(&sqlite);
  if (g_worlds[1]) Release(&maria);
  return 0;
}
