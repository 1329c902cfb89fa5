// Inside the sensor view library only: rows read as texts, and the store
// half of LoadSensorView.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;
class CTsdbStoreSet;
class SensorView;

namespace sensorview {

using TextRows = std::vector<std::vector<std::string>>;

// Every column of every row as text; the select's result (< 0 failed).
// retry: through CDBU::SelectWithRetry.
int ReadRows(CDBU* db, const std::string& sql, TextRows* rows, bool retry = false);
int64_t Int(const std::string& text);
// Steps of the store: history range, series list, grading, instances, the
// read, the per-column pass and the instance lists.
void ReadSeries(CTsdbStoreSet* stores, int64_t now, SensorView* view);

}  // namespace sensorview
