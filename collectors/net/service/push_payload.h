// The collector side of push sensors: reading the values an outside program
// posts (a JSON object, a list of objects, or settings text) and finding the
// one enabled push sensor that owns a token. The push API's route and the
// "push" collector use them; neither parser touches shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/nv_reading.h"

class CDBU;

// The shortest token a push sensor may own: a shorter one never matches.
constexpr size_t kPushTokenMinLength = 16;

// Empties out and appends every value read from the body; true when out
// holds at least one reading. Unreadable objects or entries are skipped.
bool ParsePushPayload(const std::string& body, std::vector<nv_reading_t>* out);
// One JSON object; true when it holds a usable numeric "value".
bool ParsePushObject(const std::string& object, nv_reading_t* reading);
// True only when exactly one enabled push sensor owns the token (compared in
// constant time over its length); then the sensor's device id, the key its
// pushed values are held under (RemoteSensorKey: its type code, unless
// another push sensor of the type on the device keeps the code's series)
// and stale_s are written through the pointers that are not null. The token
// is never logged.
bool FindPushSensorByToken(const std::string& token, CDBU* db, int64_t* did, std::string* key, int* stale_s);
