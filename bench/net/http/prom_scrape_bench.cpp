// Prometheus scrapes: one parse and selection of one series from a generated
// exposition of about 4 MiB (52 families of 1,000 labelled series), both the
// one-pass selection the collector uses and the full sample list, beside
// `promtool check metrics` on the same text (package prometheus; left out
// when absent); and "prometheus" collections of a local node exporter on 1
// and 16 threads. Prints MB/s, the ratio to promtool (x_promtool) and
// scrapes/s (items_per_second). Needs prometheus-node-exporter for the
// scrapes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/collect_job.h"
#include "collect/nv_reading.h"
#include "protocols/http/apps/prom_text.h"
#include "protocols/http/apps/web_app_collectors.h"

namespace {

constexpr int kExporterPort = 19101;

const std::string& Exposition() {
  static const std::string text = [] {
    std::string t;
    char line[160];
    for (int f = 0; f < 52; ++f) {
      std::snprintf(line, sizeof line,
                    "# HELP nv_family_%02d_total Requests of family %d.\n# TYPE nv_family_%02d_total counter\n", f, f,
                    f);
      t += line;
      for (int i = 0; i < 1000; ++i) {
        std::snprintf(line, sizeof line,
                      "nv_family_%02d_total{instance=\"host-%04d.lan\",job=\"bench\",code=\"%d\"} %d.%03d\n", f, i,
                      200 + i % 5 * 100, (f * 7919 + i * 104729) % 100000, i % 1000);
        t += line;
      }
    }
    return t;
  }();
  return text;
}

// promtool's MB/s on the exposition, 0 when it cannot run here.
double PromtoolRate() {
  static const double rate = [] {
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) return 0.0;
    const std::string tmpl = BenchScratchFile("prom");
    std::ofstream(tmpl) << Exposition();
    const auto start = std::chrono::steady_clock::now();
    // promtool reports lint findings with a non-zero status; the timing stands.
    std::system((std::string("promtool check metrics < ") + tmpl + " >/dev/null 2>&1").c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    BenchScratchRemove(tmpl);
    return s > 0 ? Exposition().size() / 1e6 / s : 0.0;
  }();
  return rate;
}

void Report(benchmark::State& state, double seconds) {
  const double mbs = seconds > 0 ? Exposition().size() / 1e6 * state.iterations() / seconds : 0;
  state.counters["MB_per_s"] = mbs;
  const double promtool = PromtoolRate();
  state.counters["promtool_MB_per_s"] = promtool;
  state.counters["x_promtool"] = promtool > 0 ? mbs / promtool : 0;
  state.counters["text_MB"] = Exposition().size() / 1e6;
}

void BM_SelectInText(benchmark::State& state) {
  const std::string& text = Exposition();
  const PromLabelFilter filter = ParseLabelFilter("instance=host-0999.lan,code=600");
  int64_t failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    double v = 0;
    if (!SelectUniqueSampleInText(text, "nv_family_51_total", filter, &v)) ++failed;
    benchmark::DoNotOptimize(v);
  }
  Report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_SelectInText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseAllThenSelect(benchmark::State& state) {
  const std::string& text = Exposition();
  const PromLabelFilter filter = ParseLabelFilter("instance=host-0999.lan,code=600");
  std::vector<PromSample> samples;
  int64_t failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    double v = 0;
    ParsePromText(text, &samples);
    if (!SelectUniqueSample(samples, "nv_family_51_total", filter, &v)) ++failed;
    benchmark::DoNotOptimize(v);
  }
  Report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  state.counters["samples"] = static_cast<double>(samples.size());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_ParseAllThenSelect)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Exporter {
  pid_t pid = -1;
  Exporter() {
    if (std::system("command -v prometheus-node-exporter >/dev/null 2>&1") != 0) return;
    pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(kExporterPort);
      execlp("prometheus-node-exporter", "prometheus-node-exporter", listen.c_str(), nullptr);
      _exit(127);
    }
    usleep(700000);
  }
  ~Exporter() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

Exporter& NodeExporter() {
  static Exporter e;
  return e;
}

void BM_ScrapeNodeExporter(benchmark::State& state) {
  if (NodeExporter().pid <= 0) {
    state.SkipWithError("prometheus-node-exporter is not installed");
    return;
  }
  CollectJob job;
  job.method = "prometheus";
  job.address = "127.0.0.1";
  job.cfg = "port=" + std::to_string(kExporterPort) + ";metric=node_load1";
  std::vector<nv_reading_t> out;
  int timeout = 5000;
  int64_t failed = 0;
  for (auto _ : state)
    if (CollectPrometheus(&timeout, job, &out) != 0) ++failed;
  state.SetItemsProcessed(state.iterations());  // items_per_second: scrapes/s of all threads
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_ScrapeNodeExporter)->Threads(1)->Threads(16)->UseRealTime()->MinTime(2.0);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_prom_scrape [benchmark options]\n"
    "Prometheus exposition parsing beside promtool, and scrapes of a local node exporter.\n";

NV_BENCH_MAIN(kBenchUsage);
