// Time-series store benchmarks. PollCycle writes to NV_TSDB_BENCH_DIR when
// set, else to a fresh folder under the system temporary folder (a real disk,
// so the forced writes of the log and the flushes are part of the figure).
// The other two measure decoding and bytes, not disk waits: they build their
// history in /dev/shm where it exists, which keeps the default run short.
//   PollCycle/1000 devices x 50 metrics: one Write per device, then FlushAll.
//   Query30Days: one metric of a device polled every 30 s for 30 days,
//     stored as the poll engine does (FlushAll after every cycle).
//   BytesPerSample: a simulated day at a 30 s interval; counters report the
//     bytes written (blocks and index entries) per stored sample.
#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {
constexpr int64_t kStart = 19000LL * 86400;
constexpr int64_t kInterval = 30;

// A fresh folder removed at the end of the benchmark.
struct BenchFolder
{
    std::string path;
    explicit BenchFolder(bool inMemory)
    {
        const char* env = std::getenv("NV_TSDB_BENCH_DIR");
        std::error_code ec;
        std::string base = env && *env ? env : "";
        if (inMemory && fs::is_directory("/dev/shm", ec))
            base = "/dev/shm";
        path = BenchScratchFolder("tsdb", base);
    }
    ~BenchFolder() { BenchScratchRemove(path); }
};

std::map<std::string, double> Metrics(int count)
{
    std::map<std::string, double> m;
    for (int i = 0; i < count; ++i)
        m["metric_" + std::to_string(i)] = 0;
    return m;
}

// Values as a poller sees them: counters that climb, gauges that wander,
// states that rarely change.
void NextValues(std::map<std::string, double>* m, int64_t cycle, uint32_t device)
{
    int i = 0;
    for (auto& [name, v] : *m) {
        switch (i % 3) {
        case 0: v = double(cycle * (17 + i) + device); break;
        case 1: v = 50 + 10 * std::sin(double(cycle + i + device) / 40.0) ; break;
        default: v = double((cycle / 500 + i) % 2); break;
        }
        ++i;
    }
}

uint64_t StoredBytes(const std::string& folder)
{
    uint64_t bytes = 0;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.ends_with(".idx")) {
            bytes += fs::file_size(item.path());
        } else if (name.ends_with(".dat")) {
            std::FILE* f = std::fopen(item.path().c_str(), "rb");
            uint8_t head[16] = {};
            if (f && std::fread(head, 1, 16, f) == 16) {
                uint64_t off = 0;
                for (int b = 7; b >= 0; --b)
                    off = (off << 8) | head[8 + b];
                bytes += off;  // header and blocks up to the write offset
            }
            if (f)
                std::fclose(f);
        }
    }
    return bytes;
}

void PollCycle(benchmark::State& state)
{
    const uint32_t devices = uint32_t(state.range(0));
    const int metrics = int(state.range(1));
    BenchFolder dir(false);
    CTsdbStoreSet set(dir.path);
    auto values = Metrics(metrics);
    int64_t cycle = 0;
    auto run = [&] {
        const int64_t t = kStart + cycle * kInterval;
        for (uint32_t d = 1; d <= devices; ++d) {
            NextValues(&values, cycle, d);
            set.GetOrOpen(d)->Write(t, values);
        }
        set.FlushAll();
        ++cycle;
    };
    run();  // opens the stores and writes their schemas
    for (auto _ : state)
        run();
    state.counters["samples"] = double(devices) * metrics;
}
BENCHMARK(PollCycle)->Args({1000, 50})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void Query30Days(benchmark::State& state)
{
    BenchFolder dir(true);
    CTsdbStoreSet set(dir.path);
    CTsdbDeviceStore* store = set.GetOrOpen(1);
    auto values = Metrics(10);
    const int64_t cycles = 30 * 86400 / kInterval;
    for (int64_t c = 0; c < cycles; ++c) {
        NextValues(&values, c, 1);
        store->Write(kStart + c * kInterval, values);
        set.FlushAll();
    }
    size_t rows = 0;
    for (auto _ : state) {
        TsdbQueryResult r;
        store->Query(&r, kStart, kStart + cycles * kInterval, {"metric_4"});
        rows = r.timestamps.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(Query30Days)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BytesPerSample(benchmark::State& state)
{
    const uint32_t devices = 10;
    const int metrics = 50;
    const int64_t cycles = 86400 / kInterval;
    double perSample = 0;
    for (auto _ : state) {
        BenchFolder dir(true);
        {
            CTsdbStoreSet set(dir.path);
            auto values = Metrics(metrics);
            for (int64_t c = 0; c < cycles; ++c) {
                for (uint32_t d = 1; d <= devices; ++d) {
                    NextValues(&values, c, d);
                    set.GetOrOpen(d)->Write(kStart + c * kInterval, values);
                }
                set.FlushAll();
            }
        }
        const double samples = double(devices) * metrics * double(cycles);
        perSample = double(StoredBytes(dir.path)) / samples;
    }
    state.counters["bytes_per_sample"] = perSample;
}
BENCHMARK(BytesPerSample)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_tsdb [benchmark options]\n"
    "The time-series store: a poll cycle's writes, a 30-day query and bytes per sample.\n"
    "NV_TSDB_BENCH_DIR names the folder of the poll cycle's writes.\n";

NV_BENCH_MAIN(kBenchUsage);
