// The worker scheme of the TCP probes (SMB and WinRM): a shared target list
// taken one index at a time, a run deadline checked before each target, a
// per-host time-out, and the results appended under one mutex. Workers are
// joined before the run returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/engine/discovery_method.h"

// Shared by one run and its workers; lives until every worker is joined.
struct disc_worker_ctx_t {
  std::atomic<uint32_t> next{0};
  const std::vector<std::string>* targets = nullptr;
  int64_t deadline_ms = 0;  // MonotonicMs time
  int host_timeout_ms = 0;
  std::mutex results_mutex;
  std::vector<disc_host_t> results;
};

// The run's length and per-host time-out from the method's time-out: the
// time-out, or runDefault when it is 0 or less; the time-out when above 0
// and below hostCap, else hostCap.
struct disc_worker_times_t {
  int run_ms;
  int host_ms;
};
disc_worker_times_t DiscWorkerTimes(int timeoutMs, int runDefault, int hostCap);

// min(targets, cap).
int DiscWorkerCount(size_t targets, int cap);

// Fills ctx's deadline and time-out, runs probe(ctx, target index) on up to
// cap workers until the targets or the deadline run out, joins them and
// appends the results to out. The workers started: a worker the system
// refuses to start is counted and logged, and the run goes on with those
// started (with none, on the calling thread).
int RunDiscWorkers(const std::vector<std::string>& targets, disc_worker_times_t times, int cap,
                   const std::function<void(disc_worker_ctx_t&, const std::string&)>& probe,
                   std::vector<disc_host_t>* out);

// Worker threads refused by the system since the process started.
uint64_t DiscWorkerStartsRefused();

// True once the run deadline has been reached.
bool DiscWorkerPastDeadline(const disc_worker_ctx_t& ctx);
void DiscWorkerAppend(disc_worker_ctx_t& ctx, disc_host_t host);
