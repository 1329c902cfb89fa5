// Sensor verdicts turned into incident transitions: raise, revise, clear,
// suppress behind a down upstream device and re-activate after it. Called by
// the due-sensor pass; not the debouncing of the verdicts themselves.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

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
// Refreshes the value and message of the sensor's open incidents, except those
// reporting an error. -1 for an empty message.
int UpdateAlertValue(CDBU* db, const std::string& reading, int64_t dpid, const std::string& message);
