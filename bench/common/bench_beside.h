// Ours beside an anchor in one run: two ways of making the same check taken
// in turns on each worker, each call timed on its own, so that both meet the
// peer and the machine in the same state (a row of ours and a row of the
// anchor run one after the other may each meet another load on a shared
// machine). Not the checks themselves.
#pragma once

#include <functional>

// What a run in turns gave: the rate each way would keep alone at this
// worker count (over the workers, the checks each made over the time it
// spent in them), ours over the anchor's, and the calls that failed.
struct BesideFigures {
  double ours_per_s = 0;
  double anchor_per_s = 0;
  double ratio = 0;
  int failed = 0;
};

// checks pairs of calls over workers threads (each is given its worker's
// index): ours and the anchor in turns, each first in every other pair.
BesideFigures RunChecksBeside(int workers, int checks, const std::function<bool(int)>& ours,
                              const std::function<bool(int)>& anchor);
