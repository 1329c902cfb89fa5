// The fixed sensor categories and sub-categories of the catalog, the rules
// that derive a pair from a sensor type's method and settings, and the check
// of a pair an operator names. Pure lookups; the database writes of pairs
// are in category_assignment.h and the seed.
#pragma once

#include <string>

struct SensorDefinitionDraft;

// One row of the category table; a category that is not shown may only be
// given to the built-in server and probe-health devices.
struct SensorCategory {
  const char* code;
  const char* description;
  const char* label;
  bool shown;
};

// One row of the sub-category table; sub-category codes are unique across
// all categories.
struct SensorSubcategory {
  const char* category;
  const char* code;
  const char* label;
};

// One derivation rule: a rule with an empty key matches on the method alone;
// one with an empty category matches but gives no pair. values holds the
// accepted setting values joined by "|".
struct SensorCategoryRule {
  const char* method;
  const char* key;
  const char* values;
  const char* category;
  const char* subcategory;
};

int SensorCategoryCount();
const SensorCategory& SensorCategoryAt(int index);
int SensorSubcategoryCount();
// The derivation rules in the order they are tried.
int SensorCategoryRuleCount();
const SensorCategoryRule& SensorCategoryRuleAt(int index);
const SensorSubcategory& SensorSubcategoryAt(int index);

// Index 0..5 of the category, -1 when unknown (exact, case-sensitive).
int SensorCategoryIndex(const std::string& category);
// Index 0..45 of the pair, -1 when the pair is not in the table.
int SensorSubcategoryIndex(const std::string& category, const std::string& subcategory);
bool IsKnownSensorCategoryPair(const std::string& category, const std::string& subcategory);

// True when a rule gives a pair for the method and settings text.
bool DeriveSensorCategory(const std::string& method, const std::string& settings, std::string* category,
                          std::string* subcategory);
// The pair a new sensor type gets: the draft's own pair when it names one
// (false when that pair is unknown), else the derived pair or none.
bool ResolveSensorCategory(const SensorDefinitionDraft& draft, std::string* category, std::string* subcategory);
