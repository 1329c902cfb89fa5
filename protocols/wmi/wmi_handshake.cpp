// The handshake job engine. Lock order: the registry's lock, then a job's;
// references are dropped outside the registry lock, because the last one
// may release a connected object.
#include "protocols/wmi/wmi_handshake.h"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "platform/host/monotonic_clock.h"
#include "platform/wmi/wmi_client.h"
#include "service/crash/crash_guard.h"

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, nv_wmi_hs_job_t*> jobs;
  std::mutex paramsLock;
};

Registry& Reg() {
  static Registry* r = new Registry();  // lives as long as the process
  return *r;
}

std::atomic<int32_t> g_running{0};
std::atomic<int32_t> g_abandoned{0};
std::atomic<uint64_t (*)()> g_clock{nullptr};

void ReleaseAll(const std::vector<nv_wmi_hs_job_t*>& jobs) {
  for (nv_wmi_hs_job_t* job : jobs) WmiHandshakeJobRelease(job);
}

}  // namespace

void WmiHandshakeSweep(uint64_t now, std::vector<nv_wmi_hs_job_t*>* release) {
  Registry& r = Reg();
  const size_t n = r.jobs.size();
  for (auto it = r.jobs.begin(); it != r.jobs.end();) {
    nv_wmi_hs_job_t* job = it->second;
    bool expired;
    {
      std::lock_guard<std::mutex> l(job->lock);
      expired = job->done && (job->taken || now - job->done_ms >= kWmiHandshakeIdleMs);
      if (!expired && n > kWmiHandshakeSweepEntries) expired = job->done;
      if (expired) job->listed = false;
    }
    if (expired) {
      release->push_back(job);
      it = r.jobs.erase(it);
    } else {
      ++it;
    }
  }
}

uint64_t WmiHandshakeNowMs() {
  uint64_t (*now)() = g_clock.load();
  return now ? now() : MonotonicMs();
}

void SetWmiHandshakeClock(uint64_t (*now)()) { g_clock.store(now); }

int32_t WmiHandshakesRunning() { return g_running.load(); }
int32_t WmiHandshakesAbandoned() { return g_abandoned.load(); }

void WmiHandshakeParamsCopy(const WmiHandshakeFns& defaults, WmiHandshakeFns* out) {
  std::lock_guard<std::mutex> l(Reg().paramsLock);
  *out = defaults;
}

void WmiHandshakeJobComplete(nv_wmi_hs_job_t* job, int32_t hr, void* result) {
  {
    std::lock_guard<std::mutex> l(job->lock);
    job->hr = hr;
    job->result = result;
    job->done = true;
    job->done_ms = WmiHandshakeNowMs();
    if (job->abandoned) g_abandoned.fetch_sub(1);
  }
  g_running.fetch_sub(1);
  job->cond.notify_all();
}

void WmiHandshakeJobRelease(nv_wmi_hs_job_t* job) {
  int32_t left;
  {
    std::lock_guard<std::mutex> l(job->lock);
    left = --job->refs;
  }
  if (left != 0) return;
  if (job->done && !job->taken && job->result && job->fns.releaseResult) job->fns.releaseResult(job->result);
  delete job;
}

void WmiHandshakeThreadMain(nv_wmi_hs_job_t* job) {
  CrashGuardThreadEnter();
  if (job->fns.threadStart) job->fns.threadStart();
  void* result = nullptr;
  const int32_t hr = job->fns.connect(&job->texts, &result);
  WmiHandshakeJobComplete(job, hr, result);
  void (*threadEnd)() = job->fns.threadEnd;
  WmiHandshakeJobRelease(job);
  if (threadEnd) threadEnd();
  CrashGuardThreadExit();
}

