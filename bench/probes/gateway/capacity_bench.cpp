// What each connected probe costs the central: the gateway, ingest,
// registry, results store and its journal of this program, over a SQLite
// home, in a network namespace of its own with only loopback; 100 probes
// (the tests' scripted probe, in a child process so that only the central's
// side is counted) connect, greet and keep their sessions. The central's
// open descriptors, threads and resident memory before and with the 100
// sessions give the cost per connected probe and the projection to 1,000
// probes, beside the unit's LimitNOFILE= (65,536) and the systemd default
// (1,024). Goal: 1,000 probes' projection within 16,384 descriptors (the
// limit the start-up warns below), a thread and at most 300 KiB each.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_database.h"
#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/remote/remote_readings_journal.h"
#include "collect/remote/remote_results_store.h"
#include "platform/host/unit_file.h"
#include "probes/central/gateway/probe_gateway.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/link/probe_envelope.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/probes/link/test_pki.h"
#include "tests/probes/tools/fake_probe.h"
#include "tests/service/netns_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kProbes = 100;

struct Probe {
  std::string guid;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

// The process's open descriptors, threads and resident KiB.
struct Figures {
  double fds = 0, threads = 0, rssKib = 0;
};
Figures Measure() {
  Figures f;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++f.fds;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++f.threads;
  if (FILE* s = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof line, s))
      if (strncmp(line, "VmRSS:", 6) == 0) f.rssKib = atof(line + 6);
    fclose(s);
  }
  return f;
}

// The child: connects every probe, greets, ships a health beat, holds the
// sessions until its parent closes the pipe; writes one byte per greeted
// probe to ready.
void ProbesChild(int port, const std::vector<Probe>& probes, const TestPki& pki, int ready, int hold) {
  std::vector<std::unique_ptr<FakeProbe>> open;
  for (const Probe& p : probes) {
    auto probe = std::make_unique<FakeProbe>();
    probe->SetIdentity(pki.ca, p.cert, p.key, p.guid);
    char ok = 0;
    if (probe->Connect("127.0.0.1", port) == 0 && probe->Hello(0) == 0 &&
        probe->ReadUntil(probe_envelope_t_hello_ack_tag, 30000)) {
      const uint64_t mark = probe->last().body.hello_ack->last_acked_seq;
      ok = probe->SendHealth(mark + 1) == 0 && probe->ReadUntil(probe_envelope_t_data_ack_tag, 30000) ? 1 : 0;
    }
    if (write(ready, &ok, 1) != 1) _exit(1);
    open.push_back(std::move(probe));
  }
  char byte;
  while (read(hold, &byte, 1) > 0) {
  }
  for (auto& p : open) p->SendBye();
  _exit(0);
}

struct Central {
  std::string folder, scratch;
  TestPki pki;
  std::unique_ptr<CDBU> db;
  std::unique_ptr<CEnrollTokenStore> tokens;
  std::unique_ptr<CProbeRegistry> registry;
  RemoteResultsStore results;
  std::unique_ptr<CRemoteReadingsJournal> journal;
  std::unique_ptr<CCentralIngestCDBU> ingest;
  std::unique_ptr<CProbeGateway> gateway;
  std::vector<Probe> probes;
};
Central* g = nullptr;

