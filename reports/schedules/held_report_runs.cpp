// The process's list of held scheduled-report runs, under one lock.
#include "reports/schedules/held_report_runs.h"

#include <algorithm>
#include <mutex>

namespace {

struct HeldRunList {
  std::mutex lock;
  std::vector<nv_held_report_run_t> runs;
};

HeldRunList& Held() {
  static auto* list = new HeldRunList();
  return *list;
}

bool Same(const nv_held_report_run_t& r, const CDBU* db, int64_t rsid, int64_t to) {
  return r.db == db && r.rsid == rsid && r.to == to;
}

}  // namespace

int64_t HoldReportRun(const CDBU* db, int64_t rsid, int64_t from, int64_t to, int64_t floor, int64_t at) {
  HeldRunList& h = Held();
  std::lock_guard<std::mutex> g(h.lock);
  for (nv_held_report_run_t& r : h.runs) {
    if (!Same(r, db, rsid, to)) continue;
    r.queued = false;
    return r.since;
  }
  if (h.runs.size() >= kHeldReportRunsMax) return 0;
  nv_held_report_run_t r;
  r.db = db;
  r.rsid = rsid;
  r.from = from;
  r.to = to;
  r.floor = floor;
  r.since = at > 0 ? at : 1;
  h.runs.push_back(r);
  return r.since;
}

int64_t ReportRunHeldSince(const CDBU* db, int64_t rsid, int64_t to) {
  HeldRunList& h = Held();
  std::lock_guard<std::mutex> g(h.lock);
  for (const nv_held_report_run_t& r : h.runs)
    if (Same(r, db, rsid, to)) return r.since;
  return 0;
}

void ForgetHeldReportRun(const CDBU* db, int64_t rsid, int64_t to) {
  HeldRunList& h = Held();
  std::lock_guard<std::mutex> g(h.lock);
  h.runs.erase(std::remove_if(h.runs.begin(), h.runs.end(),
                              [&](const nv_held_report_run_t& r) { return Same(r, db, rsid, to); }),
               h.runs.end());
}

std::vector<nv_held_report_run_t> TakeHeldReportRuns(const CDBU* db) {
  HeldRunList& h = Held();
  std::lock_guard<std::mutex> g(h.lock);
  std::vector<nv_held_report_run_t> out;
  for (nv_held_report_run_t& r : h.runs) {
    if (r.db != db || r.queued) continue;
    r.queued = true;
    out.push_back(r);
  }
  return out;
}

size_t HeldReportRunCount(const CDBU* db) {
  HeldRunList& h = Held();
  std::lock_guard<std::mutex> g(h.lock);
  return static_cast<size_t>(
      std::count_if(h.runs.begin(), h.runs.end(), [&](const nv_held_report_run_t& r) { return r.db == db; }));
}

void ForgetHeldReportRunsForTest() {
  HeldRunList& h = Held();
  std::lock_guard<std::mutex> g(h.lock);
  h.runs.clear();
}