int StartOrJoinWmiHandshake(WmiHandshakeOutcome* outcome, const std::string& key, const WmiConnectTexts& texts,
                            const WmiHandshakeFns& fns, int64_t deadline, bool (*stopCheck)(), int32_t* hr,
                            void** result) {
  WmiHandshakeOutcome scratch;
  if (!outcome) outcome = &scratch;
  *outcome = WmiHandshakeOutcome{};
  if (hr) *hr = 0;
  if (result) *result = nullptr;
  Registry& r = Reg();
  for (;;) {
    nv_wmi_hs_job_t* job = nullptr;
    bool created = false;
    int decided = -1;
    uint64_t now;
    std::vector<nv_wmi_hs_job_t*> release;
    {
      std::lock_guard<std::mutex> l(r.lock);
      now = WmiHandshakeNowMs();
      WmiHandshakeSweep(now, &release);
      const uint64_t generation = WmiClientGeneration();
      auto it = r.jobs.find(key);
      if (it != r.jobs.end() &&
          (it->second->texts.password != texts.password || it->second->client_generation != generation)) {
        // A job for another password, or of a client since replaced, answers
        // only its own callers: it is unlisted (it finishes, if running, for
        // them) and this one starts.
        nv_wmi_hs_job_t* other = it->second;
        {
          std::lock_guard<std::mutex> jl(other->lock);
          other->listed = false;
        }
        release.push_back(other);
        r.jobs.erase(it);
        it = r.jobs.end();
      }
      if (it != r.jobs.end()) {
        job = it->second;
        std::lock_guard<std::mutex> jl(job->lock);
        ++job->refs;
      } else if (stopCheck && stopCheck()) {
        decided = 1;
      } else if (deadline > 0 && static_cast<int64_t>(now) >= deadline) {
        decided = 2;
      } else if (!fns.connect) {
        if (hr) *hr = WMI_E_FAIL;
        decided = 0;
      } else if (g_running.load() >= kWmiHandshakeCap) {
        decided = 3;
      } else {
        job = new nv_wmi_hs_job_t();
        job->refs = 3;
        job->started_ms = now;
        job->client_generation = generation;
        job->listed = true;
        job->fns = fns;
        job->texts = texts;
        r.jobs[key] = job;
        g_running.fetch_add(1);
        created = true;
      }
    }
    ReleaseAll(release);
    if (decided >= 0) return decided;

    if (created) {
      bool started = false;
      try {
        std::thread(WmiHandshakeThreadMain, job).detach();
        started = true;
      } catch (...) {
      }
      if (!started) {
        // No thread: the connect runs here, unbounded by deadline or stop.
        if (job->fns.threadStart) job->fns.threadStart();
        void* res = nullptr;
        const int32_t h = job->fns.connect(&job->texts, &res);
        if (job->fns.threadEnd) job->fns.threadEnd();
        WmiHandshakeJobComplete(job, h, res);
        WmiHandshakeJobRelease(job);
      }
    }

    std::unique_lock<std::mutex> jl(job->lock);
    while (!job->done) {
      const bool stop = stopCheck && stopCheck();
      const bool late = deadline > 0 && static_cast<int64_t>(now) >= deadline;
      if (stop || late) {
        if (!job->abandoned) {
          job->abandoned = true;
          g_abandoned.fetch_add(1);
        }
        outcome->joined = !created;
        outcome->elapsed_ms = now - job->started_ms;
        jl.unlock();
        WmiHandshakeJobRelease(job);
        return stop ? 1 : 2;
      }
      int64_t wait = kWmiHandshakeSliceMs;
      if (deadline > 0)
        wait = std::max<int64_t>(1, std::min<int64_t>(kWmiHandshakeSliceMs, deadline - static_cast<int64_t>(now)));
      job->cond.wait_for(jl, std::chrono::milliseconds(wait));
      now = WmiHandshakeNowMs();
    }
    outcome->joined = !created;
    outcome->elapsed_ms = job->done_ms - job->started_ms;
    outcome->age_ms = now > job->done_ms ? now - job->done_ms : 0;
    // Taken is tested first: a taken job's result is cleared, and its other
    // waiters start again rather than read that as a failure.
    if (job->taken) {
      jl.unlock();
      WmiHandshakeJobRelease(job);
      continue;
    }
    if (job->hr < 0 || !job->result) {
      if (hr) *hr = job->hr < 0 ? job->hr : WMI_E_FAIL;
      jl.unlock();
      WmiHandshakeJobRelease(job);
      return 0;
    }
    if (hr) *hr = job->hr;
    void* res = job->result;
    job->taken = true;
    job->result = nullptr;
    jl.unlock();
    if (result) {
      *result = res;
    } else if (job->fns.releaseResult) {
      job->fns.releaseResult(res);  // a caller that wants no object
    }
    bool unlisted = false;
    {
      std::lock_guard<std::mutex> l(r.lock);
      auto it = r.jobs.find(key);
      if (it != r.jobs.end() && it->second == job) {
        std::lock_guard<std::mutex> l2(job->lock);
        if (job->listed) {
          job->listed = false;
          r.jobs.erase(it);
          unlisted = true;
        }
      }
    }
    if (unlisted) WmiHandshakeJobRelease(job);
    WmiHandshakeJobRelease(job);
    return 0;
  }
}

bool WmiHandshakeKnown(const std::string& key) {
  Registry& r = Reg();
  std::vector<nv_wmi_hs_job_t*> release;
  bool found;
  {
    std::lock_guard<std::mutex> l(r.lock);
    WmiHandshakeSweep(WmiHandshakeNowMs(), &release);
    found = r.jobs.count(key) > 0;
  }
  ReleaseAll(release);
  return found;
}

namespace {

void Unlist(const std::string& key, bool onlyFinished) {
  Registry& r = Reg();
  nv_wmi_hs_job_t* job = nullptr;
  {
    std::lock_guard<std::mutex> l(r.lock);
    auto it = r.jobs.find(key);
    if (it == r.jobs.end()) return;
    std::lock_guard<std::mutex> jl(it->second->lock);
    if (onlyFinished && !it->second->done) return;
    it->second->listed = false;
    job = it->second;
    r.jobs.erase(it);
  }
  WmiHandshakeJobRelease(job);
}

}  // namespace

void WmiHandshakeForget(const std::string& key) { Unlist(key, false); }
void WmiHandshakeDropFinished(const std::string& key) { Unlist(key, true); }

size_t WmiHandshakeEntries() {
  std::lock_guard<std::mutex> l(Reg().lock);
  return Reg().jobs.size();
}
