// The built-in catalog seed on both dialects: a fresh database gets the
// whole catalog, a second run changes and prints nothing, missing rows are
// repaired one by one, operator edits survive and forms come back.
#include <gtest/gtest.h>

#include "inventory/catalog/catalog_content.h"
#include "inventory/catalog/catalog_seed.h"
#include "inventory/catalog/device_types.h"
#include "inventory/catalog/sensor_definitions.h"
#include "inventory/inventory_start.h"
#include "tests/inventory/catalog/catalog_test_db.h"

namespace {

using catalogtest::DialectTest;

class CatalogSeed : public DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ForgetDeviceTypeNamesForTest();
  }
  // Seeds device types and the catalog; the catalog's result and output.
  int Seed(std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    SeedDeviceTypes(db());
    const int rc = SeedCatalog(db());
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return rc;
  }
  static int ExpectedThresholds() {
    int n = 0;
    for (int i = 0; i < CatalogAddressTypeCount(); ++i) n += CatalogAddressTypeAt(i).hasWarn + CatalogAddressTypeAt(i).hasCrit;
    for (int i = 0; i < CatalogWmiTypeCount(); ++i) n += CatalogWmiTypeAt(i).hasWarn + CatalogWmiTypeAt(i).hasCrit;
    for (int i = 0; i < CatalogConfigTypeCount(); ++i) n += CatalogConfigTypeAt(i).hasWarn + CatalogConfigTypeAt(i).hasCrit;
    return n;
  }
  std::string PidOf(const char* code) {
    return std::to_string(db_->Count(std::string("SELECT pid FROM nrvn_s_parameter_def WHERE code='") + code + "'"));
  }
};

TEST_P(CatalogSeed, FreshDatabaseGetsTheWholeCatalogAndASecondRunNothing) {
  std::string out;
  EXPECT_EQ(280, Seed(&out));
  EXPECT_EQ("", out);
  EXPECT_EQ(38, db_->Count("SELECT COUNT(*) FROM nrvn_s_collection_method WHERE is_builtin=1"));
  EXPECT_EQ(280, db_->Count("SELECT COUNT(*) FROM nrvn_s_parameter_def WHERE is_builtin=1 AND created_by=0"));
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_parameter_def WHERE COALESCE(category,'')=''"));
  EXPECT_EQ(63, db_->Count("SELECT COUNT(*) FROM nrvn_s_parameter_snmp"));
  EXPECT_EQ(66, db_->Count("SELECT COUNT(*) FROM nrvn_s_parameter_wmi"));
  EXPECT_EQ(ExpectedThresholds(), db_->Count("SELECT COUNT(*) FROM nrvn_s_param_threshold_default"));
  EXPECT_EQ(155, db_->Count("SELECT COUNT(*) FROM nrvn_s_device_type_param"));
  EXPECT_EQ(13, db_->Count("SELECT COUNT(*) FROM nrvn_s_device_type_param dtp JOIN nrvn_s_device_type dt ON "
                           "dt.dtid=dtp.dtid WHERE dt.dtname='printer'"));
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_device_type_param dtp JOIN nrvn_s_device_type dt ON "
                          "dt.dtid=dtp.dtid WHERE dt.dtname='vm'"));
  // Telling rows as stored.
  EXPECT_EQ((std::vector<std::string>{"1.3.6.1.2.1.2.2.1.10|1.3.6.1.2.1.31.1.1.1.1|1|10"}),
            db_->Rows("SELECT oid, snmp_index, is_walk, max_repetitions FROM nrvn_s_parameter_snmp WHERE pid=" +
                      PidOf("if_in_octets")));
  EXPECT_EQ((std::vector<std::string>{"root\\cimv2|Win32_PerfFormattedData_PerfOS_Processor|PercentProcessorTime|"
                                      "Name='_Total'|"}),
            db_->Rows("SELECT wmi_namespace, wmi_class, wmi_property, wmi_filter, wql FROM nrvn_s_parameter_wmi WHERE "
                      "pid=" + PidOf("wmi_cpu")));
  EXPECT_EQ((std::vector<std::string>{"critical|>|1e+06||0|0", "warning|>|1||0|0"}),
            db_->Rows("SELECT severity, operato, tvalue, tvalue2, duration_seconds, trigger_count FROM "
                      "nrvn_s_param_threshold_default WHERE pid=" + PidOf("cbqos_drop_bitrate") + " ORDER BY severity"));
  EXPECT_EQ((std::vector<std::string>{"Load average (1 min, SSH)|gauge|load|120|metric=value;command=cat /proc/loadavg|"
                                      "performance|cpu|"}),
            db_->Rows("SELECT pname, value_type, unit, default_poll_interval, collection_config, category, subcategory, "
                      "pdesc FROM nrvn_s_parameter_def WHERE code='linux_load1'"));

  // No built-in code holds what series keys are joined with: the start
  // says nothing of them.
  std::vector<std::string> notices;
  StoredSensorCodeNotices(db(), &notices);
  EXPECT_TRUE(notices.empty()) << notices.front();

  const std::vector<std::string> before = db_->Dump();
  EXPECT_EQ(0, Seed(&out));
  EXPECT_EQ("", out);
  EXPECT_EQ(before, db_->Dump());
}

