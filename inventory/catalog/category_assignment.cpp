// SetSensorTypesCategory: one update per sensor type, no transaction.
#include "inventory/catalog/category_assignment.h"

#include "inventory/catalog/sensor_categories.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/query_scalar.h"

namespace {

int CategoryNotRead(int* reason) {
  if (reason) *reason = kCategoryReasonNotRead;
  return -1;
}

}  // namespace

int SetSensorTypesCategory(CDBU* db, const std::vector<int64_t>& pids, int64_t did, const std::string& category,
                           const std::string& subcategory, bool allowHidden, int* reason, std::string* changed) {
  if (reason) *reason = kCategoryReasonNone;
  if (!db || did <= 0) return -1;
  if (!IsKnownSensorCategoryPair(category, subcategory)) {
    if (reason) *reason = kCategoryReasonUnknownPair;
    return -1;
  }
  if (!allowHidden && !SensorCategoryAt(SensorCategoryIndex(category)).shown) {
    if (reason) *reason = kCategoryReasonHidden;
    return -1;
  }
  static const char kUpdate[] = "UPDATE nrvn_s_parameter_def SET category=?, subcategory=? WHERE pid=?";
  int count = 0;
  for (const int64_t pid : pids) {
    if (pid <= 0) continue;
    const std::string p = std::to_string(pid);
    const int64_t onDevice = QueryScalarInt64(
        db, "SELECT pid FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did) + " AND pid=" + p);
    if (onDevice < 0) return CategoryNotRead(reason);
    if (onDevice == 0) continue;
    std::string current, currentSub;
    if (CDBU::SelectFirstText(db, "SELECT COALESCE(category,'') FROM nrvn_s_parameter_def WHERE pid=" + p, &current) <
            0 ||
        CDBU::SelectFirstText(db, "SELECT COALESCE(subcategory,'') FROM nrvn_s_parameter_def WHERE pid=" + p,
                              &currentSub) < 0)
      return CategoryNotRead(reason);
    if (IsKnownSensorCategoryPair(current, currentSub)) continue;
    if (QueryScalarInt64(db, "SELECT pid FROM nrvn_s_parameter_def WHERE pid=" + p) <= 0) continue;
    CDBUBindList values;
    values.AddText(category.data(), static_cast<int32_t>(category.size()));
    values.AddText(subcategory.data(), static_cast<int32_t>(subcategory.size()));
    values.AddInt64(pid);
    // A write that fails stops here: the caller says that not all were saved.
    if (db->UpdatePrepared(kUpdate, static_cast<int32_t>(sizeof kUpdate - 1), &values) < 0) {
      if (reason) *reason = kCategoryReasonNotWritten;
      return -1;
    }
    ++count;
    if (changed && changed->size() < 200) {
      if (!changed->empty()) *changed += ",";
      *changed += p;
    }
  }
  return count;
}
