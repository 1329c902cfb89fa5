// The hot paths of the service's own collectors: a storage-percentage
// formula per instance, a push body of 100 values, and the result store's
// Put and Latest with 10,000 keys filed (the push API on web threads, the
// collector on poll workers).
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "bench/common/bench_usage.h"
#include "collect/remote/remote_results_store.h"
#include "collectors/net/service/expression.h"
#include "collectors/net/service/push_payload.h"

namespace {

bool Vars(void* user, const std::string& name, double* value) {
  const auto* m = static_cast<const std::map<std::string, double>*>(user);
  auto it = m->find(name);
  if (it == m->end()) return false;
  *value = it->second;
  return true;
}

void BM_StoragePercentFormula(benchmark::State& state) {
  std::map<std::string, double> vars{{"hr_storage_used", 123456789}, {"hr_storage_size", 987654321}};
  const std::string text = "100 * hr_storage_used / hr_storage_size";
  double v = 0;
  std::string error;
  for (auto _ : state) {
    benchmark::DoNotOptimize(EvaluateExpression(text, Vars, &vars, &v, &error));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StoragePercentFormula);

void BM_PushBodyOfHundredValues(benchmark::State& state) {
  std::string body = "[";
  for (int i = 0; i < 100; ++i)
    body += (i ? "," : "") + std::string("{\"value\":") + std::to_string(i * 1.5) + ",\"instance\":\"disk" +
            std::to_string(i) + "\",\"label\":\"Disk " + std::to_string(i) + "\"}";
  body += "]";
  std::vector<nv_reading_t> out;
  for (auto _ : state) benchmark::DoNotOptimize(ParsePushPayload(body, &out));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PushBodyOfHundredValues);

void BM_ResultStorePutAndLatest(benchmark::State& state) {
  RemoteResultsStore store;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  for (int64_t d = 1; d <= 10000; ++d) store.StoreReading(0, d, "push_heartbeat", "", "", now, -1, 1);
  std::vector<nv_reading_t> out;
  int64_t d = 0;
  for (auto _ : state) {
    d = d % 10000 + 1;
    store.StoreReading(0, d, "push_heartbeat", "", "", now, -1, static_cast<double>(d));
    benchmark::DoNotOptimize(store.ReadReadings(0, d, "push_heartbeat", now, &out));
  }
}
BENCHMARK(BM_ResultStorePutAndLatest);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_service_collectors [benchmark options]\n"
    "The hot paths of the service's own collectors: a storage formula, a push body, the result store.\n";

NV_BENCH_MAIN(kBenchUsage);
