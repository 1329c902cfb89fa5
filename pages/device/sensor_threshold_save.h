// "/api/sensor/threshold/save": the sensor page's threshold dialog saves or
// resets a sensor's levels, or one instance's own levels, here.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CWebRequest;
struct ThresholdSet;

// The dialog's seven texts into a set; 0, or -1 with the operator's
// sentence in error (the set untouched).
int ValidateThresholdForm(const std::string& dir, const std::string& warn, const std::string& warnDur,
                          const std::string& crit, const std::string& critDur, const std::string& unusualWarn,
                          const std::string& unusualCrit, ThresholdSet* set, std::string* error);

// Answers 200 JSON {"ok":true} or {"ok":false,"error":...}.
int SensorThresholdSaveHandler(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
