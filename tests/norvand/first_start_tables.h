// The tables a first start of norvand lays down in its database: the schema
// brought up to date, the device types and the catalog.
#pragma once

#include <gtest/gtest.h>

#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace nvtest {

inline void LayDownFirstStartTables(CDBU* db) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  UpgradeExistingTables(db);
  SeedDeviceTypes(db);
  SeedCatalog(db);
}

}  // namespace nvtest
