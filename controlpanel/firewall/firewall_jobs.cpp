// The firewall job threads and the General Settings follow-up.
#include "controlpanel/firewall/firewall_jobs.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/panel_window.h"
#include "controlpanel/service_control.h"
#include "service/config/config.h"

namespace {

std::atomic<FirewallCheckFunction> g_check{nullptr};
std::atomic<bool> g_threadFails{false};
std::atomic<void (*)()> g_wake{nullptr};

void RunCheck(const FirewallPortEntry* entries, int count, const char* path, FirewallCheckResult* result) {
  FirewallCheckFunction check = g_check.load();
  (check ? check : &CheckFirewallPorts)(entries, count, path, result);
}

void Wake() {
  void (*wake)() = g_wake.load();
  (wake ? wake : &WakePanelLoop)();
}

// A job whose thread could not start: verdict 4 for each listed port.
void FailedStart(FirewallCheckResult* result, int count) {
  ResetFirewallResult(result);
  for (int i = 0; i < count && i < kFirewallMaxPorts; ++i) result->verdict[i] = 4;
  result->error = kFirewallOutOfMemory;
}

// Starts body on a detached thread that holds the job; false when the
// thread cannot be created.
template <typename Job, typename Body>
bool Launch(const std::shared_ptr<Job>& job, Body body) {
  if (g_threadFails.load()) return false;
  try {
    std::thread([job, body]() mutable {
      body(*job);
      Wake();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

int64_t Capped(uint32_t v) { return std::min<int64_t>(v, 1000000); }

bool SameEntry(const FirewallPortEntry& a, const FirewallPortEntry& b) {
  return a.port == b.port && a.protocol == b.protocol && a.role == b.role;
}

}  // namespace

void SetFirewallCheckForTest(FirewallCheckFunction check) { g_check = check; }
void SetFirewallThreadFailureForTest(bool fail) { g_threadFails = fail; }
void SetFirewallWakeForTest(void (*wake)()) { g_wake = wake; }

ListenPortSpec TakeListenSnapshot(const CNVGUI& gui) {
  ListenPortSpec s;
  const CNVConfig* c = gui.Config();
  if (c == nullptr) {
    s.probeMode = 1;
    return s;
  }
  s.httpsOn = c->httpsport != 0;
  s.httpsPort = Capped(c->httpsport);
  s.httpOn = c->httpport != 0;
  s.httpPort = Capped(c->httpport);
  s.probeMode = c->mode == 1;
  s.gatewayPort = Capped(c->probelistenport);
  s.syslogPort = Capped(c->sysloglistenport);
  s.trapPort = Capped(c->traplistenport);
  s.netflowPort = Capped(c->flowlistenport);
  s.sflowPort = Capped(c->sflowlistenport);
  s.qosPort = Capped(c->qos_reflector_port);
  return s;
}

void StartNetCheckJob(nv_netcheck_state_t& step) {
  auto job = std::make_shared<nvgui_netjob_t>();
  job->count = std::clamp(step.count, 0, kFirewallMaxPorts);
  std::copy(step.entries, step.entries + job->count, job->entries);
  ResetFirewallResult(&job->result);
  step.job = job;
  step.jobRunning = true;
  step.resultReady = false;
  const bool started = Launch(job, [](nvgui_netjob_t& j) {
    FirewallPortEntry entries[kFirewallMaxPorts];
    int count;
    {
      std::lock_guard<std::mutex> lock(j.mutex);
      count = j.count;
      std::copy(j.entries, j.entries + count, entries);
    }
    std::string path;
    FindServiceProgramPath(&path);
    FirewallCheckResult result;
    RunCheck(entries, count, path.c_str(), &result);
    const int state = QueryMonitorServiceState();
    std::lock_guard<std::mutex> lock(j.mutex);
    j.result = result;
    j.serviceState = state;
    j.installState = state >= 0 ? 1 : -1;
    j.programPath = path.substr(0, 1023);
    j.done = 1;
  });
  if (!started) {
    std::lock_guard<std::mutex> lock(job->mutex);
    FailedStart(&job->result, job->count);
    job->programPath.clear();
    job->done = 1;
  }
}

bool CollectNetCheckJob(nv_netcheck_state_t& step, FirewallCheckResult* result, int* installState,
                        int* serviceState, std::string* programPath) {
  if (!step.job) return false;
  {
    std::lock_guard<std::mutex> lock(step.job->mutex);
    if (!step.job->done) return false;
    *result = step.job->result;
    *installState = step.job->installState;
    *serviceState = step.job->serviceState;
    *programPath = step.job->programPath;
  }
  step.job.reset();
  step.jobRunning = false;
  step.resultReady = true;
  return true;
}

void StartFirewallJob(nvfw_followup_t& f) {
  auto job = std::make_shared<nvfw_gs_job_t>();
  job->count = std::clamp(f.count, 0, kFirewallMaxPorts);
  std::copy(f.entries, f.entries + job->count, job->entries);
  ResetFirewallResult(&job->result);
  f.job = job;
  f.jobRunning = true;
  f.resultReady = false;
  f.recheck = false;
  const bool started = Launch(job, [](nvfw_gs_job_t& j) {
    FirewallPortEntry entries[kFirewallMaxPorts];
    int count;
    {
      std::lock_guard<std::mutex> lock(j.mutex);
      count = j.count;
      std::copy(j.entries, j.entries + count, entries);
    }
    std::string path;
    FindServiceProgramPath(&path);
    FirewallCheckResult result;
    RunCheck(entries, count, path.c_str(), &result);
    std::lock_guard<std::mutex> lock(j.mutex);
    j.result = result;
    j.programPath = path.substr(0, 1023);
    j.done = 1;
  });
  if (!started) {
    std::lock_guard<std::mutex> lock(job->mutex);
    FailedStart(&job->result, job->count);
    job->programPath.clear();
    job->done = 1;
  }
}

void StartFirewallJob(CNVGUI& gui) { StartFirewallJob(gui.gsFirewall); }
void StartNetCheckJob(CNVGUI& gui) { StartNetCheckJob(gui.netCheck); }

bool PollFirewallJob(nvfw_followup_t& f) {
  if (!f.jobRunning || !f.job) return false;
  {
    std::lock_guard<std::mutex> lock(f.job->mutex);
    if (!f.job->done) return false;
    f.result = f.job->result;
    f.programPath = f.job->programPath;
  }
  f.job.reset();
  f.jobRunning = false;
  f.resultReady = true;
  return true;
}

int PrepareFirewallFollowUp(nvfw_followup_t& f, const ListenPortSpec& now) {
  if (!f.snapshotTaken) return -1;
  f.snapshotTaken = false;
  FirewallPortEntry carried[kFirewallMaxPorts];
  int carriedCount = 0;
  if (f.jobRunning || f.resultReady || f.offerState == 1) {
    carriedCount = f.count;
    std::copy(f.entries, f.entries + carriedCount, carried);
  }
  FirewallPortEntry oldList[kFirewallMaxPorts], newList[kFirewallMaxPorts];
  const int oldCount = BuildFirewallPortList(f.snapshot, oldList);
  const int newCount = BuildFirewallPortList(now, newList);
  FirewallPortEntry follow[kFirewallMaxPorts];
  int n = 0;
  for (int i = 0; i < newCount && n < kFirewallMaxPorts; ++i) {
    const FirewallPortEntry& e = newList[i];
    const bool wasThere = std::any_of(oldList, oldList + oldCount, [&](const auto& o) { return SameEntry(o, e); });
    const bool isCarried =
        std::any_of(carried, carried + carriedCount, [&](const auto& o) { return SameEntry(o, e); });
    if (!wasThere || isCarried) follow[n++] = e;
  }
  f.jobRunning = false;
  f.resultReady = false;
  f.offerState = 0;
  f.recheck = false;
  f.question.clear();
  f.summary.clear();
  f.severity = 0;
  std::copy(follow, follow + n, f.entries);
  f.count = n;
  return n > 0 ? 1 : 0;
}

int FirewallFollowUpStep(nvfw_followup_t& f, bool popupOpen, bool questionIsOpenPopup) {
  PollFirewallJob(f);
  if (f.offerState == 2) {
    if (questionIsOpenPopup) return 0;
    f.offerState = 1;
    f.recheck = true;
  }
  if (popupOpen) {
    if (f.jobRunning || f.resultReady || f.offerState == 1) f.recheck = true;
    return 0;
  }
  if (f.jobRunning) return 0;
  if (!f.resultReady && f.offerState != 1) return 0;
  if (f.recheck) {
    f.recheck = false;
    f.resultReady = false;
    f.offerState = 0;
    f.job.reset();
    StartFirewallJob(f);
    return 2;
  }
  if (f.resultReady) {
    f.resultReady = false;
    if (BuildFirewallOffer(f.entries, f.count, f.result, &f.question) == 0) {
      f.severity = BuildFirewallSummary(f.entries, f.count, f.result, 0, nullptr, nullptr, &f.summary);
      return 0;
    }
  }
  f.offerState = 2;
  return 1;
}

void AnswerFirewallQuestion(nvfw_followup_t& f, bool add) {
  if (add) {
    int results[kFirewallMaxPorts] = {};
    uint32_t errors[kFirewallMaxPorts] = {};
    for (int i = 0; i < f.count; ++i) {
      if (f.result.verdict[i] != 2) continue;
      results[i] = AddFirewallAllowRule(
          f.entries[i], f.programPath.c_str(), &errors[i],
          "Allows inbound connections to the Norvane Monitor service. Added by General Settings in the Norvane "
          "Monitor control panel.");
    }
    f.severity = BuildFirewallSummary(f.entries, f.count, f.result, 1, results, errors, &f.summary);
  } else {
    f.severity = BuildFirewallSummary(f.entries, f.count, f.result, 2, nullptr, nullptr, &f.summary);
  }
  f.offerState = 0;
}
