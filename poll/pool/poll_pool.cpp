// The worker pool's dispatch, worker loop and late-result bookkeeping. The
// collection of one group (deadlines, stop, batch collectors) lives in
// group_runner.cpp.
#include "poll/pool/poll_pool.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>

#include "platform/host/monotonic_clock.h"
#include "service/crash/crash_guard.h"
#include "service/log/log.h"

namespace {

// The fields of a worker's result that reach the caller or a late task.
void CopyResult(PollResult& from, PollResult* to, bool keepSlower) {
  to->rc = from.rc;
  to->readings = std::move(from.readings);
  to->finished = from.finished;
  to->note = from.note;
  to->elapsed_ms = from.elapsed_ms;
  to->collect_ms = from.collect_ms;
  if (!keepSlower) to->slower_dpid = 0;
}

bool InRange(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

uint8_t Load(const uint8_t& cell) { return __atomic_load_n(&cell, __ATOMIC_ACQUIRE); }
int32_t Load(const int32_t& cell) { return __atomic_load_n(&cell, __ATOMIC_ACQUIRE); }
int64_t Load(const int64_t& cell) { return __atomic_load_n(&cell, __ATOMIC_ACQUIRE); }

int64_t TaskKey(const PollTask& task) { return task.job.schedule_key > 0 ? task.job.schedule_key : task.job.did; }

}  // namespace

CPollPool::~CPollPool() { StopWorkers(); }

void CPollPool::SetSize(int32_t n) {
  if (n < 1) n = kDefaultWorkers;
  if (n > kMaxWorkers) n = kMaxWorkers;
  if (n == Size()) return;
  StopWorkers();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_size = n;
}

int32_t CPollPool::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_size;
}

bool CPollPool::Stopping() const { return __atomic_load_n(&m_stop, __ATOMIC_SEQ_CST) != 0; }

void CPollPool::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    __atomic_exchange_n(&m_stop, 1, __ATOMIC_SEQ_CST);
  }
  m_work.notify_all();
  m_done.notify_all();
}

void CPollPool::StopWorkers() {
  RequestStop();
  for (std::thread& worker : m_workers) {
    if (worker.joinable()) worker.join();
  }
  m_workers.clear();
  __atomic_exchange_n(&m_stop, 0, __ATOMIC_SEQ_CST);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_busy.clear();
  m_batches.clear();
  m_finished.clear();
  m_warned = false;
  m_surplus = 0;
  m_retired.clear();
}

int32_t CPollPool::WorkerCount() const { return static_cast<int32_t>(m_workers.size()); }

CPollPool::BatchRef CPollPool::NextBatchWithWork() const {
  for (const BatchRef& batch : m_batches) {
    if (static_cast<size_t>(Load(batch->next_group)) >= batch->groups.size()) continue;
    if (Load(batch->abandoned) && Stopping()) continue;
    return batch;
  }
  return nullptr;
}

int32_t CPollPool::WedgedCount(int64_t now) const {
  int32_t wedged = 0;
  for (const BatchRef& batch : m_batches) {
    if (!Load(batch->abandoned)) continue;
    const int32_t claimed = std::min<int32_t>(Load(batch->next_group), static_cast<int32_t>(batch->groups.size()));
    for (int32_t g = 0; g < claimed; ++g) {
      if (Load(batch->group_done[g]) & 1) continue;
      const int64_t until = Load(batch->busy_until[g]);
      if (until == 0 || (until > 0 && until + kWedgeGraceMs < now)) ++wedged;
    }
  }
  return wedged;
}

void CPollPool::MoveGroupToFinished(nv_pool_batch_t& batch, size_t group) {
  bool appended = false;
  for (int32_t index : batch.groups[group]) {
    if (!InRange(index, batch.jobs.size()) || !InRange(index, batch.results.size())) continue;
    if (batch.result_taken[index]) continue;
    batch.result_taken[index] = 1;
    PollTask task;
    task.job = batch.jobs[index];
    CopyResult(batch.results[index], &task.result, false);
    m_finished.push_back(std::move(task));
    appended = true;
  }
  if (!appended && batch.group_keys[group] > 0) m_busy.erase(batch.group_keys[group]);
}

void CPollPool::Dispatch(const std::vector<std::vector<int32_t>>& groups, const std::vector<CollectJob>& jobs,
                         std::vector<PollResult>* results, CollectorFn fn, void* fnContext,
                         std::vector<int32_t>* groupElapsed, const std::vector<int64_t>* groupKeys,
                         int32_t waitMs, int32_t* unfinished, BatchCollectorFn batchFn, void* batchContext) {
  std::vector<CollectJob> own(jobs);
  DispatchMoved(groups, &own, results, fn, fnContext, groupElapsed, groupKeys, waitMs, unfinished, batchFn,
                batchContext);
}

