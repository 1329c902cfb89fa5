// The TCP probes' worker threads.
#include "discovery/methods/disc_workers.h"

#include <atomic>
#include <thread>

#include "platform/host/monotonic_clock.h"
#include "service/crash/crash_guard.h"
#include "service/log/log.h"
#include "service/process/thread_start.h"

namespace {

// Worker threads the system refused to start, since the process started.
std::atomic<uint64_t> g_refused{0};

}  // namespace

disc_worker_times_t DiscWorkerTimes(int timeoutMs, int runDefault, int hostCap) {
  disc_worker_times_t t;
  t.run_ms = timeoutMs > 0 ? timeoutMs : runDefault;
  t.host_ms = timeoutMs > 0 && timeoutMs < hostCap ? timeoutMs : hostCap;
  return t;
}

int DiscWorkerCount(size_t targets, int cap) {
  return targets < static_cast<size_t>(cap) ? static_cast<int>(targets) : cap;
}

bool DiscWorkerPastDeadline(const disc_worker_ctx_t& ctx) {
  return static_cast<int64_t>(MonotonicMs()) >= ctx.deadline_ms;
}

void DiscWorkerAppend(disc_worker_ctx_t& ctx, disc_host_t host) {
  std::lock_guard<std::mutex> lock(ctx.results_mutex);
  ctx.results.push_back(std::move(host));
}

int RunDiscWorkers(const std::vector<std::string>& targets, disc_worker_times_t times, int cap,
                   const std::function<void(disc_worker_ctx_t&, const std::string&)>& probe,
                   std::vector<disc_host_t>* out) {
  disc_worker_ctx_t ctx;
  ctx.targets = &targets;
  ctx.deadline_ms = static_cast<int64_t>(MonotonicMs()) + times.run_ms;
  ctx.host_timeout_ms = times.host_ms;
  const int count = DiscWorkerCount(targets.size(), cap);
  auto work = [&ctx, &probe] {
    for (;;) {
      const uint32_t index = ctx.next.fetch_add(1);
      if (index >= ctx.targets->size() || DiscWorkerPastDeadline(ctx)) break;
      probe(ctx, (*ctx.targets)[index]);
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(count));
  std::string why;
  for (int i = 0; i < count; ++i) {
    std::thread worker;
    if (!TryStartThread(
            &worker,
            [&work] {
              CrashGuardThreadEnter();
              work();
              CrashGuardThreadExit();
            },
            &why)) {
      g_refused.fetch_add(static_cast<uint64_t>(count - i));
      LogPrintf("[probe] discovery: could not start worker %d of %d (%s); running with %d\n", i + 1, count,
                why.c_str(), i);
      break;
    }
    workers.push_back(std::move(worker));
  }
  // With no worker at all the run's own thread works the list, so the
  // targets are still probed, one at a time.
  if (workers.empty() && count > 0) work();
  for (std::thread& w : workers) w.join();
  for (disc_host_t& h : ctx.results) out->push_back(std::move(h));
  return static_cast<int>(workers.size());
}

uint64_t DiscWorkerStartsRefused() { return g_refused.load(); }
