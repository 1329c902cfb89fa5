// The job group runner: collects one group of jobs on the calling thread,
// offering it to a batch collector first, with each job's deadline in the
// thread's collection context, stop answered as "not asked", exceptions
// turned into failed results, and each collection timed. Not the hand-out of
// groups to threads (poll_pool.cpp).
#include <chrono>
#include <limits>

#include "collect/collect_context.h"
#include "platform/host/monotonic_clock.h"
#include "poll/pool/poll_pool.h"

namespace {

constexpr const char* kCaughtReason = "The collector failed internally (an exception was caught on the poll worker)";

int64_t Now() { return static_cast<int64_t>(MonotonicMs()); }

bool InRange(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

int64_t BudgetOf(const CollectJob& job) {
  return job.deadline_tick > 0 && job.start_tick > 0 ? job.deadline_tick - job.start_tick : -1;
}

int64_t DeadlineOf(const CollectJob& job, int64_t budget, bool rebase, int64_t now) {
  int64_t deadline = job.deadline_tick;
  if (rebase && budget > 0) deadline = now + budget;
  return deadline > 0 ? deadline : 0;
}

void StampTimes(const CollectJob& job, int64_t callStart, int64_t done, PollResult* result) {
  const int64_t from = job.start_tick > 0 ? job.start_tick : callStart;
  result->elapsed_ms = std::max<int64_t>(0, done - from);
  result->collect_ms = std::max<int64_t>(0, done - callStart);
}

// What BatchItemDone needs to deliver one item into its job's result.
struct nv_batch_delivery_t {
  std::vector<int32_t> job_of_item;
  std::vector<PollBatchItem>* items = nullptr;
  const std::vector<CollectJob>* jobs = nullptr;
  std::vector<PollResult>* results = nullptr;
  std::vector<uint8_t>* finished = nullptr;
  CBatchWatch* after = nullptr;
  int64_t call_start = 0;
};

}  // namespace

int CPollPool::BatchItemDone(void* context, int index) {
  auto* d = static_cast<nv_batch_delivery_t*>(context);
  if (!d || !InRange(index, d->items->size()) || !InRange(index, d->job_of_item.size())) return -1;
  const int32_t job = d->job_of_item[index];
  if (!InRange(job, d->jobs->size()) || !InRange(job, d->results->size())) return -1;
  PollBatchItem& item = (*d->items)[index];
  PollResult& result = (*d->results)[job];
  result.rc = item.result;
  result.readings = std::move(item.readings);
  result.note = std::move(item.note);  // the item is done: its collector reads it no more
  StampTimes((*d->jobs)[job], d->call_start, Now(), &result);
  result.finished = 1;
  if (d->after) d->after->Run(job, (*d->jobs)[job], &result);
  if (d->finished && InRange(job, d->finished->size())) __atomic_store_n(&(*d->finished)[job], 1, __ATOMIC_RELEASE);
  if (d->after) d->after->Finished(job);
  return 0;
}

void CPollPool::StoreCell(int64_t* cell, int64_t value) {
  if (cell) __atomic_store_n(cell, value, __ATOMIC_RELEASE);
}

void CPollPool::RunGroup(const std::vector<int32_t>& group, const std::vector<CollectJob>& jobs,
                         std::vector<PollResult>* results, CollectorFn fn, void* fnContext, int32_t* groupElapsed,
                         std::vector<uint8_t>* finished, int64_t* busyUntil, bool rebase, BatchCollectorFn batch,
                         void* batchContext, CBatchWatch* after) {
  const auto started = std::chrono::steady_clock::now();
  BeginCollectContext(&m_stop, 0, -1);
  std::vector<uint8_t> handled(group.size(), 0);
  auto usable = [&](int32_t index) { return InRange(index, jobs.size()) && InRange(index, results->size()); };

  if (batch && group.size() >= 2) {
    const int64_t now = Now();
    std::vector<PollBatchItem> items;
    nv_batch_delivery_t delivery;
    std::vector<size_t> position_of_item;
    int64_t latest = 0;
    bool unbounded = false;
    for (size_t p = 0; p < group.size(); ++p) {
      const int32_t index = group[p];
      if (!usable(index)) continue;
      PollBatchItem item;
      item.job = &jobs[index];
      item.remaining = BudgetOf(jobs[index]);
      item.deadline = DeadlineOf(jobs[index], item.remaining, rebase, now);
      (*results)[index].readings.clear();
      latest = std::max(latest, item.deadline);
      if (item.deadline == 0) unbounded = true;
      items.push_back(std::move(item));
      delivery.job_of_item.push_back(index);
      position_of_item.push_back(p);
    }
    if (items.size() >= 2) {
      StoreCell(busyUntil, unbounded ? 0 : latest);
      delivery.items = &items;
      delivery.jobs = &jobs;
      delivery.results = results;
      delivery.finished = finished;
      delivery.after = after;
      delivery.call_start = Now();
      bool threw = false;
      try {
        batch(batchContext, &items, &CPollPool::BatchItemDone, &delivery);
      } catch (...) {
        threw = true;
      }
      for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].done) {
          handled[position_of_item[i]] = 1;
          continue;
        }
        if (!threw) continue;
        items[i].result = -1;
        items[i].readings.clear();
        items[i].note = CollectNote();
        items[i].note.code = CollectNote::kFailed;
        items[i].note.reason = kCaughtReason;
        items[i].done = true;
        BatchItemDone(&delivery, static_cast<int>(i));
        handled[position_of_item[i]] = 1;
      }
    }
  }

  int64_t slowest = 0;
  int64_t longest = -1;
  for (size_t p = 0; p < group.size(); ++p) {
    const int32_t index = group[p];
    if (handled[p] || !usable(index)) continue;
    const CollectJob& job = jobs[index];
    PollResult& result = (*results)[index];
    const int64_t budget = BudgetOf(job);
    const int64_t deadline = DeadlineOf(job, budget, rebase, Now());
    SetCollectDeadline(deadline, budget);
    StoreCell(busyUntil, deadline);
    const int64_t callStart = Now();
    result.readings.clear();
    result.note = CollectNote();
    ClearCollectNote();
    const bool stopping = Stopping();
    bool threw = false;
    if (stopping) {
      result.rc = -3;
    } else if (!fn) {
      result.rc = -1;
    } else {
      try {
        result.rc = fn(fnContext, job, &result.readings);
      } catch (...) {
        threw = true;
        result.rc = -1;
        result.readings.clear();
      }
    }
    TakeCollectNote(&result.note);
    if (stopping) {
      result.note.code = CollectNote::kFailed;
      result.note.reason = "Not asked: the service is stopping, so this " + job.method + " sensor was not started";
    } else if (threw) {
      result.note.code = CollectNote::kFailed;
      result.note.reason = kCaughtReason;
    }
    StampTimes(job, callStart, Now(), &result);
    result.slower_dpid = slowest;
    if (result.collect_ms > longest) {
      longest = result.collect_ms;
      slowest = job.dpid;
    }
    result.finished = 1;
    if (after) after->Run(index, job, &result);
    if (finished && InRange(index, finished->size())) __atomic_store_n(&(*finished)[index], 1, __ATOMIC_RELEASE);
    if (after) after->Finished(index);
  }

  EndCollectContext();
  StoreCell(busyUntil, -1);
  if (groupElapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    *groupElapsed = static_cast<int32_t>(std::min<int64_t>(ms.count(), std::numeric_limits<int32_t>::max()));
  }
}

void CPollPool::RunInline(const std::vector<std::vector<int32_t>>& groups, const std::vector<CollectJob>& jobs,
                          std::vector<PollResult>* results, CollectorFn fn, void* fnContext,
                          std::vector<int32_t>* groupElapsed, BatchCollectorFn batch, void* batchContext) {
  for (size_t g = 0; g < groups.size(); ++g) {
    int32_t elapsed = 0;
    RunGroup(groups[g], jobs, results, fn, fnContext, &elapsed, nullptr, nullptr, true, batch, batchContext);
    if (groupElapsed && g < groupElapsed->size()) (*groupElapsed)[g] = elapsed;
  }
}
