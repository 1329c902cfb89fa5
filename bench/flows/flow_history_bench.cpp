// The flow store's hourly retention job on a generated week of history (10
// exporters, 2 probes, 50 talkers per probe and minute, the summaries of one
// remote probe; about 1 GB with the default 40 conversations per exporter and
// minute, NV_BENCH_FLOW_CONVS changes it): FlowStore::RollupHours of the 168
// hours, then FlowStore::EnforceSizeCeiling removing the oldest two days and
// FlowStore::Compact afterwards (one day of seven frees a seventh of the
// pages, under the compaction's quarter). Each step reports its longest
// writer-lock hold as the store times it, and the longest wait of a thread
// adding records through FlowStore::AddRecord all along (which also counts
// the scheduler's delays on a loaded machine). The anchor is the same removal done by hand
// on a copy of the file with the sqlite3 program ("DELETE ... WHERE
// bucket_ts < cut" on the five minute tables, then "VACUUM"), whose whole
// time is one lock hold. Goals: no hold over 50 ms; the ceiling step plus
// the compaction within 2x of the anchor; the week's rollup under 10 s.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "flows/flow_store.h"
#include "tests/flows/store/flow_store_generator.h"

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kDay0 = 20000 * kDay;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Adds records from a thread of its own and keeps its longest wait.
class Adder {
 public:
  Adder(FlowStore* store, int64_t ts) : store_(store), ts_(ts) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Adder() { Stop(); }
  double Stop() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    return longestMs_;
  }
  int64_t added() const { return added_; }

 private:
  void Run() {
    FlowRecord r;
    r.exporter_ip = "10.50.0.1";
    r.src = "10.60.0.1";
    r.dst = "10.60.0.2";
    r.proto = 17;
    r.bytes = 100;
    r.packets = 1;
    r.ts_unix = ts_;
    while (!done_.load()) {
      const auto t = std::chrono::steady_clock::now();
      store_->AddRecord(r, 0);
      const double ms = 1000 * Seconds(t);
      if (ms > longestMs_) longestMs_ = ms;
      ++added_;
      std::this_thread::sleep_for(std::chrono::microseconds(100));  // a busy listener, not a spinning one
    }
  }
  FlowStore* store_;
  int64_t ts_;
  std::atomic<bool> done_{false};
  double longestMs_ = 0;
  int64_t added_ = 0;
  std::thread thread_;
};