void CPollPool::DispatchMoved(const std::vector<std::vector<int32_t>>& groups, std::vector<CollectJob>* jobs,
                              std::vector<PollResult>* results, CollectorFn fn, void* fnContext,
                              std::vector<int32_t>* groupElapsed, const std::vector<int64_t>* groupKeys,
                              int32_t waitMs, int32_t* unfinished, BatchCollectorFn batchFn, void* batchContext,
                              const DispatchWatch* watch) {
  if (unfinished) *unfinished = 0;
  if (!results || !jobs) return;
  if (groupElapsed) groupElapsed->assign(groups.size(), 0);
  if (groups.empty()) return;
  if (Size() <= 1 || (groups.size() == 1 && waitMs <= 0)) {
    RunInline(groups, *jobs, results, fn, fnContext, groupElapsed, batchFn, batchContext);
    return;
  }

  // The caller's lists move into the batch: its workers read the jobs and
  // fill the results in place, and late groups keep both after the wait.
  const size_t given = results->size();
  auto batch = std::make_shared<nv_pool_batch_t>();
  batch->groups = groups;
  batch->jobs = std::move(*jobs);
  jobs->clear();
  const size_t count = batch->jobs.size();
  batch->results = std::move(*results);
  results->clear();
  batch->results.resize(std::max(count, given));
  batch->group_elapsed.assign(groups.size(), 0);
  batch->group_done.assign(groups.size(), 0);
  batch->job_finished.assign(count, 0);
  batch->group_keys.assign(groups.size(), 0);
  if (groupKeys) {
    std::copy_n(groupKeys->begin(), std::min(groupKeys->size(), groups.size()), batch->group_keys.begin());
  }
  batch->fn = fn;
  batch->fn_context = fnContext;
  batch->batch = batchFn;
  batch->batch_context = batchContext;
  batch->remaining = static_cast<int32_t>(groups.size());
  batch->result_taken.assign(count, 0);
  batch->busy_until.assign(groups.size(), -1);
  if (watch) batch->watch = std::make_unique<CBatchWatch>(*watch, &m_mutex, &m_done);
  const auto giveBackAll = [&] {
    *jobs = std::move(batch->jobs);
    *results = std::move(batch->results);
    results->resize(given);
  };

  std::vector<std::thread::id> retired;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    retired.swap(m_retired);
  }
  for (const std::thread::id& id : retired) {
    auto it = std::find_if(m_workers.begin(), m_workers.end(),
                           [&](const std::thread& t) { return t.get_id() == id; });
    if (it == m_workers.end()) continue;
    if (it->joinable()) it->join();
    m_workers.erase(it);
  }

  int32_t wedged = 0;
  int32_t size = 0;
  bool warn = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool backlog = false;
    for (const BatchRef& older : m_batches) {
      if (Load(older->abandoned) && static_cast<size_t>(Load(older->next_group)) < older->groups.size()) backlog = true;
    }
    m_batches.push_back(batch);
    wedged = WedgedCount(static_cast<int64_t>(MonotonicMs()));
    size = m_size;
    if (wedged == 0 && !backlog) {
      m_warned = false;
      m_surplus = std::max<int32_t>(
          0, static_cast<int32_t>(m_workers.size()) - (m_size + static_cast<int32_t>(m_retired.size())));
    } else {
      m_surplus = 0;
    }
    if (wedged >= m_size && !m_warned) {
      m_warned = true;
      warn = true;
    }
  }
  const int32_t target =
      std::min<int32_t>(std::min(size + wedged, kMaxWorkers), static_cast<int32_t>(groups.size()));
  if (warn) {
    LogPrintf("[poll] every collection worker is still busy with an earlier cycle (%d wedged, %d configured): "
              "this cycle collects only what spare capacity allows",
              wedged, size);
  }
  while (static_cast<int32_t>(m_workers.size()) < target) {
    try {
      m_workers.emplace_back(&CPollPool::WorkerLoop, this);
    } catch (const std::exception& e) {
      LogPrintf("[poll] could not start a collection worker: %s", e.what());
      break;
    }
  }
  m_work.notify_all();

  if (m_workers.empty()) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_batches.remove(batch);
    }
    giveBackAll();
    RunInline(groups, *jobs, results, fn, fnContext, groupElapsed, batchFn, batchContext);
    return;
  }

  std::unique_lock<std::mutex> lock(m_mutex);
  auto ready = [&] { return Load(batch->remaining) == 0 || Stopping(); };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
  if (watch && watch->meanwhile) {
    // Between short waits the caller works on what has finished so far.
    const CDispatchView view(batch->job_finished, batch->jobs, batch->results, batch->watch.get());
    while (!ready()) {
      const auto now = std::chrono::steady_clock::now();
      if (waitMs > 0 && now >= limit) break;
      auto until = now + std::chrono::milliseconds(kWatchMs);
      if (waitMs > 0 && limit < until) until = limit;
      if (m_done.wait_until(lock, until, [&] { return ready() || batch->watch->TakePoke(); }) && ready()) break;
      lock.unlock();
      while (watch->meanwhile(watch->context, view) && !ready() &&
             (waitMs <= 0 || std::chrono::steady_clock::now() < limit)) {
      }
      lock.lock();
    }
  } else if (waitMs > 0) {
    m_done.wait_until(lock, limit, ready);
  } else {
    m_done.wait(lock, ready);
  }
  if (batch->watch) {
    // No after_job once the caller stops waiting: what it reaches may end
    // with the wait.
    lock.unlock();
    batch->watch->Close();
    lock.lock();
  }
  int32_t open = 0;
  // A group still open now is left running: its worker hands its results to
  // the late results when it ends.
  std::vector<uint8_t> done(batch->groups.size(), 0);
  for (size_t g = 0; g < batch->groups.size(); ++g) {
    uint8_t state = kGroupOpen;
    if (__atomic_compare_exchange_n(&batch->group_done[g], &state, kGroupLate, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      state = kGroupLate;
    }
    done[g] = state == kGroupDone ? 1 : 0;
    if (done[g] && groupElapsed && g < groupElapsed->size()) (*groupElapsed)[g] = batch->group_elapsed[g];
    for (int32_t index : batch->groups[g])
      if (InRange(index, count) && Load(batch->job_finished[index])) batch->result_taken[index] = 1;
    if (!done[g]) {
      ++open;
      if (batch->group_keys[g] > 0) m_busy.insert(batch->group_keys[g]);
    }
  }
  if (unfinished) *unfinished = open;
  if (open == 0) {
    giveBackAll();
    m_batches.remove(batch);
    return;
  }
  // Groups still running go on reading their jobs and filling their
  // results: those stay in the batch (the caller gets a copy of the job);
  // every other entry moves back.
  std::vector<uint8_t> running(count, 0);
  for (size_t g = 0; g < batch->groups.size(); ++g) {
    if (done[g]) continue;
    for (int32_t index : batch->groups[g])
      if (InRange(index, count)) running[index] = 1;
  }
  jobs->resize(count);
  results->resize(given);
  auto result_finished = [&](size_t i) { return batch->result_taken[i] != 0; };
  for (size_t i = 0; i < count; ++i) {
    if (running[i])
      (*jobs)[i] = batch->jobs[i];
    else
      (*jobs)[i] = std::move(batch->jobs[i]);
  }
  for (size_t i = 0; i < given; ++i)
    if (i >= count || !running[i] || result_finished(i)) (*results)[i] = std::move(batch->results[i]);
  __atomic_store_n(&batch->abandoned, 1, __ATOMIC_RELEASE);
}

