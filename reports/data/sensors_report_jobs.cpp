// Sensors reports made in slices: a small list of reports keyed by what was
// asked, each with its own lock so that one slice runs at a time and other
// askers are told at once that it is being prepared.
#include "reports/data/sensors_report_jobs.h"

#include <list>
#include <memory>
#include <mutex>

#include "platform/host/monotonic_clock.h"

namespace {

constexpr size_t kKept = 8;
constexpr int64_t kKeptMs = 600000;

struct Job {
  const CTsdbStoreSet* stores = nullptr;
  int64_t did = 0, from = 0, to = 0;
  int32_t limit = 0;
  std::mutex lock;  // held by the slice that runs
  bool begun = false, done = false;
  int64_t doneAtMs = 0;
  SensorsReportWork work;
};

struct Jobs {
  std::mutex lock;
  std::list<std::shared_ptr<Job>> list;  // the most recently asked first
};

Jobs& All() {
  static Jobs* jobs = new Jobs();  // outlives every caller
  return *jobs;
}

std::shared_ptr<Job> FindOrAdd(CTsdbStoreSet* stores, int64_t did, int64_t from, int64_t to, int32_t limit) {
  Jobs& jobs = All();
  std::lock_guard<std::mutex> hold(jobs.lock);
  const int64_t now = static_cast<int64_t>(MonotonicMs());
  for (auto it = jobs.list.begin(); it != jobs.list.end();) {
    Job& j = **it;
    const bool stale = j.done && now - j.doneAtMs > kKeptMs;
    if (!stale && j.stores == stores && j.did == did && j.from == from && j.to == to && j.limit == limit) {
      std::shared_ptr<Job> found = *it;
      jobs.list.erase(it);
      jobs.list.push_front(found);
      return found;
    }
    it = stale ? jobs.list.erase(it) : std::next(it);
  }
  auto job = std::make_shared<Job>();
  job->stores = stores;
  job->did = did;
  job->from = from;
  job->to = to;
  job->limit = limit;
  jobs.list.push_front(job);
  while (jobs.list.size() > kKept) jobs.list.pop_back();
  return job;
}

}  // namespace

int SensorsReportInSlices(CDBU* db, CTsdbStoreSet* stores, int64_t did, int64_t from, int64_t to, int32_t limit,
                          int64_t sliceMs, std::vector<SensorRow>* out) {
  if (!db || !stores || !out || to <= from) return -1;
  std::shared_ptr<Job> job = FindOrAdd(stores, did, from, to, limit);
  std::unique_lock<std::mutex> slice(job->lock, std::try_to_lock);
  if (!slice.owns_lock()) return 0;  // another request is reading for it now
  if (!job->done) {
    const int64_t until = static_cast<int64_t>(MonotonicMs()) + (sliceMs > 0 ? sliceMs : 0);
    if (!job->begun) {
      if (SensorsReportBegin(db, stores, did, from, to, limit, &job->work) < 0) return -1;
      job->begun = true;
    }
    if (SensorsReportStep(stores, &job->work, until) == 0) return 0;
    job->done = true;
    job->doneAtMs = static_cast<int64_t>(MonotonicMs());
    job->work.devices.clear();
    job->work.plans.clear();
    job->work.ids.clear();
  }
  *out = job->work.rows;
  return 1;
}

void ForgetSensorsReportJobs() {
  Jobs& jobs = All();
  std::lock_guard<std::mutex> hold(jobs.lock);
  jobs.list.clear();
}