void SetMarks(const std::string& file, int64_t until) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  const std::string sql = "INSERT OR REPLACE INTO nv_flow_meta (k, v) VALUES ('rollup_until', " +
                          std::to_string(until) + "), ('rollup_since', " + std::to_string(until) + ")";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_FlowRetentionJob(benchmark::State& state) {
  const char* convs = getenv("NV_BENCH_FLOW_CONVS");
  const std::string dir = BenchScratchFolder("flowhist");
  const std::string file = dir + "/flows.db";
  const std::string anchor = dir + "/anchor.db";
  for (auto _ : state) {
    state.PauseTiming();
    {
      FlowStore maker;
      maker.Open(file);
      maker.Close();
    }
    flowgen::Shape shape;
    shape.from = kDay0;
    shape.minutes = 7 * 1440;
    shape.exporters = 10;
    shape.talkers = 50;
    shape.convs = convs ? atoi(convs) : 40;
    const auto g0 = std::chrono::steady_clock::now();
    flowgen::Generate(file, shape);
    SetMarks(file, kDay0);
    fprintf(stderr, "generated %lld bytes in %.1f s\n", static_cast<long long>(FileSizeOf(file)), Seconds(g0));
    std::filesystem::copy_file(file, anchor, std::filesystem::copy_options::overwrite_existing);
    const int64_t now = kDay0 + 7 * kDay + 3900;
    const int64_t cut = kDay0 + 2 * kDay;
    state.ResumeTiming();

    // the anchor: the two days by hand, then a VACUUM, in one hold
    const auto a0 = std::chrono::steady_clock::now();
    const std::string cmd = "/usr/bin/sqlite3 '" + anchor + "' \"" +
                            "DELETE FROM nv_flow_talker WHERE bucket_ts < " + std::to_string(cut) +
                            "; DELETE FROM nv_flow_conv WHERE bucket_ts < " + std::to_string(cut) +
                            "; DELETE FROM nv_flow_iface WHERE bucket_ts < " + std::to_string(cut) +
                            "; DELETE FROM nv_flow_dscp WHERE bucket_ts < " + std::to_string(cut) +
                            "; DELETE FROM nv_flow_app WHERE bucket_ts < " + std::to_string(cut) + "; VACUUM;\"";
    if (system(cmd.c_str()) != 0) state.SkipWithError("the sqlite3 program failed");
    const double anchorS = Seconds(a0);

    FlowStore store;
    store.Open(file);
    store.SetHourlyDays(90);
    store.SetRetentionDays(1);
    const int64_t used = [&] {
      sqlite3* db = nullptr;
      sqlite3_open(file.c_str(), &db);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "SELECT (page_count - freelist_count) * page_size FROM pragma_page_count, "
                             "pragma_freelist_count, pragma_page_size", -1, &st, nullptr);
      sqlite3_step(st);
      const int64_t v = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      sqlite3_close(db);
      return v;
    }();

    store.TakeLongestRetentionHoldMicros();
    Adder rollupAdder(&store, now - 120);
    const auto r0 = std::chrono::steady_clock::now();
    const int hours = store.RollupHours(now, nullptr);
    const double rollupS = Seconds(r0);
    const double rollupMs = rollupAdder.Stop();
    const double rollupHoldMs = store.TakeLongestRetentionHoldMicros() / 1000.0;

    // a ceiling whose nine tenths lie between five and six of the seven days
    store.SetSizeCeilingMb(static_cast<int>(used * 55 / 63 / 1048576));
    Adder ceilingAdder(&store, now - 120);
    const auto c0 = std::chrono::steady_clock::now();
    const int days = store.EnforceSizeCeiling(now, nullptr);
    const double ceilingS = Seconds(c0);
    const double ceilingMs = ceilingAdder.Stop();
    const double ceilingHoldMs = store.TakeLongestRetentionHoldMicros() / 1000.0;

    Adder compactAdder(&store, now - 120);
    const auto k0 = std::chrono::steady_clock::now();
    const int compacted = store.Compact(nullptr);
    const double compactS = Seconds(k0);
    const double compactMs = compactAdder.Stop();
    const double compactHoldMs = store.TakeLongestRetentionHoldMicros() / 1000.0;
    store.Close();

    state.counters["store_mb"] = used / 1048576.0;
    state.counters["rollup_hours"] = hours;
    state.counters["rollup_s"] = rollupS;
    state.counters["rollup_hours_per_s"] = hours / rollupS;
    state.counters["rollup_longest_hold_ms"] = rollupHoldMs;
    state.counters["rollup_longest_add_wait_ms"] = rollupMs;
    state.counters["ceiling_days"] = days;
    state.counters["ceiling_s"] = ceilingS;
    state.counters["ceiling_longest_hold_ms"] = ceilingHoldMs;
    state.counters["ceiling_longest_add_wait_ms"] = ceilingMs;
    state.counters["compacted"] = compacted;
    state.counters["compact_s"] = compactS;
    state.counters["compact_longest_hold_ms"] = compactHoldMs;
    state.counters["compact_longest_add_wait_ms"] = compactMs;
    state.counters["anchor_s"] = anchorS;
    state.counters["ceiling_plus_compact_over_anchor"] = (ceilingS + compactS) / anchorS;
    fprintf(stderr,
            "rollup %d hours in %.2f s (%.1f hours/s; longest hold %.1f ms, longest add wait %.1f ms); ceiling %d "
            "day(s) in %.2f s (longest hold %.1f ms, add wait %.1f ms); compact %d in %.2f s (longest hold %.1f ms, "
            "add wait %.1f ms); anchor %.2f s; ceiling + compact over anchor %.2f\n",
            hours, rollupS, hours / rollupS, rollupHoldMs, rollupMs, days, ceilingS, ceilingHoldMs, ceilingMs,
            compacted, compactS, compactHoldMs, compactMs, anchorS, (ceilingS + compactS) / anchorS);
    state.PauseTiming();
    std::filesystem::remove(file);
    std::filesystem::remove(anchor);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FlowRetentionJob)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_flow_history [benchmark options]\n"
    "The flow store's hourly retention job on a generated week beside the same removal with sqlite3.\n"
    "NV_BENCH_FLOW_CONVS sets the conversations per exporter and minute (default 40).\n";

NV_BENCH_MAIN(kBenchUsage);
