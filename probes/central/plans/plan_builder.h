// The plan of one remote probe: the devices it collects from with each
// sensor's spec text and interval, its discovery scopes, flow settings and
// paused flag, stamped with the plan version, as the session pushes it. Not
// the versions that decide when a plan is sent (plan_versions.h) or the
// probe's reading of it.
#pragma once

#include <cstdint>

#include "probes/link/probe_link.pb.h"

class CDBU;

// The most devices, sensor items of one device and scopes a plan holds (its
// counts are 16-bit).
constexpr int64_t kPlanCountMax = 65535;

// Builds pbid's plan into *plan (zeroed first) with a bounded number of
// statements: the devices, all their sensors with their definitions in one
// query, the credentials each device's methods need, the scopes and the
// probe's own row. The number of devices in the plan, or -1 when a read
// failed or the plan would be too large (logged; *plan freed and empty); 1
// without plan or database.
int BuildProbePlan(config_push_t* plan, CDBU* db, int64_t pbid, uint64_t version);
// The same plan built one definition read per sensor and one credential
// set per device: the reference the benchmark and the tests hold the
// joined build to.
int BuildProbePlanPerSensor(config_push_t* plan, CDBU* db, int64_t pbid, uint64_t version);
// Wipes the spec texts (they hold the devices' credentials), frees every
// text and array of the plan and zeroes it.
void FreeProbePlan(config_push_t* plan);
// Logs that pbid's plan was not built because what could not be read, with
// the database's error text; -1.
int PlanNotBuilt(CDBU* db, const char* what, int64_t pbid);

// Tests only: the credential loads of device did fail (0: none).
void SetPlanCredentialFailureForTest(int64_t did);
// Tests only: forgets what was logged once (each test starts afresh).
void ForgetPlanLogMemoryForTest();
