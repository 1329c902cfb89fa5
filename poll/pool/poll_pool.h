// The collection worker pool: runs one poll cycle's groups of jobs on worker
// threads, waits for them up to a limit, and keeps the results of groups that
// finish after their cycle stopped waiting as late results, with the ordering
// keys and sensors they still hold. Also the group runner that collects one
// group on the calling thread. Not the choice of jobs or keys (the due-sensor
// pass) and not the judging of results.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "collect/batch_collect_entry.h"
#include "collect/collect_job.h"
#include "collect/collector_registry.h"
#include "collect/results/poll_result.h"

// One job as a batch collector sees it.
using PollBatchItem = BatchCollectEntry;

class CBatchWatch;

// The finished jobs of a dispatch still waited for, as its dispatching
// thread may read them during the wait: an entry only once Finished says so.
// Await names the job the caller needs next: its worker wakes the caller as
// soon as it is finished.
class CDispatchView {
 public:
  CDispatchView(const std::vector<uint8_t>& finished, const std::vector<CollectJob>& jobs,
                const std::vector<PollResult>& results, CBatchWatch* watch)
      : finished_(finished), jobs_(jobs), results_(results), watch_(watch) {}
  bool Finished(int32_t index) const {
    return index >= 0 && static_cast<size_t>(index) < finished_.size() &&
           __atomic_load_n(&finished_[static_cast<size_t>(index)], __ATOMIC_ACQUIRE) != 0;
  }
  const CollectJob& Job(int32_t index) const { return jobs_[static_cast<size_t>(index)]; }
  const PollResult& Result(int32_t index) const { return results_[static_cast<size_t>(index)]; }
  void Await(int32_t index) const;

 private:
  const std::vector<uint8_t>& finished_;
  const std::vector<CollectJob>& jobs_;
  const std::vector<PollResult>& results_;
  CBatchWatch* watch_;
};

// What a dispatching caller does while it waits (optional): after_job runs
// on the thread that completed a job, once its result is whole and before the
// job counts as finished, for as long as the wait lasts; meanwhile runs on
// the dispatching thread during the wait whenever it wakes (at least every
// kWatchMs, and when the job it awaits is finished) and answers whether it
// found anything to do (it is then called again at once).
struct DispatchWatch {
  void (*after_job)(void* context, int32_t index, const CollectJob& job, PollResult* result) = nullptr;
  bool (*meanwhile)(void* context, const CDispatchView& view) = nullptr;
  void* context = nullptr;
  // The job whose finish wakes the caller for its first meanwhile call (-1:
  // none; the first call then comes after kWatchMs).
  int32_t first_awaited = -1;
};

// A watched dispatch's side on the workers: the after_job call, closed when
// the wait ends (a call under way then finishes first, and none starts
// afterwards), and the wake of the waiting caller when the job it awaits is
// finished.
class CBatchWatch {
 public:
  CBatchWatch(const DispatchWatch& watch, std::mutex* poolMutex, std::condition_variable* done)
      : fn_(watch.after_job),
        context_(watch.context),
        poolMutex_(poolMutex),
        done_(done),
        awaited_(watch.first_awaited) {}
  void Run(int32_t index, const CollectJob& job, PollResult* result) {
    if (!fn_) return;
    std::shared_lock<std::shared_mutex> hold(gate_);
    if (open_) fn_(context_, index, job, result);
  }
  // After the job's finished flag is set.
  void Finished(int32_t index) {
    if (__atomic_load_n(&awaited_, __ATOMIC_ACQUIRE) != index) return;
    std::lock_guard<std::mutex> lock(*poolMutex_);
    poked_ = true;
    done_->notify_all();
  }
  void Await(int32_t index) { __atomic_store_n(&awaited_, index, __ATOMIC_RELEASE); }
  // Under the pool mutex: whether the awaited job was finished since the last call.
  bool TakePoke() {
    const bool poked = poked_;
    poked_ = false;
    return poked;
  }
  void Close() {
    __atomic_store_n(&awaited_, -1, __ATOMIC_RELEASE);
    std::unique_lock<std::shared_mutex> hold(gate_);
    open_ = false;
  }