void CPollPool::WorkerLoop() {
  CrashGuardThreadEnter();
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    BatchRef batch;
    m_work.wait(lock, [&] {
      if (Stopping() || m_surplus > 0) return true;
      if (m_parts && Load(m_parts->next) < m_parts->parts) return true;
      batch = NextBatchWithWork();
      return batch != nullptr;
    });
    if (m_parts && Load(m_parts->next) < m_parts->parts && !Stopping()) {
      // The call's record lives on its caller's stack: the caller returns
      // only once no worker holds it.
      nv_pool_parts_t* parts = m_parts;
      ++parts->users;
      lock.unlock();
      RunClaimedParts(parts);
      lock.lock();
      if (--parts->users == 0 || Load(parts->left) == 0) m_done.notify_all();
      continue;
    }
    if (!batch) batch = NextBatchWithWork();
    if (!batch) {
      if (Stopping()) break;
      if (m_surplus > 0) {
        --m_surplus;
        m_retired.push_back(std::this_thread::get_id());
        break;
      }
      continue;
    }
    lock.unlock();
    RunClaimedGroups(batch);
    lock.lock();
  }
  lock.unlock();
  OPENSSL_thread_stop();
  CrashGuardThreadExit();
}

void CPollPool::RunClaimedGroups(const BatchRef& batch) {
  const int32_t groups = static_cast<int32_t>(batch->groups.size());
  for (;;) {
    if (Load(batch->abandoned) && Stopping()) return;
    const int32_t group = __atomic_fetch_add(&batch->next_group, 1, __ATOMIC_ACQ_REL);
    if (group >= groups) return;
    int32_t elapsed = 0;
    RunGroup(batch->groups[group], batch->jobs, &batch->results, batch->fn, batch->fn_context, &elapsed,
             &batch->job_finished, &batch->busy_until[group], false, batch->batch, batch->batch_context,
             batch->watch.get());
    batch->group_elapsed[group] = elapsed;
    uint8_t state = kGroupOpen;
    const bool late = !__atomic_compare_exchange_n(&batch->group_done[group], &state, kGroupDone, false,
                                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    const int32_t left = __atomic_sub_fetch(&batch->remaining, 1, __ATOMIC_ACQ_REL);
    if (!late && left > 0) continue;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (late) {
      __atomic_store_n(&batch->group_done[group], kGroupLateDone, __ATOMIC_RELEASE);
      MoveGroupToFinished(*batch, static_cast<size_t>(group));
    }
    if (left == 0) {
      if (Load(batch->abandoned))
        m_batches.remove(batch);
      else
        m_done.notify_all();
    }
  }
}

void CPollPool::RunClaimedParts(nv_pool_parts_t* parts) {
  for (;;) {
    const int32_t part = __atomic_fetch_add(&parts->next, 1, __ATOMIC_ACQ_REL);
    if (part >= parts->parts) return;
    parts->fn(parts->context, part);
    __atomic_sub_fetch(&parts->left, 1, __ATOMIC_ACQ_REL);
  }
}

void CPollPool::RunParts(int32_t parts, PartFn fn, void* context) {
  if (parts <= 0 || !fn) return;
  nv_pool_parts_t run;
  run.fn = fn;
  run.context = context;
  run.parts = parts;
  run.left = parts;
  bool shared = false;
  if (parts > 1 && !m_workers.empty()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_parts) {
      m_parts = &run;
      shared = true;
    }
  }
  if (shared) m_work.notify_all();
  RunClaimedParts(&run);
  if (!shared) return;
  std::unique_lock<std::mutex> lock(m_mutex);
  // Parts claimed by workers are short and never wait on the pool.
  m_done.wait(lock, [&] { return Load(run.left) == 0 && run.users == 0; });
  m_parts = nullptr;
}

