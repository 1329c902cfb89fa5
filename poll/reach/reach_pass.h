// The background reach pass: this server's reach check over the devices
// remote probes found, never-tried first, at most a number per pass and
// within a time budget. Run by the poll engine's upkeep loop on its own
// thread after the automatic sweep; no thread of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "poll/reach/reach_check.h"

class CDBU;

struct ReachCandidate {
  int64_t did = 0;
  int64_t last_try_at = 0;  // this server's last try, 0 never
  std::string address;
};

// One device's check as the pass runs it; CheckDeviceReachNow by default.
using ReachCheckFn = int (*)(void* context, CDBU* db, int64_t did, ReachCheckResult* out);

struct ReachPassOptions {
  int32_t devices = 25;       // checked per pass at most
  int64_t budget_ms = 60000;  // the whole pass
  int64_t reserve_ms = 8000;  // left in the budget before another device starts
  const ReachCheckOptions* check = nullptr;  // null: the defaults
  ReachCheckFn check_fn = nullptr;
  void* check_context = nullptr;
  ReachClockFn clock = nullptr;  // null: the monotonic clock
  void* clock_context = nullptr;
  ReachStopFn stop = nullptr;
  void* stop_context = nullptr;
  int32_t log = 1;
};

struct ReachPassTally {
  int32_t candidates = 0;
  int32_t checked = 0;
  int32_t reached = 0;
  int32_t not_reached = 0;
  int32_t stopped = 0;
  int32_t out_of_time = 0;
  int64_t elapsed_ms = 0;
  std::vector<int64_t> devices;  // checked, in check order
};

// Devices found by a remote probe (not groups, not built-in, not retired)
// with an IPv4 address outside the excluded scopes, by this server's last
// try then did: 1 some, 0 none, -1 no db or failed.
int ReadReachCandidates(const std::vector<std::string>& excludedScopes, CDBU* db, std::vector<ReachCandidate>* out);

// The number of devices checked, or -1 when the candidates could not be read.
int RunReachPass(const std::vector<std::string>& excludedScopes, CDBU* db, const ReachPassOptions& options,
                 ReachPassTally* tally);
