// Category tables, the derivation rules, the draft's pair check, the shared
// records and the category path; the device page's category assignment on
// both dialects.
#include <gtest/gtest.h>

#include "inventory/catalog/catalog_records.h"
#include "inventory/catalog/category_assignment.h"
#include "inventory/catalog/sensor_categories.h"
#include "inventory/catalog/sensor_definitions.h"
#include "tests/inventory/catalog/catalog_test_db.h"

namespace {

TEST(SensorCategories, IndexesAreExactAndPairsMustBeListed) {
  EXPECT_EQ(6, SensorCategoryCount());
  EXPECT_EQ(46, SensorSubcategoryCount());
  EXPECT_EQ(5, SensorCategoryIndex("system"));
  EXPECT_FALSE(SensorCategoryAt(5).shown);
  EXPECT_EQ(-1, SensorCategoryIndex(""));
  EXPECT_EQ(-1, SensorCategoryIndex("System"));
  EXPECT_EQ(0, SensorSubcategoryIndex("availability", "ping"));
  EXPECT_EQ(45, SensorSubcategoryIndex("system", "probe"));
  EXPECT_EQ(-1, SensorSubcategoryIndex("performance", "ping"));
  EXPECT_FALSE(IsKnownSensorCategoryPair("performance", "ping"));
  EXPECT_TRUE(IsKnownSensorCategoryPair("performance", "cpu"));
}

TEST(SensorCategories, DerivationFollowsTheRulesInOrder) {
  struct {
    const char* method;
    const char* settings;
    const char* pair;  // "category/sub-category", or "" for none
  } cases[] = {
      {"icmp", "", "availability/ping"},
      {"tcp", "port=25; metric=banner", "applications/service"},
      {"tcp", "port=25;metric= banner", "availability/port"},
      {"tcp", "port=25;metric=banner ", "availability/port"},
      {"tcp", "port=443\nmetric=banner", "availability/port"},
      {"tcp", "port=443", "availability/port"},
      {"http", "metric=cert_days;path=/", "security/tls"},
      {"http", "metric=security_headers", "security/webposture"},
      {"http", "metric=json", ""},
      {"http", "metric=latency", "applications/web"},
      {"http", "metric=", "applications/web"},
      {"vmware", "metric=host_power", "availability/hoststatus"},
      {"vmware", "metric=ds_free_pct", "performance/storage"},
      {"events", "kind=availability;window=3600", "availability/history"},
      {"events", "kind=syslog", "security/logs"},
      {"push", "require=1", "availability/heartbeat"},
      {"push", "require=0", ""},
      {"ipmi", "metric=power", "performance/power"},
      {"ipmi", "metric=reading", "performance/hwhealth"},
      {"probehealth", "metric=up", "system/probe"},
      {"snmp", "oid=1.3.6", ""},
      {"HTTP", "metric=latency", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.settings);
    std::string category = "x", sub = "y";
    const bool found = DeriveSensorCategory(c.method, c.settings, &category, &sub);
    EXPECT_EQ(*c.pair != 0, found);
    if (found) {
      EXPECT_EQ(c.pair, category + "/" + sub);
    }
  }
}

TEST(SensorCategories, DraftPairIsCheckedOrDerived) {
  SensorDefinitionDraft d;
  d.method = "icmp";
  std::string c, s;
  EXPECT_TRUE(ResolveSensorCategory(d, &c, &s));
  EXPECT_EQ("availability/ping", c + "/" + s);
  d.method = "snmp";
  EXPECT_TRUE(ResolveSensorCategory(d, &c, &s));
  EXPECT_EQ("/", c + "/" + s);
  d.category = "availability";
  c = s = "kept";
  EXPECT_FALSE(ResolveSensorCategory(d, &c, &s));
  EXPECT_EQ("kept/kept", c + "/" + s);
  d.subcategory = "uptime";
  EXPECT_TRUE(ResolveSensorCategory(d, &c, &s));
  EXPECT_EQ("availability/uptime", c + "/" + s);
}

TEST(CatalogRecords, FreshRecordsAndTheCategoryPath) {
  const ThresholdSpec t = ThresholdSpecInit();
  EXPECT_EQ(">", t.op);
  EXPECT_FALSE(t.warnSet);
  EXPECT_FALSE(t.critSet);
  EXPECT_EQ(0, t.sustain);
  const EmailChannelConfig e = EmailChannelConfigInit();
  EXPECT_EQ(25, e.smtpPort);
  EXPECT_EQ(0, e.encrypt);
  EXPECT_EQ(0, e.auth);
  EXPECT_EQ(15, e.timeoutS);
  EXPECT_TRUE(e.to.empty() && e.smtpPass.empty());
  const ParameterDefRow p = ParameterDefRowInit();
  EXPECT_EQ(0, p.pid);
  EXPECT_EQ(0, p.defaultPollInterval);
  EXPECT_TRUE(p.code.empty() && p.methodName.empty() && p.viewText.empty());
  EXPECT_EQ("Device availability > Reachability (Ping)", SensorCategoryPath("availability", "ping"));
  EXPECT_EQ("Norvane > Poller", SensorCategoryPath("system", "poller"));
  EXPECT_EQ("", SensorCategoryPath("performance", "ping"));
}

using catalogtest::DialectTest;
class CategoryAssignment : public DialectTest {
 protected:
  int64_t AddType(const char* code, const char* category, const char* sub) {
    const std::string sql =
        std::string("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, is_builtin, default_poll_interval, "
                    "category, subcategory) VALUES ('") +
        code + "', 'n', 1, 'gauge', 0, 60, " + (category ? "'" + std::string(category) + "'" : "NULL") + ", '" + sub +
        "')";
    int64_t id = 0;
    EXPECT_EQ(1, db()->Insert(sql.c_str(), -1, &id)) << db()->LastErrorText();
    return id;
  }
  void Attach(int64_t did, int64_t pid) {
    const std::string sql = "INSERT INTO nrvn_s_device_parameter (did, pid, enabled) VALUES (" + std::to_string(did) +
                            ", " + std::to_string(pid) + ", 1)";
    EXPECT_EQ(1, db()->Insert(sql.c_str(), -1, nullptr)) << db()->LastErrorText();
  }
};

TEST_P(CategoryAssignment, OnlyUncategorisedTypesOfTheDeviceChange) {
  const int64_t none = AddType("a", nullptr, "");
  const int64_t stale = AddType("b", "performance", "ping");
  const int64_t known = AddType("c", "performance", "cpu");
  const int64_t elsewhere = AddType("d", "", "");
  for (int64_t pid : {none, stale, known}) Attach(7, pid);
  Attach(8, elsewhere);
  int reason = -1;
  std::string changed;
  EXPECT_EQ(2, SetSensorTypesCategory(db(), {none, 0, stale, known, elsewhere, 999}, 7, "performance", "memory", false,
                                      &reason, &changed));
  EXPECT_EQ(kCategoryReasonNone, reason);
  EXPECT_EQ(std::to_string(none) + "," + std::to_string(stale), changed);
  EXPECT_EQ((std::vector<std::string>{"a|performance|memory", "b|performance|memory", "c|performance|cpu", "d||"}),
            db_->Rows("SELECT code, category, subcategory FROM nrvn_s_parameter_def ORDER BY pid"));
}

TEST_P(CategoryAssignment, UnknownPairsAndHiddenCategoriesAreRefused) {
  const int64_t pid = AddType("a", "", "");
  Attach(7, pid);
  int reason = 0;
  EXPECT_EQ(-1, SetSensorTypesCategory(db(), {pid}, 7, "performance", "ping", true, &reason, nullptr));
  EXPECT_EQ(kCategoryReasonUnknownPair, reason);
  EXPECT_EQ(-1, SetSensorTypesCategory(db(), {pid}, 7, "system", "poller", false, &reason, nullptr));
  EXPECT_EQ(kCategoryReasonHidden, reason);
  EXPECT_EQ(-1, SetSensorTypesCategory(db(), {pid}, 0, "system", "poller", true, &reason, nullptr));
  EXPECT_EQ(1, SetSensorTypesCategory(db(), {pid}, 7, "system", "poller", true, &reason, nullptr));
  EXPECT_EQ(0, SetSensorTypesCategory(db(), {pid}, 7, "performance", "cpu", true, &reason, nullptr));
}

NV_CATALOG_DIALECTS(CategoryAssignment);

}  // namespace
