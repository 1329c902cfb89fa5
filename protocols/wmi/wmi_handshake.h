// The WMI connection handshake jobs: every WMI connect runs on a detached
// thread of its own, keyed by a connection key in one process-wide registry,
// so that a second caller for the key joins the running job, a finished job
// answers the next callers for 180000 ms, and at most 64 run at once. A job
// answers only callers with the password it connects with; another password
// unlists it and starts a job of its own, as does a WMI client installed
// since it started (its answer was the earlier client's). The
// engine treats the connected object as opaque; what a connect does is the
// caller's set of functions. Not the thread's connection cache
// (wmi_thread_state.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wmi/wmi_client.h"  // WmiConnectTexts

constexpr int32_t kWmiHandshakeCap = 64;
constexpr uint64_t kWmiHandshakeIdleMs = 180000;
constexpr size_t kWmiHandshakeSweepEntries = 1024;
constexpr int64_t kWmiHandshakeSliceMs = 250;

// The functions of one kind of handshake.
struct WmiHandshakeFns {
  int32_t (*connect)(const WmiConnectTexts* texts, void** result) = nullptr;
  void (*releaseResult)(void* result) = nullptr;  // a connected object no caller took
  void (*threadStart)() = nullptr;                // may be null
  void (*threadEnd)() = nullptr;                  // may be null
};

// One job, shared by its thread, the registry and every waiter.
struct nv_wmi_hs_job_t {
  std::mutex lock;
  std::condition_variable cond;
  int32_t refs = 0;
  bool done = false;
  bool taken = false;
  bool abandoned = false;
  bool listed = false;
  int32_t hr = 0;
  void* result = nullptr;
  uint64_t started_ms = 0;
  uint64_t done_ms = 0;
  uint64_t client_generation = 0;  // WmiClientGeneration() when it started
  WmiHandshakeFns fns;  // written once before the job is shared
  WmiConnectTexts texts;
};

struct WmiHandshakeOutcome {
  bool joined = false;      // waited for a job another caller started
  uint64_t elapsed_ms = 0;  // how long the handshake ran (so far)
  uint64_t age_ms = 0;      // how old a finished result was when received
};

// 0 finished (*hr, and *result owned by the caller on success), 1 stopped,
// 2 deadline reached (absolute handshake-clock ms; 0 or less = none),
// 3 not started because kWmiHandshakeCap jobs run. After 1 or 2 a started
// job goes on and answers the key's next caller.
int StartOrJoinWmiHandshake(WmiHandshakeOutcome* outcome, const std::string& key, const WmiConnectTexts& texts,
                            const WmiHandshakeFns& fns, int64_t deadline, bool (*stopCheck)(), int32_t* hr,
                            void** result);
// The set to use, copied under the settings mutex.
void WmiHandshakeParamsCopy(const WmiHandshakeFns& defaults, WmiHandshakeFns* out);
// Whether the key has an entry, running or finished (after a sweep).
bool WmiHandshakeKnown(const std::string& key);
// Unlists the key's entry whatever its state.
void WmiHandshakeForget(const std::string& key);
// Unlists the key's entry only when its job has finished.
void WmiHandshakeDropFinished(const std::string& key);
int32_t WmiHandshakesRunning();
int32_t WmiHandshakesAbandoned();

// The parts of a job's life, public for the engine's own thread.
void WmiHandshakeThreadMain(nv_wmi_hs_job_t* job);
void WmiHandshakeJobComplete(nv_wmi_hs_job_t* job, int32_t hr, void* result);
void WmiHandshakeJobRelease(nv_wmi_hs_job_t* job);
// With the registry locked: unlists every finished entry that was taken or
// is 180000 ms old (every finished one above 1024 entries) into *release,
// for the caller to release outside the lock.
void WmiHandshakeSweep(uint64_t now, std::vector<nv_wmi_hs_job_t*>* release);

// The engine's clock (MonotonicMs); tests may replace it (null restores).
uint64_t WmiHandshakeNowMs();
void SetWmiHandshakeClock(uint64_t (*now)());
// The registry's entry count (tests and the benchmark).
size_t WmiHandshakeEntries();
