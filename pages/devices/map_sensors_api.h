// The network map's side panel and the saved map positions:
// "/api/map/device/sensors" (one device's type, address, status, dependency
// parent, oldest open alert and enabled sensors with a 24-hour trend of 32
// points), "/api/device/positions" and "/api/device/position". Every answer
// has status 200.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CTsdbStoreSet;
class CWebRequest;

constexpr int kMapTrendBuckets = 32;
constexpr int64_t kMapTrendSpan = 86400;

// The panel's answer for did (above 0) at now; stores may be null (no trend).
// A read that fails gives the failure answer (DbReadFailureJson) instead,
// with *unread set when given.
std::string MapDeviceSensorsJson(CDBU* db, CTsdbStoreSet* stores, int64_t did, int64_t now, bool* unread = nullptr);
int HandleMapDeviceSensors(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, int64_t now);
// {"<did>":[x,y],...}; {} without a database or rows; the failure answer
// (DbReadFailureJson) with *unread set when the read fails.
std::string MapPositionsJson(CDBU* db, bool* unread = nullptr);
int HandleMapPositions(CWebRequest* request, CDBU* db);
int HandleMapPositionSave(CWebRequest* request, CDBU* db);