 private:
  void (*fn_)(void*, int32_t, const CollectJob&, PollResult*);
  void* context_;
  std::mutex* poolMutex_;
  std::condition_variable* done_;
  std::shared_mutex gate_;
  bool open_ = true;
  int32_t awaited_ = -1;
  bool poked_ = false;  // under the pool mutex
};

inline void CDispatchView::Await(int32_t index) const {
  if (watch_) watch_->Await(index);
}

class CPollPool {
 public:
  static constexpr int32_t kMaxWorkers = 64;
  static constexpr int32_t kDefaultWorkers = 16;
  static constexpr int64_t kWedgeGraceMs = 5000;

  CPollPool() = default;
  ~CPollPool();
  CPollPool(const CPollPool&) = delete;
  CPollPool& operator=(const CPollPool&) = delete;

  // n below 1 becomes 16, above 64 becomes 64; a change stops the workers.
  void SetSize(int32_t n);
  int32_t Size() const;
  // Sets the stop flag and wakes every waiter; does not wait.
  void RequestStop();
  // Stops and joins every worker, then empties the pool (late results are
  // dropped). The pool can be dispatched again afterwards.
  void StopWorkers();

  // Runs one cycle: results (one per job) are filled in place. Returns when
  // every group is done, waitMs passed (0 or less: no limit) or the pool is
  // stopping. groupElapsed, groupKeys, unfinished and batch may be null.
  void Dispatch(const std::vector<std::vector<int32_t>>& groups, const std::vector<CollectJob>& jobs,
                std::vector<PollResult>* results, CollectorFn fn, void* fnContext,
                std::vector<int32_t>* groupElapsed, const std::vector<int64_t>* groupKeys, int32_t waitMs,
                int32_t* unfinished, BatchCollectorFn batch, void* batchContext);
  // Dispatch without copying: the jobs and the results move into the pool
  // for the wait and come back when it ends. A job of a group still running
  // then comes back as a copy (the pool keeps its own for the late result)
  // and its result comes back empty; every other entry comes back as it was
  // given or as collected.
  // watch (may be null) is what the caller does while it waits.
  void DispatchMoved(const std::vector<std::vector<int32_t>>& groups, std::vector<CollectJob>* jobs,
                     std::vector<PollResult>* results, CollectorFn fn, void* fnContext,
                     std::vector<int32_t>* groupElapsed, const std::vector<int64_t>* groupKeys, int32_t waitMs,
                     int32_t* unfinished, BatchCollectorFn batch, void* batchContext,
                     const DispatchWatch* watch = nullptr);
  // The longest a watching dispatcher sleeps between its meanwhile calls.
  static constexpr int32_t kWatchMs = 1;

  // Moves every late result out in arrival order and frees their keys.
  void TakeFinished(std::vector<PollTask>* out);
  int32_t FinishedCount() const;
  // Tasks the pool holds between cycles: late results still running and
  // those finished but not taken yet.
  int32_t TaskCount() const;
  void SnapshotBusy(std::set<int64_t>* out) const;
  // For each busy ordering key the dpid it is still busy with.
  void BusyKeySensors(std::map<int64_t, int64_t>* out) const;
  // dpids collected in an earlier cycle and not handed over yet.
  void PendingSensors(std::set<int64_t>* out) const;
  // Worker threads alive (joined ones excluded).
  int32_t WorkerCount() const;

