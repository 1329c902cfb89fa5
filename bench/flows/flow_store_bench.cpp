// The flow store's ingest on one thread: FlowStore::AddRecord of prebuilt
// records (10 exporters, 100,000 sources in a Zipf spread, 50 destination
// ports, classification on with 20 rules), 100,000 records a minute over 10
// minutes, and the flush of each minute. Reports records/s, CPU seconds per
// million records, the flush time per minute and flows.db bytes per million
// records. Goals: at least 2,000,000 records/s; a minute's flush of 10
// exporters under 20 ms. No tool aggregates alone; the anchor is nfcapd's
// whole per-record cost, measured by the listeners benchmark. A second case
// hands the same records over in datagrams stamped by a clock 90 s behind.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "flows/apps/flow_apps.h"
#include "flows/flow_store.h"

namespace {

constexpr int64_t kStart = 1766059200;
constexpr int kMinutes = 10;
constexpr int kPerMinute = 100000;
constexpr int kSources = 100000;

double ThreadCpuSeconds() {
  struct rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Zipf (s = 1) over n ranks by the inverse of its cumulative weights.
class Zipf {
 public:
  explicit Zipf(int n) : cumulative_(n) {
    double sum = 0;
    for (int i = 0; i < n; ++i) cumulative_[i] = sum += 1.0 / (i + 1);
  }
  int operator()(std::mt19937_64& rng) const {
    std::uniform_real_distribution<double> u(0, cumulative_.back());
    return static_cast<int>(std::lower_bound(cumulative_.begin(), cumulative_.end(), u(rng)) - cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

const std::vector<FlowRecord>& Records() {
  static const std::vector<FlowRecord> records = [] {
    std::vector<FlowRecord> out;
    out.reserve(static_cast<size_t>(kMinutes) * kPerMinute);
    std::mt19937_64 rng(7);
    const Zipf sources(kSources);
    static const uint16_t kPorts[5] = {443, 80, 53, 22, 8443};
    for (int m = 0; m < kMinutes; ++m) {
      for (int i = 0; i < kPerMinute; ++i) {
        FlowRecord r;
        const int s = sources(rng);
        r.exporter_ip = "10.255.0." + std::to_string(1 + rng() % 10);
        r.src = "10." + std::to_string(s / 65536) + "." + std::to_string(s / 256 % 256) + "." + std::to_string(s % 256);
        r.dst = "192.168." + std::to_string(rng() % 4) + "." + std::to_string(1 + rng() % 50);
        r.proto = rng() % 4 == 0 ? 17 : 6;
        r.src_port = static_cast<uint16_t>(32768 + rng() % 28000);
        const uint64_t p = rng() % 50;
        r.dst_port = p < 5 ? kPorts[p] : static_cast<uint16_t>(5000 + p);
        r.tos = static_cast<uint8_t>((rng() % 4) << 5);
        r.in_if = 1 + rng() % 8;
        r.out_if = 1 + rng() % 8;
        r.bytes = 64 + rng() % 1400;
        r.packets = 1 + rng() % 10;
        r.ts_unix = kStart + 60 * m + i * 60 / kPerMinute;
        out.push_back(std::move(r));
      }
    }
    return out;
  }();
  return records;
}

std::shared_ptr<nv_flowapp_table_t> Rules() {
  std::vector<FlowAppRuleRow> rows;
  for (int i = 0; i < 20; ++i) {
    rows.push_back({i + 1, i, true, "app " + std::to_string(i),
                    "tcp/" + std::to_string(5000 + 2 * i) + ",udp/" + std::to_string(6000 + 100 * i) + "-" +
                        std::to_string(6050 + 100 * i)});
  }
  std::shared_ptr<nv_flowapp_table_t> table;
  FlowAppCompileRules(rows, &table, nullptr);
  return table;
}

void BM_FlowStoreIngest(benchmark::State& state) {
  const std::vector<FlowRecord>& records = Records();
  const std::shared_ptr<nv_flowapp_table_t> rules = Rules();
  double addSeconds = 0, addCpu = 0, flushSeconds = 0;
  int64_t added = 0, flushes = 0, fileBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = BenchScratchFolder("flows");
    auto store = std::make_unique<FlowStore>();
    store->Open(dir + "/flows.db");
    store->EnableApplications(1);
    store->SetApplicationTable(rules);
    store->Flush(kStart);  // the first flush's exporter write and retention pass
    state.ResumeTiming();
    size_t i = 0;
    for (int m = 0; m < kMinutes; ++m) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = ThreadCpuSeconds();
      for (int k = 0; k < kPerMinute; ++k) store->AddRecord(records[i++], 0);
      addCpu += ThreadCpuSeconds() - c0;
      const auto t1 = std::chrono::steady_clock::now();
      store->Flush(kStart + 60 * (m + 1));
      const auto t2 = std::chrono::steady_clock::now();
      addSeconds += std::chrono::duration<double>(t1 - t0).count();
      flushSeconds += std::chrono::duration<double>(t2 - t1).count();
      ++flushes;
    }
    added += static_cast<int64_t>(i);
    state.PauseTiming();
    store->Close();
    fileBytes += store->FileBytes();
    store.reset();
    // NV_BENCH_KEEP=1 keeps the first run's flows.db, to compare what two
    // builds wrote of the same records
    if (getenv("NV_BENCH_KEEP") && flushes == kMinutes) {
      BenchScratchKeep(dir);
      printf("kept %s\n", dir.c_str());
    } else {
      std::filesystem::remove_all(dir);
    }
    state.ResumeTiming();
  }
  state.counters["records_per_s"] = added / addSeconds;
  state.counters["cpu_s_per_million"] = addCpu / (added / 1e6);
  state.counters["flush_ms_per_minute"] = 1000 * flushSeconds / flushes;
  state.counters["db_bytes_per_million"] = fileBytes / (added / 1e6);
}
BENCHMARK(BM_FlowStoreIngest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same records as the listeners hand them over when the exporters' clock
// is 90 s behind this server's: datagrams of 30 records with
// FlowStore::AddRecords, each followed by FlowStore::Flush at the receive
// time. Reports records/s and CPU seconds per million records (adds and
// flushes together), and the rows written per flush that wrote any: the
// late records of a minute are written once a minute, not once a datagram.
void BM_FlowStoreIngestBehindTheClock(benchmark::State& state) {
  constexpr size_t kDatagram = 30;
  constexpr int64_t kBehind = 90;
  const std::vector<FlowRecord>& records = Records();
  const std::shared_ptr<nv_flowapp_table_t> rules = Rules();
  double seconds = 0, cpu = 0;
  int64_t added = 0, rows = 0, minutes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = BenchScratchFolder("flows");
    auto store = std::make_unique<FlowStore>();
    store->Open(dir + "/flows.db");
    store->EnableApplications(1);
    store->SetApplicationTable(rules);
    store->Flush(kStart);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ThreadCpuSeconds();
    for (size_t i = 0; i < records.size(); i += kDatagram) {
      const size_t n = std::min(kDatagram, records.size() - i);
      store->AddRecords(&records[i], n, 0);
      const int written = store->Flush(records[i].ts_unix + kBehind);
      rows += written;
      minutes += written > 0;
    }
    const int written = store->Flush(kStart + 60 * kMinutes + kBehind + 61);
    rows += written;
    minutes += written > 0;
    cpu += ThreadCpuSeconds() - c0;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    added += static_cast<int64_t>(records.size());
    state.PauseTiming();
    store->Close();
    store.reset();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["records_per_s"] = added / seconds;
  state.counters["cpu_s_per_million"] = cpu / (added / 1e6);
  state.counters["rows_per_writing_flush"] = static_cast<double>(rows) / minutes;
}
BENCHMARK(BM_FlowStoreIngestBehindTheClock)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_flow_store [benchmark options]\n"
    "The flow store's ingest on one thread: records per second and the minute flush. NV_BENCH_KEEP=1 keeps\n"
    "the first run's flows.db.\n";

NV_BENCH_MAIN(kBenchUsage);
