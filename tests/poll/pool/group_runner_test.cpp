// The job group runner on the calling thread: batch collectors that finish
// part of a group or throw, collectors that throw, the stop answer naming
// each method, deadlines handed to the thread's collection, ages and the
// slowest job before each one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "collect/collect_context.h"
#include "platform/host/monotonic_clock.h"
#include "poll/pool/poll_pool.h"

namespace {

struct Recorder {
  std::vector<int64_t> calls;
  std::vector<int64_t> remaining_at_start;
  int32_t batch_calls = 0;
  int32_t batch_complete = 0;  // how many items the batch collector completes
  bool batch_throws = false;
  std::vector<int64_t> sleep_ms;  // per dpid (index = dpid)
};

int Collect(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  auto* r = static_cast<Recorder*>(context);
  r->calls.push_back(job.dpid);
  r->remaining_at_start.push_back(CollectRemainingAtStart());
  if (job.method == "boom") throw std::runtime_error("collector fault");
  if (static_cast<size_t>(job.dpid) < r->sleep_ms.size()) usleep(static_cast<useconds_t>(r->sleep_ms[job.dpid] * 1000));
  nv_reading_t reading;
  reading.value = 1;
  readings->push_back(reading);
  CollectNote note;
  note.reason = "one by one";
  note.Publish();
  return 0;
}

int Batch(void* context, std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext) {
  auto* r = static_cast<Recorder*>(context);
  ++r->batch_calls;
  for (int i = 0; i < r->batch_complete && i < static_cast<int>(entries->size()); ++i) {
    BatchCollectEntry& e = (*entries)[i];
    e.result = 0;
    e.readings.push_back(nv_reading_t{"", "", 2});
    e.note.reason = "batched";
    e.done = true;
    done(doneContext, i);
  }
  if (r->batch_throws) throw std::runtime_error("batch fault");
  return 1;
}

CollectJob Job(int64_t dpid, const char* method = "snmp") {
  CollectJob job;
  job.did = 7;
  job.dpid = dpid;
  job.method = method;
  return job;
}

TEST(GroupRunner, BatchCollectorOutcomes) {
  const struct {
    const char* name;
    size_t jobs;
    int32_t complete;
    bool throws;
    int32_t batch_calls;
    std::vector<int64_t> one_by_one;
    std::vector<std::string> reasons;
    std::vector<int32_t> rcs;
  } cases[] = {
      {"single job is never batched", 1, 1, false, 0, {1}, {"one by one"}, {0}},
      {"all batched", 3, 3, false, 1, {}, {"batched", "batched", "batched"}, {0, 0, 0}},
      {"partial batch: the rest one by one in order", 3, 1, false, 1, {2, 3},
       {"batched", "one by one", "one by one"}, {0, 0, 0}},
      {"batch throws after one: the rest fail, none one by one", 3, 1, true, 1, {},
       {"batched", "The collector failed internally (an exception was caught on the poll worker)",
        "The collector failed internally (an exception was caught on the poll worker)"},
       {0, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.batch_complete = c.complete;
    r.batch_throws = c.throws;
    std::vector<CollectJob> jobs;
    std::vector<int32_t> group;
    for (size_t i = 0; i < c.jobs; ++i) {
      jobs.push_back(Job(static_cast<int64_t>(i + 1)));
      group.push_back(static_cast<int32_t>(i));
    }
    std::vector<PollResult> results(jobs.size());
    std::vector<uint8_t> finished(jobs.size(), 0);
    int64_t busyUntil = 5;
    int32_t elapsed = -1;
    CPollPool pool;
    pool.RunGroup(group, jobs, &results, &Collect, &r, &elapsed, &finished, &busyUntil, false, &Batch, &r);
    EXPECT_EQ(r.batch_calls, c.batch_calls);
    EXPECT_EQ(r.calls, c.one_by_one);
    EXPECT_EQ(busyUntil, -1);
    EXPECT_GE(elapsed, 0);
    for (size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(results[i].finished, 1) << i;
      EXPECT_EQ(finished[i], 1) << i;
      EXPECT_EQ(results[i].note.reason, c.reasons[i]) << i;
      EXPECT_EQ(results[i].rc, c.rcs[i]) << i;
      EXPECT_GE(results[i].elapsed_ms, 0);
      EXPECT_GE(results[i].collect_ms, 0);
    }
  }
}

TEST(GroupRunner, ThrowingCollectorBecomesAFailedResult) {
  Recorder r;
  std::vector<CollectJob> jobs = {Job(1, "boom"), Job(2)};
  std::vector<PollResult> results(jobs.size());
  CPollPool pool;
  pool.RunGroup({0, 1}, jobs, &results, &Collect, &r, nullptr, nullptr, nullptr, false, nullptr, nullptr);
  EXPECT_EQ(results[0].rc, -1);
  EXPECT_TRUE(results[0].readings.empty());
  EXPECT_EQ(results[0].note.code, CollectNote::kFailed);
  EXPECT_EQ(results[0].note.reason, "The collector failed internally (an exception was caught on the poll worker)");
  EXPECT_EQ(results[1].rc, 0);
  EXPECT_EQ(results[1].note.code, 0);
}

TEST(GroupRunner, StoppingPoolAnswersNotAskedNamingEachMethod) {
  Recorder r;
  std::vector<CollectJob> jobs = {Job(1, "snmp"), Job(2, "http"), Job(3, "wmi")};
  std::vector<PollResult> results(jobs.size());
  CPollPool pool;
  pool.RequestStop();
  pool.RunGroup({0, 1, 2}, jobs, &results, &Collect, &r, nullptr, nullptr, nullptr, false, nullptr, nullptr);
  EXPECT_TRUE(r.calls.empty());
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(results[i].rc, -3);
    EXPECT_EQ(results[i].note.code, CollectNote::kFailed);
    EXPECT_EQ(results[i].note.reason,
              "Not asked: the service is stopping, so this " + jobs[i].method + " sensor was not started");
    EXPECT_EQ(results[i].finished, 1);
  }
}

TEST(GroupRunner, DeadlinesAreAbsoluteOnWorkersAndRebasedInline) {
  const int64_t now = static_cast<int64_t>(MonotonicMs());
  std::vector<CollectJob> jobs = {Job(1), Job(2)};
  for (CollectJob& job : jobs) {
    job.start_tick = now - 1000;
    job.deadline_tick = now + 60000;  // a 61 s budget
  }
  Recorder absolute;
  std::vector<PollResult> results(jobs.size());
  CPollPool pool;
  pool.RunGroup({0, 1}, jobs, &results, &Collect, &absolute, nullptr, nullptr, nullptr, false, nullptr, nullptr);
  ASSERT_EQ(absolute.remaining_at_start.size(), 2u);
  for (int64_t left : absolute.remaining_at_start) EXPECT_EQ(left, 61000);  // the budget as handed over
  EXPECT_GE(results[0].elapsed_ms, 1000);  // age counts from the job's start tick

  Recorder rebased;
  std::vector<PollResult> inlineResults(jobs.size());
  std::vector<int32_t> elapsed(1, -1);
  pool.RunInline({{0, 1}}, jobs, &inlineResults, &Collect, &rebased, &elapsed, nullptr, nullptr);
  EXPECT_EQ(rebased.calls, (std::vector<int64_t>{1, 2}));
  EXPECT_GE(elapsed[0], 0);
}

TEST(GroupRunner, JobWithoutStartTickIsAgedFromItsOwnCollection) {
  Recorder r;
  std::vector<CollectJob> jobs = {Job(1)};
  std::vector<PollResult> results(1);
  CPollPool pool;
  pool.RunGroup({0}, jobs, &results, &Collect, &r, nullptr, nullptr, nullptr, false, nullptr, nullptr);
  EXPECT_EQ(results[0].elapsed_ms, results[0].collect_ms);
  EXPECT_LT(results[0].elapsed_ms, 1000);
}

TEST(GroupRunner, SlowestEarlierJobIsNamed) {
  Recorder r;
  r.sleep_ms = {0, 400, 5, 0};  // far apart, whatever a loaded machine adds
  std::vector<CollectJob> jobs = {Job(1), Job(2), Job(3)};
  std::vector<PollResult> results(jobs.size());
  CPollPool pool;
  pool.RunGroup({0, 1, 2}, jobs, &results, &Collect, &r, nullptr, nullptr, nullptr, false, nullptr, nullptr);
  EXPECT_EQ(results[0].slower_dpid, 0);
  EXPECT_EQ(results[1].slower_dpid, 1);
  EXPECT_EQ(results[2].slower_dpid, 1);
}

TEST(GroupRunner, OutOfRangeIndicesAreSkipped) {
  Recorder r;
  std::vector<CollectJob> jobs = {Job(1), Job(2)};
  std::vector<PollResult> results(jobs.size());
  CPollPool pool;
  pool.RunGroup({-1, 0, 5, 1}, jobs, &results, &Collect, &r, nullptr, nullptr, nullptr, false, &Batch, &r);
  EXPECT_EQ(r.calls, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(r.batch_calls, 1);
}

}  // namespace
