// Sensor verdicts turned into incident transitions: raise, revise, clear,
// suppress behind a down upstream device and re-activate after it. Called by
// the due-sensor pass; not the debouncing of the verdicts themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

// One sensor's verdict change, as ApplySensorVerdict takes it.
struct SensorVerdictChange {
  int64_t did = 0;
  int64_t dpid = 0;
  std::string previous;  // the debounced verdicts before and after
  std::string next;
  std::string reading;  // the poll's value text
  std::string reason;   // a failed collection's reason
  std::string explanation;
  int64_t now = 0;
  int64_t suppressing = 0;  // the upstream device of a "suppressed" verdict
};

// Not empty, not "ok", not "suppressed".
bool IsProblemStatus(const std::string& status);
// 1 raise, 2 clear, 3 revise, 0 nothing.
int StatusTransitionKind(const std::string& previous, const std::string& next);
// "status[: reason][ (value=reading)]".
std::string BuildIncidentMessage(const std::string& status, const std::string& reading, const std::string& reason);

// 0 stored or nothing to do, -1 a statement failed (the caller keeps the old
// verdict and tries again at the next poll).
int ApplySensorVerdict(CDBU* db, const std::string& previous, int64_t did, int64_t dpid, const std::string& status,
                       const std::string& reading, int64_t now, int64_t suppressingDid, const std::string& reason,
                       const std::string& explanation);
// True when ApplySensorVerdicts stores every one of the changes together,
// by statements that lock no row but the sensors' own incidents: each a
// raise or clear (not suppression, not its end, not a revision) of a sensor
// named once.
bool SensorVerdictsGoTogether(const std::vector<const SensorVerdictChange*>& changes);
// The changes of several sensors, each as ApplySensorVerdict stores it, on
// the connection as it stands: inside the caller's transaction, whose commit
// keeps all or none. The raises and clears of distinct sensors go together
// (on a database server in statements of many sensors each); suppression,
// its end and revisions one by one. 0, or -1 when a statement failed (the
// caller rolls its transaction back).
int ApplySensorVerdicts(CDBU* db, const std::vector<const SensorVerdictChange*>& changes);
// Refreshes the value and message of the sensor's open incidents, except those
// reporting an error. -1 for an empty message.
int UpdateAlertValue(CDBU* db, const std::string& reading, int64_t dpid, const std::string& message);
