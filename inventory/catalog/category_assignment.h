// Giving the uncategorised sensor types of one device a category pair, as the
// device page asks. Sensor types that already hold a known pair keep it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

// Reasons handed back by SetSensorTypesCategory.
constexpr int kCategoryReasonNone = 0;
constexpr int kCategoryReasonUnknownPair = 1;
constexpr int kCategoryReasonHidden = 3;

// The number of sensor types changed, or -1 (refused: *reason says why; or a
// read failed part-way, with earlier updates kept). reason and changed may
// be null; changed gets the changed pids, comma-separated, up to about 200
// characters.
int SetSensorTypesCategory(CDBU* db, const std::vector<int64_t>& pids, int64_t did, const std::string& category,
                           const std::string& subcategory, bool allowHidden, int* reason, std::string* changed);
