// The schema stage's catalog steps in their start-up order, on an empty
// database of each dialect and then once more: the first start seeds
// everything and prints the event-rule lines, the second prints and changes
// nothing.
#include <gtest/gtest.h>

#include "inventory/catalog/device_types.h"
#include "inventory/inventory_start.h"
#include "tests/inventory/catalog/catalog_test_db.h"

namespace {

using catalogtest::DialectTest;

class StartupSeeds : public DialectTest {
 protected:
  // The steps as the schema stage calls them; what they printed.
  std::string Start(std::string* notice) {
    ForgetDeviceTypeNamesForTest();
    testing::internal::CaptureStdout();
    UpgradeExistingTables(db());
    SeedDeviceTypes(db());
    SeedCatalog(db());
    NormalizePollIntervalsOnce(notice, db(), 1700000000);
    SeedDefaultEventRules(db());
    return testing::internal::GetCapturedStdout();
  }
};

TEST_P(StartupSeeds, FirstStartSeedsTheCatalogAndASecondChangesNothing) {
  std::string notice = "x";
  EXPECT_EQ("[seed] default event-alert rules seeded (SNMP traps @ warning, device down @ error)\n"
            "[seed] default event-alert rule seeded (sensor interval too short @ warning)\n"
            "[seed] default event-alert rule seeded (flow silence @ warning)\n",
            Start(&notice));
  EXPECT_EQ("", notice);
  EXPECT_EQ(17, db_->Count("SELECT COUNT(*) FROM nrvn_s_device_type"));
  EXPECT_EQ(38, db_->Count("SELECT COUNT(*) FROM nrvn_s_collection_method"));
  EXPECT_EQ(280, db_->Count("SELECT COUNT(*) FROM nrvn_s_parameter_def WHERE is_builtin=1"));
  EXPECT_EQ(129, db_->Count("SELECT (SELECT COUNT(*) FROM nrvn_s_parameter_snmp) + (SELECT COUNT(*) FROM "
                            "nrvn_s_parameter_wmi)"));
  EXPECT_EQ(155, db_->Count("SELECT COUNT(*) FROM nrvn_s_device_type_param"));
  EXPECT_EQ(4, db_->Count("SELECT COUNT(*) FROM nrvn_s_event_alert_rule"));
  EXPECT_EQ(3, db_->Count("SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'evrules%' AND v='1'"));
  const std::vector<std::string> first = db_->Dump();
  EXPECT_EQ("", Start(&notice));
  EXPECT_EQ("", notice);
  EXPECT_EQ(first, db_->Dump());
}

NV_CATALOG_DIALECTS(StartupSeeds);

}  // namespace
