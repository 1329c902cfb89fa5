// The built-in catalog seed run at every start: collection methods and their
// forms, the built-in sensor types with address rows and default
// thresholds (repairing what is missing), category pairs, and the default
// sensors of the built-in device types. SeedCatalog itself is declared with
// the other start-up seeds in inventory/inventory_start.h.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

class CDBU;
class CDBUTransaction;

// What the seed hands over for one sensor type; texts point into the fixed
// lists.
struct CatalogSeedEntry {
  const char* code = "";
  const char* name = "";
  const char* valueType = "";
  const char* unit = "";
  const char* settings = "";
  int64_t mid = 0;
  int32_t pollInterval = 60;
  int32_t addressKind = 0;  // 0 none, 1 SNMP, 2 WMI
  const char* oid = "";
  const char* indexOid = "";
  int32_t walk = 0;
  int32_t maxRepetitions = 0;
  const char* wmiNamespace = "";
  const char* wmiClass = "";
  const char* wmiProperty = "";
  const char* wmiFilter = "";
  const char* op = ">";
  int32_t hasWarn = 0;
  double warn = 0;
  int32_t hasCrit = 0;
  double crit = 0;
};

// The address and threshold rows that exist, read once per run.
struct ExistingCatalogRows {
  std::set<int64_t> snmp;
  std::set<int64_t> wmi;
  std::set<std::pair<int64_t, std::string>> thresholds;
};

// The pid of the sensor type (created, or repaired where rows are missing),
// or -1 when the catalog could not be read or the type not created.
int64_t EnsureCatalogDefinition(const CatalogSeedEntry& entry, CDBU* db, const ExistingCatalogRows* existing,
                                bool* created, int* repaired);

// Writes the address row and default thresholds the entry has, leaving out
// those the existing rows already hold. 0, or -1 at the first failed insert.
int WriteCatalogAddressAndThresholds(int64_t pid, const ExistingCatalogRows* existing, int* written,
                                     CDBUTransaction& tx, const CatalogSeedEntry& entry);

// Gives built-in sensor types without a category their pair; the number of
// rows updated.
int BackfillSensorCategories(CDBU* db);
