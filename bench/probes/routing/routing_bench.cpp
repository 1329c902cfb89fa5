// One poll cycle's routing at the size of a large central: 1 million due
// remote sensors (250,000 devices with 4 "snmp" sensors each) over 100
// probes, with a fresh reading of each in the remote results store. The
// owners come from a SQLite database through RefreshRouting, as in a cycle.
// The cycle runs through the engine's worker pool with 4 workers, in the
// groups the cycle's dispatch plan lays out (one lane per device), beside
// the same cycle through the pass-through dispatch as the reference: the
// engine's RunCollector (with RunBatchCollector as the batch entry) over a
// registry whose "snmp" collector returns one reading at once. The routing
// side has RouteCollect and RouteBatchCollect, as the start-up installs them.
// The two sides alternate for NV_BENCH_ROUNDS rounds (5) in one run; each
// counter is the median of the rounds. Counters: jobs per second, CPU time
// per job in ns (the process's, over the dispatch), the routing's time over
// the pass-through's, and the 99th percentile of one call in ns with the
// CPU time per job of those calls (each job called and timed on its own by
// 4 threads, outside the rounds).
// Goal: at least 200,000 jobs/s and no more than 2x the pass-through's time.
// No other tool does this job.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/collect_job.h"
#include "collect/remote/remote_results_store.h"
#include "poll/pool/cycle_dispatch_plan.h"
#include "poll/pool/poll_pool.h"
#include "probes/central/routing/probe_routing.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

constexpr int kProbes = 100;
constexpr int kDevices = 250000;
constexpr int kWorkers = 4;
const char* const kCodes[] = {"ping", "snmp_uptime", "http_status", "cpu_load"};

int PassThrough(void*, const CollectJob&, std::vector<nv_reading_t>* readings) {
  readings->push_back(nv_reading_t{"", "", 1});
  return 0;
}

struct Fixture {
  CCollectorRegistry registry;
  std::string path;
  std::unique_ptr<CDBU> db;
  std::vector<CollectJob> jobs;
  std::vector<int64_t> dids;
  CycleDispatchPlan plan;
};

Fixture* MakeFixture(int64_t now) {
  auto* f = new Fixture;
  f->registry.RegisterCollector("snmp", PassThrough, nullptr, 0);
  f->path = BenchScratchFolder("routing") + "/routing.db";
  f->db = std::make_unique<CDBU>(CDBU::kSqlite);
  if (f->db->ConnectToDBServer(f->path.c_str()) != 0) return f;
  f->db->Update("CREATE TABLE nrvn_s_device (did INTEGER PRIMARY KEY, monitored_by_probe_id BIGINT)", -1);
  f->db->Update("CREATE TABLE nrvn_s_probe (pbid INTEGER PRIMARY KEY, pbname TEXT, status TEXT, paused INT, "
                "last_seen_at BIGINT, running_config_version BIGINT, desired_config_version BIGINT)",
                -1);
  CDBUTransaction tx(f->db.get());
  tx.Begin();
  tx.Insert("INSERT INTO nrvn_s_probe VALUES (1, 'local', 'online', 0, " + std::to_string(now) + ", 1, 1)", "local");
  for (int p = 0; p < kProbes; ++p)
    tx.Insert("INSERT INTO nrvn_s_probe VALUES (" + std::to_string(p + 2) + ", 'site-" + std::to_string(p) +
                  "', 'online', 0, " + std::to_string(now - 5) + ", 3, 3)",
              "probe");
  for (int d = 1; d <= kDevices; ++d)
    tx.Insert("INSERT INTO nrvn_s_device VALUES (" + std::to_string(d) + ", " + std::to_string(d % kProbes + 2) + ")",
              "device");
  tx.Commit();
  for (int d = 1; d <= kDevices; ++d) {
    f->dids.push_back(d);
    for (const char* code : kCodes) {
      CollectJob j;
      j.did = d;
      j.dpid = static_cast<int64_t>(f->jobs.size()) + 1;
      j.code = code;
      j.method = "snmp";
      j.interval_s = 60;
      f->jobs.push_back(std::move(j));
    }
  }
  SessionStats stats;
  PlanCycleDispatch(&f->jobs, {}, PoolBusySnapshot{}, SlowMarks{}, 1, &stats, &f->plan);
  return f;
}

void Fill(RemoteResultsStore* store, const Fixture& f, int64_t now) {
  for (const CollectJob& j : f.jobs) store->StoreReading(j.did % kProbes + 2, j.did, j.code, "", "", now - 10, 12, 1);
}

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Runs the cycle's jobs on kWorkers threads; *p99 the 99th percentile of
// one call in ns, *cpuPerJob the workers' CPU time per job in ns (what a
// loaded machine's waits for a core leave out), the return the wall time in
// s.
double RunCycle(const Fixture& f, CollectDispatchFn fn, void* context, double* p99, double* cpuPerJob) {
  std::vector<std::vector<int64_t>> times(kWorkers);
  std::vector<int64_t> cpu(kWorkers, 0);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      std::vector<nv_reading_t> readings;
      auto& mine = times[w];
      mine.reserve(f.jobs.size() / kWorkers + 1);
      const int64_t cpu0 = ThreadCpuNs();
      for (size_t i = w; i < f.jobs.size(); i += kWorkers) {
        readings.clear();
        const auto t0 = std::chrono::steady_clock::now();
        fn(context, f.jobs[i], &readings);
        mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                           .count());
      }
      cpu[w] = ThreadCpuNs() - cpu0;
    });
  }
  for (std::thread& t : workers) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<int64_t> all;
  for (auto& t : times) all.insert(all.end(), t.begin(), t.end());
  const size_t at = all.size() * 99 / 100;
  std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
  *p99 = all.empty() ? 0 : static_cast<double>(all[at]);
  int64_t cpuSum = 0;
  for (int64_t c : cpu) cpuSum += c;
  *cpuPerJob = f.jobs.empty() ? 0 : static_cast<double>(cpuSum) / static_cast<double>(f.jobs.size());
  return seconds;
}

