// The plan versions of the remote probes: the bumps that raise a probe's
// desired_config_version when something it collects changes, the memory of
// bumps that failed (one per process) and their retry before each plan
// check. The one-probe bump and the read of a probe's desired version are
// members of CProbeRegistry (probe_registry.h). Not the plan itself
// (plan_builder.h) or the session that compares the versions.
#pragma once

#include <cstdint>

class CDBU;

// Raises the plan version of the remote probe that monitors the device and
// of every remote probe that is a vantage of one of its sensors. 0, 1
// refused (no database, did not positive), -1 failed (remembered).
int BumpProbePlanForDevice(CDBU* db, int64_t did);
// The same for the device of one sensor; call while its row still exists.
// 0 also when the sensor is not found; -1 when its device could not be read
// (every probe is re-planned at the next retry).
int BumpProbePlanForSensor(CDBU* db, int64_t dpid);
// Every remote probe re-plans: 0, 1 refused (no database), -1 failed
// (remembered as a re-plan of all).
int BumpProbePlanAll(CDBU* db);
// Remembers a device whose bump failed; did 0 or less means all probes.
void NoteFailedPlanBump(int64_t did);
// Runs the owed bumps: the number still owed afterwards.
int RetryFailedPlanBumps(CDBU* db);
// The bumps owed: remembered devices, plus 1 for a re-plan of all.
int PendingPlanBumps();
// Makes the inventory's stored changes (credentials, monitoring) bump the
// probes concerned: a device's, or all for a global change.
void InstallProbePlanBumps();
