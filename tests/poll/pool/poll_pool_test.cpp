// The collection worker pool with fake collectors: sizing, the inline path,
// results of groups cut off by the wait limit and their late results, busy
// keys and pending sensors, wedged-worker replacement and surplus, and stop.
#include "poll/pool/poll_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collect/collect_stop.h"
#include "service/log/log.h"

namespace {

// A collector whose jobs with a dpid in `held` wait until Release (or the
// pool's stop flag); every call records its dpid and thread.
struct FakeCollector {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<int64_t> held;
  bool released = false;
  std::atomic<int32_t> running{0};
  std::vector<int64_t> calls;
  std::set<std::thread::id> threads;

  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    cv.notify_all();
  }
  static int Collect(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
    auto* self = static_cast<FakeCollector*>(context);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->calls.push_back(job.dpid);
    self->threads.insert(std::this_thread::get_id());
    if (self->held.count(job.dpid)) {
      ++self->running;
      while (!self->released && !CollectStopRequested()) self->cv.wait_for(lock, std::chrono::milliseconds(5));
      --self->running;
    }
    nv_reading_t reading;
    reading.value = static_cast<double>(job.dpid);
    readings->push_back(reading);
    return 0;
  }
};

CollectJob Job(int64_t dpid, int64_t key, const char* method = "snmp") {
  CollectJob job;
  job.did = 100 + dpid;
  job.dpid = dpid;
  job.schedule_key = key;
  job.method = method;
  return job;
}

// Waits for a condition another thread brings about, with an outer limit
// (60 s) a loaded machine does not reach.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 30000; ++i) {
    if (done()) return true;
    usleep(2000);
  }
  return done();
}

TEST(PollPool, SizeIsBoundedAndDefaultsToSixteen) {
  const struct {
    int32_t asked;
    int32_t size;
  } cases[] = {{0, 16}, {-3, 16}, {1, 1}, {7, 7}, {64, 64}, {65, 64}, {1000, 64}};
  for (const auto& c : cases) {
    CPollPool pool;
    pool.SetSize(c.asked);
    EXPECT_EQ(pool.Size(), c.size) << c.asked;
  }
}

TEST(PollPool, WorkersNeverExceedTheConfiguredSize) {
  CPollPool pool;
  pool.SetSize(3);
  FakeCollector fake;
  std::vector<CollectJob> jobs;
  std::vector<std::vector<int32_t>> groups;
  for (int i = 0; i < 20; ++i) {
    jobs.push_back(Job(i + 1, i + 1));
    groups.push_back({i});
  }
  std::vector<PollResult> results(jobs.size());
  int32_t unfinished = -1;
  pool.Dispatch(groups, jobs, &results, &FakeCollector::Collect, &fake, nullptr, nullptr, 0, &unfinished,
                nullptr, nullptr);
  EXPECT_EQ(unfinished, 0);
  EXPECT_EQ(pool.WorkerCount(), 3);
  EXPECT_LE(fake.threads.size(), 3u);
  EXPECT_FALSE(fake.threads.count(std::this_thread::get_id()));
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(results[i].finished, 1);
    ASSERT_EQ(results[i].readings.size(), 1u);
    EXPECT_EQ(results[i].readings[0].value, static_cast<double>(jobs[i].dpid));
  }
  std::set<int64_t> busy;
  pool.SnapshotBusy(&busy);
  EXPECT_TRUE(busy.empty());
  EXPECT_EQ(pool.FinishedCount(), 0);
}

