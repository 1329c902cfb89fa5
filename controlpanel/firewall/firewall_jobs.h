// The worker jobs that run the firewall check off the frame loop (the
// Quick Start's network check and the check after a General Settings save)
// and the General Settings follow-up: which ports are checked after a save
// and when the question "Add the rules now?" is put.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "controlpanel/firewall/firewall_checks.h"

class CNVGUI;

// The network check of the Quick Start. Shared by the starter and the
// worker thread; every field below the mutex is guarded by it once the
// thread runs.
struct nvgui_netjob_t {
  std::mutex mutex;
  int done = 0;
  FirewallPortEntry entries[kFirewallMaxPorts];
  int count = 0;
  FirewallCheckResult result{};
  int installState = -1;  // -1 unknown, 0 not installed, 1 installed
  int serviceState = -1;  // 1 stopped ... 4 running, -1 unknown
  std::string programPath;
};

// The check after a General Settings save.
struct nvfw_gs_job_t {
  std::mutex mutex;
  int done = 0;
  FirewallPortEntry entries[kFirewallMaxPorts];
  int count = 0;
  FirewallCheckResult result{};
  std::string programPath;
};

// The network step's check (the Quick Start keeps the rest of the step).
struct nv_netcheck_state_t {
  FirewallPortEntry entries[kFirewallMaxPorts];
  int count = 0;
  std::shared_ptr<nvgui_netjob_t> job;
  bool jobRunning = false;
  bool resultReady = false;
};

// The General Settings firewall follow-up.
struct nvfw_followup_t {
  ListenPortSpec snapshot;
  bool snapshotTaken = false;
  FirewallPortEntry entries[kFirewallMaxPorts];
  int count = 0;
  bool jobRunning = false;
  bool resultReady = false;
  int offerState = 0;  // 0 nothing to offer, 1 an offer is due, 2 the question is on screen
  bool recheck = false;
  std::shared_ptr<nvfw_gs_job_t> job;
  FirewallCheckResult result{};
  std::string programPath;
  std::string question;
  std::string summary;
  int severity = 0;
};

// The listeners of the loaded configuration (none loaded: only the HTTPS
// fallback is left).
ListenPortSpec TakeListenSnapshot(const CNVGUI& gui);

void StartNetCheckJob(nv_netcheck_state_t& step);
void StartNetCheckJob(CNVGUI& gui);
// Takes a finished network check's results once: true when taken.
bool CollectNetCheckJob(nv_netcheck_state_t& step, FirewallCheckResult* result, int* installState,
                        int* serviceState, std::string* programPath);

void StartFirewallJob(nvfw_followup_t& followUp);
void StartFirewallJob(CNVGUI& gui);
// Takes a finished follow-up check's result once (result ready set).
bool PollFirewallJob(nvfw_followup_t& followUp);

// -1 without a snapshot, 1 when ports are to be checked, 0 when none.
int PrepareFirewallFollowUp(nvfw_followup_t& followUp, const ListenPortSpec& now);
// Once per frame: 0 nothing to do, 1 open the question now, 2 a new check
// was started.
int FirewallFollowUpStep(nvfw_followup_t& followUp, bool popupOpen, bool questionIsOpenPopup);
// "Add rules" (add true) or "Not now": the summary, the offer state 0.
void AnswerFirewallQuestion(nvfw_followup_t& followUp, bool add);

// Test seams: the check the workers run, a thread start that fails, and
// the wake-up of the frame loop (null: the real ones).
using FirewallCheckFunction = void (*)(const FirewallPortEntry*, int, const char*, FirewallCheckResult*);
void SetFirewallCheckForTest(FirewallCheckFunction check);
void SetFirewallThreadFailureForTest(bool fail);
void SetFirewallWakeForTest(void (*wake)());
