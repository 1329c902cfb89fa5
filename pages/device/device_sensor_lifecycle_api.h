// The device controller's handlers that change which sensors a device
// carries and how each is used: add from the catalog, remove (with every
// place it is also monitored from), pause and resume, the instance filter
// and the availability role. POST-only; each answers JSON with status 200
// and writes one audit row when it succeeds.
// Not here: the tab's page and refresh (device_sensors_tab_api.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CDBU;
class CWebRequest;

int HandleSensorAdd(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int HandleSensorRemove(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int HandleSensorPause(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int HandleSensorInstances(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int HandleAvailRole(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
// The places a sensor is polled from and those that could be added; adding
// one.
int HandleSensorVantageRead(CWebRequest* request, CDBU* db, int64_t now);
int HandleSensorVantageAdd(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);

// The answers of the add after its arguments were read: the refusals, or
// {"ok":true} with the notice. Public so that the add can be called
// without a request (the device page's bulk add calls it per pid).
std::string SensorAddAnswer(CDBU* db, int64_t did, int64_t pid, int64_t uid, int64_t now);
