// The sensors that can tell whether a device is up (ping time and loss, SNMP
// uptime, a TCP connect): offering them, writing the operator's choice, and
// guarding every change of a sensor's availability role. Not the up/down
// rule itself (status/).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "inventory/provisioning/sensor_candidate.h"

class CDBU;

// Tests once whether the device answers a ping: 1 or more yes, 0 no,
// negative not tested.
using ReachTester = int32_t (*)(void* context, int64_t did, int64_t pingPid);

// The sensor type of a fixed catalog code; false when the catalog lacks it.
bool LoadSensorTypeByCode(CDBU* db, const std::string& code, SensorTypeRow* row);
// The offered sources in the order icmp_rtt, icmp_loss, sysuptime, TCP
// connect. skipExisting leaves out pids the device has and fills the
// undetected note. 0 or -1.
int ListAvailabilitySources(std::vector<SensorCandidate>* list, CDBU* db, int64_t did, bool skipExisting,
                            ReachTester tester, void* testerContext);
// Attaches the chosen sources or gives an existing sensor its role; *count
// (0 first) receives how many succeeded. 0 or -1.
int ApplyAvailabilitySources(CDBU* db, const std::set<int64_t>& chosen, int64_t did, uint32_t* count);
// 0 allowed; -1 bad arguments or a failed read; -2 not a role; -3 no such
// sensor; -4 not for this sensor's method.
int ValidateAvailRole(CDBU* db, const char* role, int64_t dpid);
// The validation's code, or 0 / -1 from the write.
int SetSensorAvailRole(CDBU* db, const char* role, int64_t dpid);