void CPollPool::TakeFinished(std::vector<PollTask>* out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (PollTask& task : m_finished) {
    const int64_t key = TaskKey(task);
    if (key > 0) m_busy.erase(key);
    if (out) out->push_back(std::move(task));
  }
  m_finished.clear();
}

int32_t CPollPool::FinishedCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int32_t>(m_finished.size());
}

int32_t CPollPool::TaskCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t n = m_finished.size();
  for (const BatchRef& batch : m_batches) {
    if (!Load(batch->abandoned)) continue;
    for (size_t g = 0; g < batch->groups.size(); ++g) {
      if (Load(batch->group_done[g]) & 1) continue;
      for (int32_t index : batch->groups[g])
        if (InRange(index, batch->result_taken.size()) && !batch->result_taken[index]) ++n;
    }
  }
  return static_cast<int32_t>(n);
}

void CPollPool::SnapshotBusy(std::set<int64_t>* out) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  *out = m_busy;
}

void CPollPool::BusyKeySensors(std::map<int64_t, int64_t>* out) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  out->clear();
  for (const BatchRef& batch : m_batches) {
    if (!Load(batch->abandoned)) continue;
    for (size_t g = 0; g < batch->groups.size(); ++g) {
      const int64_t key = batch->group_keys[g];
      if (key <= 0 || (Load(batch->group_done[g]) & 1) || !m_busy.count(key)) continue;
      for (int32_t index : batch->groups[g]) {
        if (!InRange(index, batch->jobs.size()) || Load(batch->job_finished[index])) continue;
        if (batch->jobs[index].dpid > 0) (*out)[key] = batch->jobs[index].dpid;
        break;
      }
    }
  }
  const std::map<int64_t, int64_t> running = *out;
  std::map<int64_t, int64_t> oldest;  // key -> age of the kept task
  for (const PollTask& task : m_finished) {
    const int64_t key = TaskKey(task);
    if (key <= 0 || !m_busy.count(key) || running.count(key) || task.job.dpid <= 0) continue;
    auto it = oldest.find(key);
    if (it != oldest.end() && task.result.elapsed_ms <= it->second) continue;
    oldest[key] = task.result.elapsed_ms;
    (*out)[key] = task.job.dpid;
  }
}

void CPollPool::PendingSensors(std::set<int64_t>* out) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  out->clear();
  for (const BatchRef& batch : m_batches) {
    if (!Load(batch->abandoned)) continue;
    for (size_t i = 0; i < batch->jobs.size(); ++i) {
      if (!batch->result_taken[i] && batch->jobs[i].dpid > 0) out->insert(batch->jobs[i].dpid);
    }
  }
  for (const PollTask& task : m_finished) {
    if (task.job.dpid > 0) out->insert(task.job.dpid);
  }
}