TEST_P(CatalogSeed, MissingAddressRowOrThresholdIsRepairedAlone) {
  ASSERT_EQ(280, Seed());
  ASSERT_EQ(1, db()->Delete(("DELETE FROM nrvn_s_parameter_snmp WHERE pid=" + PidOf("if_in_octets")).c_str(), -1));
  ASSERT_EQ(1, db()->Delete(("DELETE FROM nrvn_s_param_threshold_default WHERE severity='critical' AND pid=" +
                             PidOf("hr_cpu")).c_str(), -1));
  const size_t rows = db_->Dump().size();
  std::string out;
  EXPECT_EQ(0, Seed(&out));
  EXPECT_EQ("[seed] 'if_in_octets': 1 missing catalog row(s) repaired (address row / default thresholds)\n"
            "[seed] 'hr_cpu': 1 missing catalog row(s) repaired (address row / default thresholds)\n",
            out);
  EXPECT_EQ(rows + 2, db_->Dump().size());
  EXPECT_EQ((std::vector<std::string>{"critical|>|95", "warning|>|80"}),
            db_->Rows("SELECT severity, operato, tvalue FROM nrvn_s_param_threshold_default WHERE pid=" +
                      PidOf("hr_cpu") + " ORDER BY severity"));
}

TEST_P(CatalogSeed, OperatorEditsSurviveFormsComeBackAndEmptyPairsAreFilled) {
  ASSERT_EQ(280, Seed());
  const std::string pid = PidOf("hr_cpu");
  ASSERT_GE(db()->Update(("UPDATE nrvn_s_parameter_def SET default_poll_interval=600 WHERE pid=" + pid).c_str(), -1), 0);
  ASSERT_GE(db()->Update(("UPDATE nrvn_s_param_threshold_default SET tvalue='70' WHERE pid=" + pid).c_str(), -1), 0);
  ASSERT_GE(db()->Update("UPDATE nrvn_s_collection_method SET mname='My SNMP', config_schema='x|y|text|||' "
                         "WHERE code='snmp'", -1), 0);
  ASSERT_GE(db()->Update("UPDATE nrvn_s_parameter_def SET category=NULL, subcategory=NULL WHERE code='icmp_rtt'", -1), 0);
  ASSERT_GE(db()->Update("UPDATE nrvn_s_parameter_wmi SET wmi_filter=NULL", -1), 0);
  int64_t mine = 0;
  ASSERT_EQ(1, db()->Insert("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, is_builtin, "
                            "default_poll_interval, category, subcategory) VALUES ('mine', 'm', 1, 'gauge', 0, 60, '', '')",
                            -1, &mine));
  std::string out;
  EXPECT_EQ(0, Seed(&out));
  EXPECT_EQ("[seed] sensor categories backfilled on 1 catalog row(s)\n", out);
  EXPECT_EQ("600", db_->Rows("SELECT default_poll_interval FROM nrvn_s_parameter_def WHERE pid=" + pid)[0]);
  EXPECT_EQ((std::vector<std::string>{"70", "70"}),
            db_->Rows("SELECT tvalue FROM nrvn_s_param_threshold_default WHERE pid=" + pid));
  EXPECT_EQ((std::vector<std::string>{"My SNMP|" + CatalogMethodForm(CatalogMethodAt(0))}),
            db_->Rows("SELECT mname, config_schema FROM nrvn_s_collection_method WHERE code='snmp'"));
  EXPECT_EQ("availability|ping", db_->Rows("SELECT category, subcategory FROM nrvn_s_parameter_def WHERE "
                                           "code='icmp_rtt'")[0]);
  EXPECT_EQ("|", db_->Rows("SELECT category, subcategory FROM nrvn_s_parameter_def WHERE code='mine'")[0]);
  // An old processor row seeded without a filter gets the total-only one.
  EXPECT_EQ((std::vector<std::string>{"Name='_Total'"}),
            db_->Rows("SELECT wmi_filter FROM nrvn_s_parameter_wmi WHERE wmi_class="
                      "'Win32_PerfFormattedData_PerfOS_Processor'"));
}

NV_CATALOG_DIALECTS(CatalogSeed);

}  // namespace
