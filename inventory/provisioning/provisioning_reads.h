// The two reads every provisioning step repeats: a set of sensor-type ids,
// and sensor-type rows (pid, method, interval, code, name) of a catalog
// query. Both through the database's retrying select.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "inventory/provisioning/sensor_candidate.h"

class CDBU;

// The first column of every row; 0 (the set filled) or -1 (the set empty).
int ReadPidSet(CDBU* db, const std::string& sql, std::set<int64_t>* pids);
// Rows of (pid, method code, default interval, code, name); 0 or -1 (rows
// empty).
int ReadSensorTypeRows(CDBU* db, const std::string& sql, std::vector<SensorTypeRow>* rows);
