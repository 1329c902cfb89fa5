// Where a sensor is polled from, as the central side of the remote probes
// sees it: the plan versions a change of a device's sensors raises so that
// the probes concerned fetch new plans, and the reads of a sensor's place
// and of the places it is also monitored from (rows whose primary_dpid names
// it). Until the remote probes are built the plan bumps are stand-ins that
// answer 0 and say once that they are not built; the reads run for real.
// Not here: what a place change does to the sensors (pages/device/).
#pragma once

#include <cstdint>
#include <vector>

class CDBU;

// Raises the plan version of the remote probes that poll the device or one
// of its sensors. 0, 1 bad arguments, -1 failed. A stand-in: 0.
int BumpProbePlanForDevice(CDBU* db, int64_t did);
// The same for the device of one sensor; call while its row still exists.
int BumpProbePlanForSensor(CDBU* db, int64_t dpid);
// Every remote probe re-plans. 0 or -1.
int BumpProbePlanAll(CDBU* db);

// -1 read failure, 0 no such sensor, 1 found (outputs set; the others 0).
int ReadSensorVantageRow(CDBU* db, int64_t dpid, int64_t* primaryDpid, int64_t* vantagePbid);
// The places the sensor is also monitored from, in dpid order. 1, or -1 on a
// read failure; dpid not above 0 gives 1 and an empty list.
int ListAddedVantages(CDBU* db, std::vector<int64_t>* dpids, int64_t dpid);
