// The benchmarks' run in turns: every pair makes one call each way over the
// workers, ours going first in every other pair, and the calls that failed
// are counted whichever way they went.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "bench/common/bench_beside.h"

namespace {

TEST(BenchBeside, EachPairCallsBothWaysInTurnsAndCountsTheFailures) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    std::mutex lock;
    std::vector<char> calls;  // 'o' or 'a', in order on one worker
    std::atomic<int> ours{0}, anchor{0};
    const BesideFigures f = RunChecksBeside(
        workers, 40,
        [&](int w) {
          if (workers == 1) {
            std::lock_guard<std::mutex> g(lock);
            calls.push_back('o');
          }
          EXPECT_LT(w, workers);
          return ++ours % 10 != 0;  // every tenth fails
        },
        [&](int) {
          if (workers == 1) {
            std::lock_guard<std::mutex> g(lock);
            calls.push_back('a');
          }
          ++anchor;
          return true;
        });
    EXPECT_EQ(40, ours.load());
    EXPECT_EQ(40, anchor.load());
    EXPECT_EQ(4, f.failed);
    EXPECT_GT(f.ours_per_s, 0);
    EXPECT_GT(f.anchor_per_s, 0);
    if (workers == 1) {
      ASSERT_EQ(80u, calls.size());
      for (size_t pair = 0; pair < 40; ++pair)
        EXPECT_EQ(pair % 2 == 0 ? 'o' : 'a', calls[2 * pair]) << "pair " << pair;
    }
  }
}

}  // namespace