Fixture* g_fixture = nullptr;

int Rounds() {
  const char* n = getenv("NV_BENCH_ROUNDS");
  const int rounds = n ? atoi(n) : 5;
  return rounds < 1 ? 1 : rounds;
}

// NV_BENCH_SIDE=routing or pass-through runs only that side's rounds (for a
// profiler); the counters of the other side are 0 then.
bool RunsSide(const char* side) {
  const char* only = getenv("NV_BENCH_SIDE");
  return !only || !*only || std::string(only) == side;
}

double ProcessCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The store and routing of one routing round, filled and refreshed before
// its timing starts.
struct RoutingSide {
  RemoteResultsStore store;
  ProbeRoutingContext context;
  RoutingSide(Fixture* f, int64_t now) : context(&store, f->db.get(), 1) {
    Fill(&store, *f, now);
    context.previous = RunCollector;
    context.previous_context = &f->registry;
    RefreshRouting(&context, f->dids, now);
  }
};

struct CycleFigures {
  double seconds = 0;
  double cpuPerJob = 0;
  int64_t failed = 0;
};

// One cycle through the pool: every job's result filled in place.
CycleFigures PoolCycle(CPollPool* pool, Fixture* f, CollectDispatchFn fn, void* context, BatchCollectorFn batch,
                       void* batchContext) {
  std::vector<PollResult> results(f->jobs.size());
  const double cpu0 = ProcessCpuNs();
  const auto start = std::chrono::steady_clock::now();
  pool->DispatchMoved(f->plan.groups, &f->jobs, &results, fn, context, nullptr, &f->plan.group_keys, 0, nullptr, batch,
                      batchContext);
  CycleFigures out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.cpuPerJob = (ProcessCpuNs() - cpu0) / static_cast<double>(f->jobs.size());
  for (const PollResult& r : results)
    if (r.rc != 0 || r.readings.size() != 1) ++out.failed;
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RoutingCycle(benchmark::State& state) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  if (!g_fixture) g_fixture = MakeFixture(now);
  Fixture* f = g_fixture;
  const double jobs = static_cast<double>(f->jobs.size());
  for (auto _ : state) {
    state.PauseTiming();
    CPollPool pool;
    pool.SetSize(kWorkers);
    std::vector<double> routeS, passS, routeCpu, passCpu, ratio;
    int64_t failed = 0;
    for (int round = 0; round < Rounds(); ++round) {
      auto side = RunsSide("routing") ? std::make_unique<RoutingSide>(f, now) : nullptr;
      state.ResumeTiming();
      CycleFigures r, p;
      if (side) r = PoolCycle(&pool, f, RouteCollect, &side->context, RouteBatchCollect, &side->context);
      if (RunsSide("pass-through"))
        p = PoolCycle(&pool, f, RunCollector, &f->registry, RunBatchCollector, &f->registry);
      state.PauseTiming();
      side.reset();
      routeS.push_back(r.seconds);
      passS.push_back(p.seconds);
      routeCpu.push_back(r.cpuPerJob);
      passCpu.push_back(p.cpuPerJob);
      ratio.push_back(p.seconds > 0 ? r.seconds / p.seconds : 0);
      failed += r.failed + p.failed;
    }
    // The 99th percentile of one call, each side on a fresh store.
    double p99 = 0, passP99 = 0, callCpu = 0, passCallCpu = 0;
    if (RunsSide("routing")) {
      RoutingSide side(f, now);
      RunCycle(*f, RouteCollect, &side.context, &p99, &callCpu);
    }
    if (RunsSide("pass-through")) RunCycle(*f, RunCollector, &f->registry, &passP99, &passCallCpu);
    state.ResumeTiming();
    state.counters["jobs_per_s"] = Median(routeS) > 0 ? jobs / Median(routeS) : 0;
    state.counters["cpu_per_job_ns"] = Median(routeCpu);
    state.counters["pass_jobs_per_s"] = Median(passS) > 0 ? jobs / Median(passS) : 0;
    state.counters["pass_cpu_per_job_ns"] = Median(passCpu);
    state.counters["time_ratio"] = Median(ratio);
    state.counters["p99_ns"] = p99;
    state.counters["pass_p99_ns"] = passP99;
    state.counters["call_cpu_per_job_ns"] = callCpu;
    state.counters["pass_call_cpu_per_job_ns"] = passCallCpu;
    state.counters["failed"] = static_cast<double>(failed);
  }
}
BENCHMARK(BM_RoutingCycle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_routing [benchmark options]\n"
    "One poll cycle's routing of 1 million remote sensors over 100 probes beside the pass-through dispatch.\n"
    "NV_BENCH_ROUNDS sets the rounds (default 5), NV_BENCH_SIDE runs one side.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_fixture;
  return 0;
}
