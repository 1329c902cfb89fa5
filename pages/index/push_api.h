// The push readings API "/api/push": a device or script posts values with
// the token of a push sensor, and each reading is filed in the result store
// under probe 0, the sensor's device and type code, stamped with the
// arrival time; the push collector judges the sensor from there. The token
// is the only credential and is never logged or echoed.
#pragma once

#include <cstdint>

class CDBU;
class CWebRequest;
class RemoteResultsStore;

// Answers {"ok":true,"accepted":n}, {"ok":false,"error":"no_reading"} or
// {"ok":false,"error":"unauthorized"} (not a POST, no or an unknown token,
// or no result store), all with status 200.
int PushReadings(CWebRequest* request, CDBU* db, RemoteResultsStore* results, int64_t now);
