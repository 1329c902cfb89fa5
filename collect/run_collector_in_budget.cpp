// The budgeted run of a session collector and the shortened-wait map.
#include "collect/run_collector_in_budget.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "collect/collect_context.h"
#include "collect/collect_deadline_scope.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/collect_stop.h"
#include "collect/nv_reading.h"

namespace {

constexpr int32_t kShortenedCapMs = 1500;

using WaitKey = std::pair<int64_t, std::string>;

// Orders keys by device and address; looks up without copying the address.
struct WaitKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    if (a.first != b.first) return a.first < b.first;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};

// (did, address) -> cycle_time of the latest cycle in which a wait to that
// device timed out. Added and raised, never removed.
struct ShortenedWaits {
  std::mutex lock;
  std::map<WaitKey, int64_t, WaitKeyLess> latest;
};

ShortenedWaits& Waits() {
  static ShortenedWaits waits;
  return waits;
}

bool WaitsShortened(const CollectJob& job) {
  if (CollectSerial() == 0) return false;
  if (CollectTimedOutSerial() == CollectSerial()) return true;
  if (job.did <= 0 || job.cycle_time <= 0) return false;
  ShortenedWaits& w = Waits();
  std::lock_guard<std::mutex> g(w.lock);
  auto it = w.latest.find(std::pair<int64_t, std::string_view>(job.did, job.address));
  return it != w.latest.end() && it->second == job.cycle_time;
}

void NoteTimedOut(const CollectJob& job) {
  SetCollectTimedOutSerial(CollectSerial());
  if (job.did <= 0 || job.cycle_time <= 0) return;
  ShortenedWaits& w = Waits();
  std::lock_guard<std::mutex> g(w.lock);
  int64_t& stored = w.latest[WaitKey(job.did, job.address)];
  if (job.cycle_time > stored) stored = job.cycle_time;
}

void PublishFailed(const std::string& reason) { CollectNoteFromText(reason); }

}  // namespace

int RunCollectorInBudget(CollectorFn fn, void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  if (CollectStopRequested()) {
    PublishFailed("Not asked: the service is stopping, so this " + job.method + " sensor was not started");
    return -3;
  }
  int64_t inner = 0;
  int64_t remaining = CollectRemainingMs();
  if (remaining >= 0) {
    int64_t budget = remaining - 500;
    if (budget < 250) {
      char text[400];
      snprintf(text, sizeof text,
               "Not asked: only %lld ms of this sensor's poll interval was left when its turn came (the device's "
               "other sensors or the wait for a free collection worker used the rest) - too little to start "
               "collecting this %s sensor; lengthen the interval or raise pollworkers if this repeats",
               static_cast<long long>(remaining < 0 ? 0 : remaining), job.method.c_str());
      PublishFailed(text);
      return -3;
    }
    inner = CollectNowMs() + budget;
  }
  const bool shortened = WaitsShortened(job);
  int32_t timedOut = 0, cut = 0;
  int rc;
  {
    CollectDeadlineScope scope(shortened ? kShortenedCapMs : 0, inner);
    rc = fn(context, job, readings);
    scope.End(&timedOut, &cut);
  }
  if (CollectStopRequested()) {
    if (readings) readings->clear();
    if (rc == -3) return -3;
    ClearCollectNote();
    if (rc < 0)
      PublishFailed("Not finished: stopped by the service, which is stopping, while this " + job.method +
                    " sensor was waiting for " + job.address);
    else
      PublishFailed("Not kept: stopped by the service, which is stopping, as this " + job.method +
                    " sensor's collection from " + job.address +
                    " ended (a reading whose waits were cut short may be partial, so none is kept)");
    return -3;
  }
  if (timedOut >= 1) NoteTimedOut(job);
  if (cut >= 1) {
    if (readings) readings->clear();
    PublishFailed("Not answered: this sensor's poll interval ran out while this " + job.method +
                  " sensor was still waiting for " + job.address +
                  " to answer; the device did not answer within the interval");
    return -3;
  }
  if (rc < 0 && shortened && timedOut >= 1) {
    CollectNote note;
    TakeCollectNote(&note);
    char s[128];
    snprintf(s, sizeof s, "shortened to %d ms: an earlier connection to this device already timed out this cycle",
             kShortenedCapMs);
    if (!note.reason.empty())
      note.reason += std::string(" (") + s + ")";
    else
      note.reason = "No answer from " + job.address + " (" + s + ")";
    if (note.code == 0) note.code = CollectNote::kFailed;
    note.Publish();
  }
  return rc;
}
