// Two ways of one check in turns over a few workers.
#include "bench/common/bench_beside.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

BesideFigures RunChecksBeside(int workers, int checks, const std::function<bool(int)>& ours,
                              const std::function<bool(int)>& anchor) {
  struct Worker {
    double oursS = 0, anchorS = 0;
    int pairs = 0, failed = 0;
  };
  std::vector<Worker> each(static_cast<size_t>(workers > 0 ? workers : 1));
  std::atomic<int> next{0};
  const auto work = [&](int w) {
    Worker& me = each[static_cast<size_t>(w)];
    for (int pair = next++; pair < checks; pair = next++) {
      for (int k = 0; k < 2; ++k) {
        const bool isOurs = (k == 0) == (pair % 2 == 0);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = isOurs ? ours(w) : anchor(w);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        (isOurs ? me.oursS : me.anchorS) += s;
        if (!ok) ++me.failed;
      }
      ++me.pairs;
    }
  };
  std::vector<std::thread> threads;
  for (size_t w = 1; w < each.size(); ++w) threads.emplace_back(work, static_cast<int>(w));
  work(0);
  for (std::thread& t : threads) t.join();
  BesideFigures f;
  for (const Worker& me : each) {
    if (me.oursS > 0) f.ours_per_s += me.pairs / me.oursS;
    if (me.anchorS > 0) f.anchor_per_s += me.pairs / me.anchorS;
    f.failed += me.failed;
  }
  f.ratio = f.anchor_per_s > 0 ? f.ours_per_s / f.anchor_per_s : 0;
  return f;
}