TEST(PollPool, OneWorkerRunsInlineAndLeavesThePoolStateAlone) {
  CPollPool pool;
  pool.SetSize(1);
  FakeCollector fake;
  std::vector<CollectJob> jobs = {Job(1, 10), Job(2, 10), Job(3, 20)};
  std::vector<PollResult> results(jobs.size());
  std::vector<int32_t> elapsed;
  std::vector<int64_t> keys = {10, 20};
  int32_t unfinished = -1;
  pool.Dispatch({{0, 1}, {2}}, jobs, &results, &FakeCollector::Collect, &fake, &elapsed, &keys, 1, &unfinished,
                nullptr, nullptr);
  EXPECT_EQ(unfinished, 0);
  EXPECT_EQ(elapsed.size(), 2u);
  EXPECT_EQ(fake.calls, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(fake.threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
  EXPECT_EQ(pool.WorkerCount(), 0);
  std::set<int64_t> busy;
  pool.SnapshotBusy(&busy);
  EXPECT_TRUE(busy.empty());
  EXPECT_EQ(pool.FinishedCount(), 0);
}

TEST(PollPool, GroupCutOffByTheWaitLimitComesBackThroughTakeFinished) {
  CPollPool pool;
  pool.SetSize(4);
  FakeCollector fake;
  fake.held = {2};
  std::vector<CollectJob> jobs = {Job(1, 10), Job(2, 10), Job(3, 10), Job(4, 20)};
  std::vector<PollResult> results(jobs.size());
  std::vector<int64_t> keys = {10, 20};
  int32_t unfinished = 0;
  pool.Dispatch({{0, 1, 2}, {3}}, jobs, &results, &FakeCollector::Collect, &fake, nullptr, &keys, 1000,
                &unfinished, nullptr, nullptr);
  EXPECT_EQ(unfinished, 1);
  EXPECT_EQ(results[0].finished, 1);
  EXPECT_EQ(results[3].finished, 1);
  EXPECT_EQ(results[1].finished, 0);
  EXPECT_EQ(results[2].finished, 0);

  std::set<int64_t> busy;
  pool.SnapshotBusy(&busy);
  EXPECT_EQ(busy, (std::set<int64_t>{10}));
  std::map<int64_t, int64_t> busyBy;
  pool.BusyKeySensors(&busyBy);
  EXPECT_EQ(busyBy, (std::map<int64_t, int64_t>{{10, 2}}));
  std::set<int64_t> pending;
  pool.PendingSensors(&pending);
  EXPECT_EQ(pending, (std::set<int64_t>{2, 3}));

  fake.Release();
  ASSERT_TRUE(Eventually([&] { return pool.FinishedCount() == 2; }));
  pool.PendingSensors(&pending);
  EXPECT_EQ(pending, (std::set<int64_t>{2, 3}));
  pool.BusyKeySensors(&busyBy);
  EXPECT_EQ(busyBy.at(10), 2);  // the task that waited longest holds the key

  std::vector<PollTask> late;
  pool.TakeFinished(&late);
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(late[0].job.dpid, 2);
  EXPECT_EQ(late[1].job.dpid, 3);
  EXPECT_EQ(late[0].result.finished, 1);
  ASSERT_EQ(late[0].result.readings.size(), 1u);
  pool.SnapshotBusy(&busy);
  EXPECT_TRUE(busy.empty());
  pool.PendingSensors(&pending);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(pool.FinishedCount(), 0);
}

// Moved in, the jobs come back when the wait ends: all of them when every
// group finished, and a copy of those a group still runs (the pool keeps
// its own for the late result). Entries of jobs outside every group come
// back as they were given.
TEST(PollPool, MovedJobsAndResultsComeBackWhenTheWaitEnds) {
  for (const bool cutOff : {false, true}) {
    CPollPool pool;
    pool.SetSize(4);
    FakeCollector fake;
    if (cutOff) fake.held = {2};
    std::vector<CollectJob> jobs = {Job(1, 10), Job(2, 10), Job(3, 10), Job(4, 20), Job(5, 30)};
    for (CollectJob& job : jobs) {
      job.address = "192.0.2." + std::to_string(job.dpid) + " with a text past the short-string room";
      job.community = "community-" + std::to_string(job.dpid);
    }
    const std::vector<CollectJob> given = jobs;
    std::vector<PollResult> results(jobs.size());
    results[4].rc = 7;  // not dispatched: comes back as it was
    results[4].note.reason = "kept";
    std::vector<int64_t> keys = {10, 20};
    int32_t unfinished = -1;
    pool.DispatchMoved({{0, 1, 2}, {3}}, &jobs, &results, &FakeCollector::Collect, &fake, nullptr, &keys,
                       cutOff ? 1000 : 0, &unfinished, nullptr, nullptr);
    EXPECT_EQ(unfinished, cutOff ? 1 : 0);
    ASSERT_EQ(jobs.size(), given.size());
    ASSERT_EQ(results.size(), given.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(jobs[i].dpid, given[i].dpid);
      EXPECT_EQ(jobs[i].address, given[i].address);
      EXPECT_EQ(jobs[i].community, given[i].community);
    }
    for (size_t i : {0, 3}) EXPECT_EQ(results[i].finished, 1) << i;
    for (size_t i : {1, 2}) EXPECT_EQ(results[i].finished, cutOff ? 0 : 1) << i;
    EXPECT_EQ(results[4].finished, 0);
    EXPECT_EQ(results[4].rc, 7);
    EXPECT_EQ(results[4].note.reason, "kept");
    if (!cutOff) continue;
    fake.Release();
    ASSERT_TRUE(Eventually([&] { return pool.FinishedCount() == 2; }));
    std::vector<PollTask> late;
    pool.TakeFinished(&late);
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].job.dpid, 2);
    EXPECT_EQ(late[0].job.community, "community-2");
    EXPECT_EQ(late[1].job.address, given[2].address);
  }
}