  // Collects one group on the calling thread. finished, busyUntil,
  // groupElapsed and after may be null; rebase gives every job its full
  // budget from its own start instead of its absolute deadline; after runs
  // for each job before its finished flag is set and is told once it is.
  void RunGroup(const std::vector<int32_t>& group, const std::vector<CollectJob>& jobs,
                std::vector<PollResult>* results, CollectorFn fn, void* fnContext, int32_t* groupElapsed,
                std::vector<uint8_t>* finished, int64_t* busyUntil, bool rebase, BatchCollectorFn batch,
                void* batchContext, CBatchWatch* after = nullptr);
  // Runs every group in order on the calling thread, rebased.
  void RunInline(const std::vector<std::vector<int32_t>>& groups, const std::vector<CollectJob>& jobs,
                 std::vector<PollResult>* results, CollectorFn fn, void* fnContext,
                 std::vector<int32_t>* groupElapsed, BatchCollectorFn batch, void* batchContext);
  // The item-done callback handed to batch collectors.
  static int BatchItemDone(void* context, int index);

  // Runs fn(context, part) for every part in [0, parts) on the idle workers
  // and the calling thread together; returns when every part is done. A
  // worker busy with a late group takes no part, and without workers the
  // calling thread runs them all. fn must not block on the pool.
  using PartFn = void (*)(void* context, int32_t part);
  void RunParts(int32_t parts, PartFn fn, void* context);

 private:
  struct nv_pool_batch_t {
    std::vector<std::vector<int32_t>> groups;
    std::vector<CollectJob> jobs;
    std::vector<PollResult> results;
    std::vector<int32_t> group_elapsed;
    // Per group one of the states below; workers and the dispatcher move it
    // with atomic operations, never under the pool's lock.
    std::vector<uint8_t> group_done;
    // Per job 1 once its result is filled (an atomic store after the result).
    std::vector<uint8_t> job_finished;
    std::vector<int64_t> group_keys;
    CollectorFn fn = nullptr;
    void* fn_context = nullptr;
    BatchCollectorFn batch = nullptr;
    void* batch_context = nullptr;
    int32_t next_group = 0;  // claimed by workers with an atomic add; may pass groups.size()
    int32_t remaining = 0;   // atomic
    int32_t abandoned = 0;   // atomic
    std::vector<uint8_t> result_taken;
    std::vector<int64_t> busy_until;
    std::unique_ptr<CBatchWatch> watch;  // the dispatcher's watch, closed when its wait ends
  };
  using BatchRef = std::shared_ptr<nv_pool_batch_t>;
  // Group states: still to finish; finished in the wait; left running by an
  // ended wait (its results go to the late results); finished after that.
  static constexpr uint8_t kGroupOpen = 0;
  static constexpr uint8_t kGroupDone = 1;
  static constexpr uint8_t kGroupLate = 2;
  static constexpr uint8_t kGroupLateDone = 3;

  struct nv_pool_parts_t {
    PartFn fn = nullptr;
    void* context = nullptr;
    int32_t parts = 0;
    int32_t next = 0;  // claimed with an atomic add; may pass parts
    int32_t left = 0;  // parts not finished yet (atomic)
    int32_t users = 0;  // workers holding this record, under m_mutex
  };

  void WorkerLoop();
  // Claims and runs parts until none is left.
  static void RunClaimedParts(nv_pool_parts_t* parts);
  // Claims the batch's groups one by one (no lock) and runs them until none
  // is left; the lock is taken only for a late group or the batch's last.
  void RunClaimedGroups(const BatchRef& batch);
  bool Stopping() const;
  BatchRef NextBatchWithWork() const;
  int32_t WedgedCount(int64_t now) const;
  void MoveGroupToFinished(nv_pool_batch_t& batch, size_t group);
  static void StoreCell(int64_t* cell, int64_t value);

  std::vector<std::thread> m_workers;
  int32_t m_size = 1;
  volatile uint8_t m_stop = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_done;
  std::list<BatchRef> m_batches;
  nv_pool_parts_t* m_parts = nullptr;  // the RunParts call in progress, under m_mutex
  std::vector<PollTask> m_finished;
  std::set<int64_t> m_busy;
  bool m_warned = false;
  int32_t m_surplus = 0;
  std::vector<std::thread::id> m_retired;
};
