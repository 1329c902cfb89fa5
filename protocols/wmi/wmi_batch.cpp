// The batch runs of WMI sensor jobs over one thread.
#include "protocols/wmi/wmi_batch.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/collect_stop.h"
#include "protocols/wmi/wmi_collect_backend.h"
#include "protocols/wmi/wmi_failure_text.h"
#include "protocols/wmi/wmi_run.h"
#include "protocols/wmi/wmi_thread_outcome.h"

namespace {

constexpr int32_t kMinSliceMs = 50;
constexpr int64_t kTakeOverBelowMs = 750;
constexpr int64_t kShortenedWaitMs = 2000;

class CWmiBatch {
 public:
  CWmiBatch(const WmiCollectorContext* context, const std::vector<IWmiCollectBackend*>& backends,
            std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext)
      : context_(context), backends_(backends), entries_(*entries), done_(done), doneContext_(doneContext),
        runs_(entries->size()) {}

  int Run();

 private:
  void WmiBatchCompleteEntry(size_t i);
  void WmiBatchShortenAfterTimeout();

  const WmiCollectorContext* context_;
  const std::vector<IWmiCollectBackend*>& backends_;
  std::vector<BatchCollectEntry>& entries_;
  BatchDoneFn done_;
  void* doneContext_;
  std::vector<WmiRun> runs_;
  WmiConnectionGenerations generations_;
  std::map<std::string, size_t> setupWaits_;
  int reading_ = 0;
  int64_t serial_ = 0;
  bool timedOutAtStart_ = false;
  bool cutMade_ = false;
};

int CWmiBatch::Run() {
  serial_ = static_cast<int64_t>(CollectSerial());
  timedOutAtStart_ = serial_ != 0 && serial_ == WmiTimedOutSerial();
  std::vector<size_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int64_t da = entries_[a].deadline, db = entries_[b].deadline;
    if (da <= 0 || db <= 0) return da > 0 && db <= 0;
    return da < db;
  });
  for (size_t i : order) {
    BatchCollectEntry& entry = entries_[i];
    WmiRun& run = runs_[i];
    run.backend = backends_[i];
    run.context = context_;
    run.job = entry.job;
    entry.readings.clear();
    run.out = &entry.readings;
    run.has_own_deadline = true;
    run.own_deadline = entry.deadline;
    run.own_remaining = entry.remaining;
    run.generations = &generations_;
    run.ApplyDeadline();
    bool localDropped = false;
    std::string ns;
    WmiConnectionParams(*entry.job, context_ ? *context_ : run.defaults, &run.user, &run.password, &localDropped, &ns,
                        &run.cache_key);
    auto waiting = setupWaits_.find(run.cache_key);
    const int64_t left = CollectRemainingMs();
    if (waiting != setupWaits_.end() && !CollectStopRequested() && left >= 0 && left < kTakeOverBelowMs) {
      const WmiRun& first = runs_[waiting->second];
      run.timing.final_hr = first.timing.final_hr;
      run.not_asked = first.not_asked;
      run.text = "Waited for the WMI connection to " + entry.job->address +
                 " that another sensor of this device was setting up, until this sensor's poll window ran out: " +
                 first.text;
      run.result = first.result;
      run.state = WmiRun::kDone;
      WmiBatchCompleteEntry(i);
      continue;
    }
    if (run.Prepare()) {
      ++reading_;
      continue;
    }
    if (run.timing.final_hr == WMIHS_E_NO_ANSWER || run.timing.final_hr == WMIHS_E_NOT_ASKED)
      setupWaits_[run.cache_key] = i;
    WmiBatchCompleteEntry(i);
  }
  while (reading_ > 0) {
    for (size_t i = 0; i < runs_.size(); ++i) {
      WmiRun& run = runs_[i];
      if (run.state != WmiRun::kReading || reading_ == 0) continue;
      const int32_t slice = std::max(run.slice_ms / reading_, kMinSliceMs);
      run.ApplyDeadline();
      run.Step(slice, false);
      if (run.state != WmiRun::kReading) {
        --reading_;
        WmiBatchCompleteEntry(i);
      }
    }
  }
  return static_cast<int>(entries_.size());
}

void CWmiBatch::WmiBatchCompleteEntry(size_t i) {
  WmiRun& run = runs_[i];
  BatchCollectEntry& entry = entries_[i];
  if (run.state != WmiRun::kDone) {
    run.result = run.Finish();
    run.state = WmiRun::kDone;
  }
  entry.result = run.result;
  entry.note = CollectNote();
  if (run.BuildNote(run.result, &entry.note)) entry.note.reason = ClipUtf8Text(entry.note.reason);
  entry.done = true;
  WmiThreadOutcome& outcome = ThreadWmiOutcome();
  outcome.text = run.text;
  outcome.localCredentialsDropped = run.local_creds_dropped;
  outcome.timing = run.timing;
  if (done_) done_(doneContext_, static_cast<int>(i));
  WmiBatchShortenAfterTimeout();
}

void CWmiBatch::WmiBatchShortenAfterTimeout() {
  if (timedOutAtStart_ || cutMade_ || serial_ == 0 || WmiTimedOutSerial() != serial_) return;
  cutMade_ = true;
  for (WmiRun& run : runs_) {
    if (run.state != WmiRun::kReading || run.timing.rows_returned > 0) continue;
    const int64_t cut = run.backend->NowTicks() + kShortenedWaitMs;
    if (cut >= run.deadline_ms) continue;
    run.deadline_ms = cut;
    run.timing.shortened = true;
    run.timing.wait_ms = static_cast<int32_t>(cut - run.start_ms);
  }
}

}  // namespace

int RunWmiBatch(const WmiCollectorContext* context, const std::vector<IWmiCollectBackend*>& backends,
                std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext) {
  if (!entries || entries->empty() || backends.size() != entries->size()) return 0;
  for (size_t i = 0; i < entries->size(); ++i) {
    const CollectJob* job = (*entries)[i].job;
    if (!job || job->method != "wmi" || !backends[i]) return 0;
  }
  CWmiBatch batch(context, backends, entries, done, doneContext);
  return batch.Run();
}