void BM_CentralCostPerConnectedProbe(benchmark::State& state) {
  for (auto _ : state) {
    const Figures idle = Measure();
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      close(hold[1]);
      ProbesChild(static_cast<int>(g->gateway->ListenPort()), g->probes, g->pki, ready[1], hold[0]);
    }
    close(ready[1]);
    close(hold[0]);
    int greeted = 0;
    for (int i = 0; i < kProbes; ++i) {
      char ok = 0;
      if (read(ready[0], &ok, 1) != 1) break;
      greeted += ok;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The sessions settled (their first frames read) before the count.
    for (int i = 0; i < 100 && g->gateway->LiveConnections() < static_cast<size_t>(greeted); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Figures busy = Measure();
    const double live = static_cast<double>(g->gateway->LiveConnections());
    close(hold[1]);
    close(ready[0]);
    waitpid(child, nullptr, 0);
    state.SetIterationTime(wall);
    const double n = live > 0 ? live : 1;
    const double fdsPer = (busy.fds - idle.fds) / n, threadsPer = (busy.threads - idle.threads) / n;
    const double kibPer = (busy.rssKib - idle.rssKib) / n;
    state.counters["sessions"] = live;
    state.counters["greeted"] = greeted;
    state.counters["idle_fds"] = idle.fds;
    state.counters["idle_threads"] = idle.threads;
    state.counters["idle_rss_kib"] = idle.rssKib;
    state.counters["fds_per_probe"] = fdsPer;
    state.counters["threads_per_probe"] = threadsPer;
    state.counters["kib_per_probe"] = kibPer;
    state.counters["fds_at_1000"] = idle.fds + 1000 * fdsPer;
    state.counters["threads_at_1000"] = idle.threads + 1000 * threadsPer;
    state.counters["mib_at_1000"] = (idle.rssKib + 1000 * kibPer) / 1024;
    fprintf(stderr,
            "central: idle %.0f descriptors, %.0f threads, %.0f KiB; with %.0f probes %.0f, %.0f, %.0f KiB: per "
            "probe %.2f descriptors, %.2f threads, %.0f KiB; at 1,000 probes about %.0f descriptors (unit %u, "
            "systemd's default 1024), %.0f threads, %.0f MiB\n",
            idle.fds, idle.threads, idle.rssKib, live, busy.fds, busy.threads, busy.rssKib, fdsPer, threadsPer, kibPer,
            idle.fds + 1000 * fdsPer, kUnitOpenFiles, idle.threads + 1000 * threadsPer,
            (idle.rssKib + 1000 * kibPer) / 1024);
  }
}
BENCHMARK(BM_CentralCostPerConnectedProbe)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

bool Build(Central* c, std::string* why) {
  c->folder = BenchScratchFolder("capacity");
  if (!c->pki.Make(c->folder, "Norvane Probe CA", "unused")) return *why = "no PKI", false;
  c->db = OpenBenchDatabase(CDBU::kSqlite, c->folder, "nvt_bench_capacity_", why, &c->scratch);
  if (!c->db || CreateAllTablesIfNeeded(c->db.get()) != 0) return false;
  c->tokens = std::make_unique<CEnrollTokenStore>(c->db.get());
  c->registry = std::make_unique<CProbeRegistry>(c->db.get());
  c->registry->EnsureLocalProbeRow("central", time(nullptr));
  c->journal = std::make_unique<CRemoteReadingsJournal>(&c->results);
  if (c->journal->Open(c->folder + "/remote-readings", why, nullptr) != 0) return false;
  c->ingest = std::make_unique<CCentralIngestCDBU>(c->db.get(), c->registry.get(), &c->results, nullptr, nullptr);
  c->ingest->SetJournal(c->journal.get());
  c->gateway = std::make_unique<CProbeGateway>(c->db.get(), c->tokens.get(), c->registry.get(), c->ingest.get());
  for (int i = 0; i < kProbes; ++i) {
    Probe p;
    char guid[40];
    NewGuidText(guid, sizeof guid);
    p.guid = guid;
    c->pki.IssueProbe(p.guid, &p.key, &p.cert);
    int64_t pbid = 0;
    c->registry->RegisterEnrolledProbe(guid, nullptr, 0, "capacity", time(nullptr), &pbid);
    c->probes.push_back(p);
  }
  return true;
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_capacity [benchmark options]\n"
    "The central's descriptors, threads and memory per connected probe: 100 scripted probes connect to its gateway\n"
    "over a SQLite home, in a network namespace of the program's own (needs root); prints the projection to 1,000.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  Central central;
  std::string why;
  if (!Build(&central, &why)) {
    fprintf(stderr, "no central: %s\n", why.c_str());
    return 1;
  }
  g = &central;
  const bool ran = RunInPrivateNetns("", [&] {
    if (central.gateway->Listen(0, central.pki.ca, central.pki.caKey, central.pki.gateway, central.pki.gatewayKey) != 0)
      return;
    benchmark::RunSpecifiedBenchmarks();
  }, &why);
  if (!ran) fprintf(stderr, "skipped: %s\n", why.c_str());
  central.gateway->Stop();
  for (Probe& p : central.probes) {
    EVP_PKEY_free(p.key);
    X509_free(p.cert);
  }
  return 0;
}
