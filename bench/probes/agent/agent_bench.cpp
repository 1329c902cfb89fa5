// The probe's collection beside the central's, in one run: 10,000 sensors
// (4,500 tcp, 4,500 http, 1,000 icmp, 60 s interval) against ten site
// addresses with nginx in a network namespace of the benchmark's own. The
// probe's pass is CollectDueSensors (pool, collectors, metric batches,
// shipper, disk spool); the central's is the same jobs through the pool and
// a registry of the same collectors, as its poll pass dispatches them (its
// judging and database writes are not counted). Reported for each: the
// collection time of one pass, CPU seconds and the growth of resident
// memory; for the probe the shipping alone (batches built and spooled from
// the same results): CPU seconds, spool bytes and items per second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/common/bench_usage.h"
#include "poll/pool/poll_pool.h"
#include "probes/agent/collection.h"
#include "probes/agent/plan_sink.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/spool/disk_spool.h"
#include "probes/link/probe_envelope.h"
#include "service/config/config.h"
#include "tests/collectors/net/peer_fixtures.h"
#include "tests/service/netns_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSensors = 10000;
constexpr int kAddresses = 10;

double CpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double RssMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<agent_sensor_t> Sensors() {
  std::vector<agent_sensor_t> out;
  for (int i = 0; i < kSensors; ++i) {
    agent_sensor_t s;
    const int site = i % kAddresses;
    s.deviceGuid = "bench-device-" + std::to_string(site) + "-" + std::to_string(i / 100);
    s.job.address = "203.0.113." + std::to_string(2 + site);
    s.job.code = "s" + std::to_string(i);
    const int kind = i % 20;
    if (kind < 2) {
      s.job.method = "icmp";
      s.job.cfg = "metric=rtt_avg";
    } else if (kind < 11) {
      s.job.method = "tcp";
      s.job.cfg = "port=80";
    } else {
      s.job.method = "http";
      s.job.cfg = "metric=status;path=/";
    }
    s.interval = 60;
    out.push_back(s);
  }
  return out;
}

void BM_ProbeBesideCentral(benchmark::State& state) {
  const std::string nginx = FindProgram("nginx");
  if (nginx.empty()) {
    state.SkipWithError("nginx-light is needed");
    return;
  }
  std::string setup = "ip link add nvb0 type veth peer name nvb1 && ip link set nvb0 up && ip link set nvb1 up";
  for (int i = 0; i < kAddresses; ++i) setup += " && ip addr add 203.0.113." + std::to_string(2 + i) + "/24 dev nvb1";
  for (auto _ : state) {
    std::string why;
    const bool ran = RunInPrivateNetns(setup, [&] {
      CScratchDir dir;
      std::ofstream(dir.Path() + "/nginx.conf")
          << "worker_processes 2;\npid " << dir.Path() << "/nginx.pid;\nerror_log stderr;\n"
          << "events { worker_connections 4096; }\nhttp {\n access_log off;\n server {\n  listen 80 backlog=4096;\n"
          << "  location = / { return 200 'site page'; }\n }\n}\n";
      CPeerProcess web;
      if (!web.Start({nginx, "-p", dir.Path(), "-c", dir.Path() + "/nginx.conf", "-e", "stderr", "-g", "daemon off;"},
                     dir.Path() + "/nginx.log") ||
          !WaitUntil([] { return system("curl -s -o /dev/null http://203.0.113.2/") == 0; }, 20000)) {
        state.SkipWithError("nginx did not start");
        return;
      }
      CNVConfig config;
      AgentCollectorSet set;
      RegisterAgentCollectors(&set, config);
      const int64_t now = time(nullptr);

      // The central's collection core over the same jobs.
      std::vector<CollectJob> jobs;
      std::vector<std::vector<int32_t>> groups;
      std::vector<int64_t> keys;
      for (const agent_sensor_t& s : Sensors()) {
        CollectJob job = s.job;
        job.did = 1 + static_cast<int64_t>(jobs.size()) / 100;
        job.schedule_key = job.did * 65536 + static_cast<int64_t>(jobs.size() % 100);
        groups.push_back({static_cast<int32_t>(jobs.size())});
        keys.push_back(job.schedule_key);
        jobs.push_back(job);
      }
      std::vector<PollResult> results(jobs.size());
      double rss0 = RssMiB(), cpu0 = CpuSeconds(), t0 = Now();
      {
        CPollPool pool;
        pool.SetSize(16);
        int32_t unfinished = 0;
        pool.Dispatch(groups, jobs, &results, RunCollector, &set.registry, nullptr, &keys, 0, &unfinished,
                      RunBatchCollector, &set.registry);
        pool.StopWorkers();
      }
      const double centralTime = Now() - t0, centralCpu = CpuSeconds() - cpu0, centralRss = RssMiB() - rss0;

      // The probe's pass.
      CDiskSpool spool(dir.Path() + "/spool", 256LL * 1048576);
      CProbeShipper shipper(&spool, 1);
      SAgentCfgSink plan(&shipper);
      plan.sensors = Sensors();
      rss0 = RssMiB();
      cpu0 = CpuSeconds();
      t0 = Now();
      int without = 0, samples = 0;
      {
        CPollPool pool;
        pool.SetSize(16);
        set.poolWaitMs = 600000;
        samples = CollectDueSensors(&plan, &set, &shipper, now, &pool, &without);
        pool.StopWorkers();
      }
      const double probeTime = Now() - t0, probeCpu = CpuSeconds() - cpu0, probeRss = RssMiB() - rss0;

      // The shipping alone, over the central pass's results.
      CDiskSpool shipSpool(dir.Path() + "/ship", 256LL * 1048576);
      CProbeShipper shipShipper(&shipSpool, 1);
      std::vector<std::string> guids, codes;
      for (const agent_sensor_t& s : plan.sensors) {
        guids.push_back(s.deviceGuid);
        codes.push_back(s.job.code);
      }
      cpu0 = CpuSeconds();
      t0 = Now();
      metric_batch_t batch;
      int s = 0, w = 0;
      const int items = BuildMetricBatch(guids, codes, results, now, &batch, &s, &w);
      shipShipper.Ship(kBodyMetricBatch, &batch);
      FreeMetricBatch(&batch);
      const double shipTime = Now() - t0, shipCpu = CpuSeconds() - cpu0;

      state.counters["central_collect_s"] = centralTime;
      state.counters["central_cpu_s"] = centralCpu;
      state.counters["central_rss_mib"] = centralRss;
      state.counters["probe_collect_s"] = probeTime;
      state.counters["probe_cpu_s"] = probeCpu;
      state.counters["probe_rss_mib"] = probeRss;
      state.counters["probe_samples"] = samples;
      state.counters["probe_without_reading"] = without;
      state.counters["time_ratio"] = centralTime > 0 ? probeTime / centralTime : 0;
      state.counters["cpu_ratio"] = centralCpu > 0 ? probeCpu / centralCpu : 0;
      state.counters["ship_cpu_share"] = probeCpu > 0 ? shipCpu / probeCpu : 0;
      state.counters["ship_items_per_s"] = shipTime > 0 ? items / shipTime : 0;
      state.counters["spool_bytes"] = static_cast<double>(spool.BytesHeld());
    }, &why);
    if (!ran) state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_ProbeBesideCentral)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_agent [benchmark options]\n"
    "The probe's collection of 10,000 sensors beside the central's, against nginx in a network namespace of\n"
    "the program's own (needs root).\n";

NV_BENCH_MAIN(kBenchUsage);