// What a watching dispatcher sees during the wait: each job's after_job
// call runs once its result is whole and before the job counts as finished,
// meanwhile reads the finished jobs and their results, and no after_job runs
// once the wait has ended (a group left running past the limit).
struct Watcher {
  std::mutex mutex;
  std::vector<int64_t> after;     // dpids, in call order
  std::vector<int32_t> flagged;   // after_job calls that found the job already counted finished
  std::set<int64_t> seen;         // dpids meanwhile read as finished, with their reading
  const std::vector<uint8_t>* finished = nullptr;
  static void AfterJob(void* context, int32_t index, const CollectJob& job, PollResult* result) {
    auto* w = static_cast<Watcher*>(context);
    std::lock_guard<std::mutex> lock(w->mutex);
    w->after.push_back(job.dpid);
    if (result->finished != 1 || result->readings.size() != 1) w->flagged.push_back(index);
  }
  static bool Meanwhile(void* context, const CDispatchView& view) {
    auto* w = static_cast<Watcher*>(context);
    bool found = false;
    for (int32_t i = 0; i < 3; ++i) {
      if (!view.Finished(i)) continue;
      std::lock_guard<std::mutex> lock(w->mutex);
      const PollResult& r = view.Result(i);
      if (r.readings.size() == 1 && r.readings[0].value == static_cast<double>(view.Job(i).dpid))
        found |= w->seen.insert(view.Job(i).dpid).second;
    }
    return found;
  }
};

