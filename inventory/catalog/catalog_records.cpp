// Initial values of the shared records and the category path text.
#include "inventory/catalog/catalog_records.h"

#include "inventory/catalog/sensor_categories.h"

ThresholdSpec ThresholdSpecInit() { return ThresholdSpec{">", false, 0.0, false, 0.0, 0}; }

EmailChannelConfig EmailChannelConfigInit() { return EmailChannelConfig{"", "", "", "", "", 25, 0, 0, 15}; }

ParameterDefRow ParameterDefRowInit() { return ParameterDefRow{0, "", "", "", "", "", 0, 0, "", "", "", 0, 0, ""}; }

std::string SensorCategoryPath(const std::string& category, const std::string& subcategory) {
  const int c = SensorCategoryIndex(category);
  const int s = SensorSubcategoryIndex(category, subcategory);
  if (c < 0 || s < 0) return std::string();
  return std::string(SensorCategoryAt(c).description) + " > " + SensorSubcategoryAt(s).label;
}
