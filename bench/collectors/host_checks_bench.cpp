// The checks on the monitoring host beside the programs that do the same
// job: 10,000 runs of "/bin/echo 42" through the script collector on 1 and
// 16 threads beside xargs -P 1 and -P 16 starting /bin/echo once per line
// of 10,000 lines (runs/s, ratio; goal at least xargs's rate at both), and
// the file collector's "count" over a folder of 200,000 entries, half of
// them *.log, beside find | wc -l (ms, ratio; goal no slower than find).
// bench_host_checks [RUNS [ENTRIES]]; the folder is made under $TMPDIR.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/collect_job.h"
#include "collectors/net/host/host_collectors.h"

namespace {

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs of the script collector on threads; the runs that failed.
int ScriptRuns(int runs, int threads, double* ms) {
  std::atomic<int> next{0}, failed{0};
  const double start = NowMs();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      CollectJob job;
      job.method = "script";
      job.cfg = "command=/bin/echo 42";
      int timeout = 10000;
      std::vector<nv_reading_t> out;
      while (next.fetch_add(1) < runs)
        if (CollectScript(&timeout, job, &out) != 0 || out.size() != 1 || out[0].value != 42) ++failed;
    });
  for (std::thread& t : pool) t.join();
  *ms = NowMs() - start;
  return failed.load();
}

double ShellMs(const std::string& command) {
  const double start = NowMs();
  if (system(command.c_str()) != 0) fprintf(stderr, "failed: %s\n", command.c_str());
  return NowMs() - start;
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_host_checks [RUNS [ENTRIES]]\n"
    "RUNS runs of /bin/echo through the script collector beside xargs (default 10000), and the file\n"
    "collector's count over ENTRIES files beside find | wc -l (default 200000). Its folder is made under $TMPDIR.\n";

int main(int argc, char** argv) {
  if (BenchHelpAsked(argc, argv, kBenchUsage)) return 0;
  const int runs = argc > 1 ? atoi(argv[1]) : 10000;
  const int entries = argc > 2 ? atoi(argv[2]) : 200000;
  const std::string base = BenchScratchFolder("host");
  const std::string lines = base + "/lines";
  ShellMs("seq " + std::to_string(runs) + " > " + lines);

  printf("runs of /bin/echo 42: %d\n", runs);
  for (int threads : {1, 16}) {
    double ours = 0;
    const int failed = ScriptRuns(runs, threads, &ours);
    const double xargs = ShellMs("xargs -P " + std::to_string(threads) + " -n 1 /bin/echo < " + lines + " > /dev/null");
    const double oursRate = runs / (ours / 1000), xargsRate = runs / (xargs / 1000);
    printf("threads %2d: script collector %.0f runs/s (%d failed), xargs -P %d %.0f runs/s, ratio %.2f (goal >= 1)\n",
           threads, oursRate, failed, threads, xargsRate, oursRate / xargsRate);
  }

  const std::string folder = base + "/entries";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < entries; ++i) {
    const std::string name = folder + "/e" + std::to_string(i) + (i % 2 ? ".log" : ".dat");
    const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  ShellMs("ls -f " + folder + " > /dev/null");  // the folder in the cache for both
  CollectJob job;
  job.method = "file";
  job.cfg = "metric=count;pattern=*.log;path=" + folder;
  std::vector<nv_reading_t> out;
  const double start = NowMs();
  const int rc = CollectFile(nullptr, job, &out);
  const double ours = NowMs() - start;
  const double find = ShellMs("find " + folder + " -mindepth 1 -maxdepth 1 -name '*.log' | wc -l > /dev/null");
  printf("count over %d entries: file collector %.1f ms (rc %d, %.0f matched), find | wc -l %.1f ms, ratio %.2f "
         "(goal <= 1)\n",
         entries, ours, rc, out.empty() ? -1.0 : out[0].value, find, ours / find);
  std::filesystem::remove_all(base);
  return 0;
}