TEST(PollPool, AWatchingDispatcherReadsFinishedJobsAndNoAfterJobRunsPastItsWait) {
  CPollPool pool;
  pool.SetSize(4);
  FakeCollector fake;
  fake.held = {3};
  Watcher w;
  DispatchWatch watch;
  watch.after_job = &Watcher::AfterJob;
  watch.meanwhile = &Watcher::Meanwhile;
  watch.context = &w;
  std::vector<CollectJob> jobs = {Job(1, 10, "http"), Job(2, 20, "http"), Job(3, 30, "http")};
  std::vector<PollResult> results(jobs.size());
  std::vector<int64_t> keys = {10, 20, 30};
  int32_t unfinished = -1;
  // The wait ends only when job 3's group is cut off; by then meanwhile has
  // read the other two.
  pool.DispatchMoved({{0}, {1}, {2}}, &jobs, &results, &FakeCollector::Collect, &fake, nullptr, &keys, 2000,
                     &unfinished, nullptr, nullptr, &watch);
  EXPECT_EQ(unfinished, 1);
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    EXPECT_EQ(w.seen, (std::set<int64_t>{1, 2}));
    std::vector<int64_t> after = w.after;
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(w.flagged.empty());
  }
  fake.Release();
  ASSERT_TRUE(Eventually([&] { return pool.FinishedCount() == 1; }));
  std::lock_guard<std::mutex> lock(w.mutex);
  EXPECT_EQ(w.after.size(), 2u) << "job 3 finished after the wait: no after_job";
}

