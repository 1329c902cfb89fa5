// "/sensor": the sensor detail page over the controller's database and the
// local poll engine's time-series stores. Reads only.
#pragma once

#include <cstdint>

class CDBU;
class CTsdbStoreSet;
class CWebRequest;

// Answers the page (200) for any signed-in uid; a missing sensor is shown
// by the page itself. stores may be null (no readings are read then).
int SensorPageHandler(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, int64_t uid, int64_t now);
