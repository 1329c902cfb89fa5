// What enabling monitoring would bring to a device, listed for the operator
// to tick or untick before anything is written: type defaults (detected, and
// with an explanation undetected), role and hardware sensors a WMI look
// finds, per-instance MS SQL sensors, and the availability sources. Writes
// nothing.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "inventory/provisioning/availability_sources.h"
#include "inventory/provisioning/sensor_candidate.h"

class CDBU;

// Appends the role's candidates: a pid the device has without override
// counts in *already, one not yet listed is listed.
void AddRoleCandidates(CDBU* db, const std::string& role, const std::set<int64_t>& plain, std::set<int64_t>* listed,
                       uint32_t* already, std::vector<SensorCandidate>* list);
// The preview; roles (emptied first) receives the roles found, already (0
// first) how many default and role sensors the device has. 0 or -1 (bad
// arguments, no such device).
int ListEnableCandidates(std::vector<SensorCandidate>* list, CDBU* db, int64_t did, std::set<std::string>* roles,
                         uint32_t* already, ReachTester tester, void* testerContext);