TEST(PollPool, WedgedWorkersAreReplacedOnceWarnedAndLeaveAfterwards) {
  char logPath[] = "/tmp/nv_pool_logXXXXXX";
  const int fd = mkstemp(logPath);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(LogOpen(logPath, 0, 0), 0);

  CPollPool pool;
  pool.SetSize(2);
  FakeCollector stuck;
  stuck.held = {1, 2};
  std::vector<CollectJob> jobs = {Job(1, 10), Job(2, 20)};  // no deadlines
  std::vector<PollResult> results(jobs.size());
  int32_t unfinished = 0;
  pool.Dispatch({{0}, {1}}, jobs, &results, &FakeCollector::Collect, &stuck, nullptr, nullptr, 20, &unfinished,
                nullptr, nullptr);
  ASSERT_EQ(unfinished, 2);
  ASSERT_TRUE(Eventually([&] { return stuck.running.load() == 2; }));

  FakeCollector quick;
  std::vector<CollectJob> more;
  std::vector<std::vector<int32_t>> groups;
  for (int i = 0; i < 8; ++i) {
    more.push_back(Job(50 + i, 50 + i));
    groups.push_back({i});
  }
  for (int round = 0; round < 2; ++round) {
    std::vector<PollResult> out(more.size());
    pool.Dispatch(groups, more, &out, &FakeCollector::Collect, &quick, nullptr, nullptr, 0, &unfinished, nullptr,
                  nullptr);
    EXPECT_EQ(unfinished, 0);
    EXPECT_EQ(pool.WorkerCount(), 4);
  }

  stuck.Release();
  ASSERT_TRUE(Eventually([&] { return pool.FinishedCount() == 2; }));
  std::vector<PollTask> late;
  pool.TakeFinished(&late);
  ASSERT_TRUE(Eventually([&] {
    std::vector<PollResult> out(more.size());
    pool.Dispatch(groups, more, &out, &FakeCollector::Collect, &quick, nullptr, nullptr, 0, &unfinished, nullptr,
                  nullptr);
    return pool.WorkerCount() == 2;
  }));
  LogClose();

  std::ifstream in(logPath);
  std::stringstream text;
  text << in.rdbuf();
  unlink(logPath);
  const std::string line =
      "[poll] every collection worker is still busy with an earlier cycle (2 wedged, 2 configured): "
      "this cycle collects only what spare capacity allows";
  const std::string log = text.str();
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

TEST(PollPool, StopWorkersWaitsForTheRunningCollectorAndDropsLateResults) {
  CPollPool pool;
  pool.SetSize(2);
  FakeCollector fake;
  fake.held = {1};
  std::vector<CollectJob> jobs = {Job(1, 10), Job(2, 20)};
  std::vector<PollResult> results(jobs.size());
  int32_t unfinished = 0;
  pool.Dispatch({{0}, {1}}, jobs, &results, &FakeCollector::Collect, &fake, nullptr, nullptr, 1000, &unfinished,
                nullptr, nullptr);
  ASSERT_EQ(unfinished, 1);
  pool.StopWorkers();
  EXPECT_EQ(fake.running.load(), 0);
  EXPECT_EQ(pool.WorkerCount(), 0);
  EXPECT_EQ(pool.FinishedCount(), 0);
  std::set<int64_t> busy;
  pool.SnapshotBusy(&busy);
  EXPECT_TRUE(busy.empty());

  // usable again afterwards
  fake.held.clear();
  std::vector<PollResult> again(jobs.size());
  pool.Dispatch({{0}, {1}}, jobs, &again, &FakeCollector::Collect, &fake, nullptr, nullptr, 0, &unfinished,
                nullptr, nullptr);
  EXPECT_EQ(unfinished, 0);
  EXPECT_EQ(again[0].finished, 1);
  EXPECT_EQ(again[1].finished, 1);
}

// Parts run once each, spread over the idle workers and the calling thread;
// a worker held by a late group takes none, and without workers the caller
// runs them all.
struct PartLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int32_t> parts;
  std::set<std::thread::id> threads;
  // When set, the caller's parts wait (at most 60 s) until a worker ran one.
  bool wait_for_workers = false;
  std::thread::id caller = std::this_thread::get_id();
  int32_t by_workers = 0;
  static void Run(void* context, int32_t part) {
    auto* self = static_cast<PartLog*>(context);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->parts.push_back(part);
    self->threads.insert(std::this_thread::get_id());
    if (std::this_thread::get_id() != self->caller) {
      ++self->by_workers;
      self->cv.notify_all();
    } else if (self->wait_for_workers) {
      self->cv.wait_for(lock, std::chrono::seconds(60), [&] { return self->by_workers > 0; });
    }
  }
  std::vector<int32_t> Sorted() {
    std::vector<int32_t> out = parts;
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(PollPool, PartsRunOnceEachOnTheWorkersAndTheCaller) {
  std::vector<int32_t> all(64);
  for (int32_t i = 0; i < 64; ++i) all[i] = i;
  {
    CPollPool pool;
    pool.SetSize(4);
    PartLog log;
    pool.RunParts(64, &PartLog::Run, &log);
    EXPECT_EQ(log.Sorted(), all) << "no worker yet: the caller runs every part";
    EXPECT_EQ(log.threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
  }
  CPollPool pool;
  pool.SetSize(4);
  FakeCollector fake;
  fake.held = {1};
  std::vector<CollectJob> jobs = {Job(1, 10), Job(2, 20), Job(3, 30), Job(4, 40)};
  std::vector<PollResult> results(jobs.size());
  std::vector<int64_t> keys = {10, 20, 30, 40};
  int32_t unfinished = 0;
  pool.Dispatch({{0}, {1}, {2}, {3}}, jobs, &results, &FakeCollector::Collect, &fake, nullptr, &keys, 500,
                &unfinished, nullptr, nullptr);
  ASSERT_EQ(unfinished, 1);
  PartLog log;
  log.wait_for_workers = true;
  pool.RunParts(64, &PartLog::Run, &log);
  EXPECT_EQ(log.Sorted(), all);
  EXPECT_GE(log.by_workers, 1) << "the idle workers took parts";
  EXPECT_LE(log.threads.size(), 4u) << "three idle workers and the caller";
  fake.Release();
  ASSERT_TRUE(Eventually([&] { return pool.FinishedCount() == 1; }));
  PartLog again;
  pool.RunParts(1, &PartLog::Run, &again);
  EXPECT_EQ(again.Sorted(), std::vector<int32_t>{0});
  // Short parts in quick calls: each call's record (on the caller's stack)
  // outlives every worker still looking at it.
  std::atomic<int32_t> done{0};
  const auto count = [](void* context, int32_t) { ++*static_cast<std::atomic<int32_t>*>(context); };
  for (int round = 1; round <= 500; ++round) {
    pool.RunParts(16, count, &done);
    ASSERT_EQ(done.load(), 16 * round);
  }
}

}  // namespace
