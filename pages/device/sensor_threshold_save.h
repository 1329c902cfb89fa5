// "/api/sensor/threshold/save": the sensor page's threshold dialog saves or
// resets a sensor's levels, or one instance's own levels, here.
#pragma once

#include <cstdint>
#include <string>

#include "pages/device/threshold_form.h"

class CDBU;
class CWebRequest;

// Answers 200 JSON {"ok":true} or {"ok":false,"error":...}.
int SensorThresholdSaveHandler(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
