// Lookups over the built-in lists: the category pair of a built-in code and
// the "%g" text of threshold values.
#include "inventory/catalog/catalog_content.h"

#include <cstdio>
#include <map>

#include "inventory/catalog/sensor_categories.h"

namespace {

// code -> index of its sub-category in the sub-category table.
const std::map<std::string, int>& BuiltinSubcategories() {
  static const std::map<std::string, int> map = [] {
    std::map<std::string, int> m;
    auto add = [&m](const char* code, const char* sub) {
      for (int i = 0; i < SensorSubcategoryCount(); ++i)
        if (std::string(SensorSubcategoryAt(i).code) == sub) m.emplace(code, i);
    };
    for (int i = 0; i < CatalogAddressTypeCount(); ++i) add(CatalogAddressTypeAt(i).code, CatalogAddressTypeAt(i).subcategory);
    for (int i = 0; i < CatalogWmiTypeCount(); ++i) add(CatalogWmiTypeAt(i).code, CatalogWmiTypeAt(i).subcategory);
    for (int i = 0; i < CatalogConfigTypeCount(); ++i) add(CatalogConfigTypeAt(i).code, CatalogConfigTypeAt(i).subcategory);
    return m;
  }();
  return map;
}

}  // namespace

bool CatalogCategoryOf(const std::string& code, std::string* category, std::string* subcategory) {
  const std::map<std::string, int>& map = BuiltinSubcategories();
  auto it = map.find(code);
  if (it == map.end()) return false;
  const SensorSubcategory& s = SensorSubcategoryAt(it->second);
  *category = s.category;
  *subcategory = s.code;
  return true;
}

std::string FormatDoubleG(double value) {
  char text[64];
  snprintf(text, sizeof text, "%g", value);
  return text;
}
