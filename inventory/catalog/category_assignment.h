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
// A read or a write of the product database failed part-way (earlier
// updates kept).
constexpr int kCategoryReasonNotRead = 4;
constexpr int kCategoryReasonNotWritten = 5;

// The number of sensor types changed, or -1 (*reason says why: refused, or
// a read or a write that failed; kCategoryReasonNone without a database or
// device). reason and changed may be null; changed gets the changed pids,
// comma-separated, up to about 200 characters.
int SetSensorTypesCategory(CDBU* db, const std::vector<int64_t>& pids, int64_t did, const std::string& category,
                           const std::string& subcategory, bool allowHidden, int* reason, std::string* changed);
