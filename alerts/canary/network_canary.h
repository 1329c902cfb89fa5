// The monitoring host's own network: whether it is down, which sensors can
// still be polled then, and the check that raises and clears the standing
// "monitor.offline" incident and writes the all-clear. Not the freezing of
// sensors itself (the due-sensor pass).
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class ITelemetrySink;

struct CanaryState {
  int32_t verdict = -1;  // -1 not known yet, 0 up, 1 down
  int64_t since = 0;     // start of the current down verdict
  int32_t pending = 0;   // 1 last transition's event, 2 first check's event
  // An all-clear whose write failed, kept with the outage it reports.
  bool clearPending = false;
  int64_t clearRaisedAt = 0;
  int64_t clearRestoredAt = 0;
  std::string clearSeverity;
};

// True when no interface other than loopback is up and running; false when
// the list cannot be read (an unreadable list never freezes polling).
bool HostNetworkDown();
bool IsLocalAddress(const std::string& address);
bool NeedsNoNetwork(const std::string& address, const std::string& method);
// "42 s", "2 m", "1 h 05 m": the duration text of every page.
std::string BlindDurationText(int64_t seconds);
// 1 when it offered an event or wrote the all-clear, 0 otherwise.
int NetworkCanaryCheck(CDBU* db, ITelemetrySink* sink, bool down, CanaryState* state, int64_t now);
