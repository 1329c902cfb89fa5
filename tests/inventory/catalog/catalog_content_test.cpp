// The built-in lists as data: their sizes, unique codes with a known pair,
// values on the columns' rules, tail keys last, and the telling rows.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "inventory/catalog/catalog_content.h"
#include "inventory/catalog/sensor_categories.h"

namespace {

// One row of any list, seen through what the rules below check.
struct any_row_t {
  std::string code, method, valueType, settings, op;
  int interval;
};

std::vector<any_row_t> AllRows() {
  std::vector<any_row_t> rows;
  for (int i = 0; i < CatalogAddressTypeCount(); ++i) {
    const auto& r = CatalogAddressTypeAt(i);
    rows.push_back({r.code, r.method, r.valueType, r.settings, r.op, r.interval});
  }
  for (int i = 0; i < CatalogWmiTypeCount(); ++i) {
    const auto& r = CatalogWmiTypeAt(i);
    rows.push_back({r.code, "wmi", r.valueType, r.settings, r.op, r.interval});
  }
  for (int i = 0; i < CatalogConfigTypeCount(); ++i) {
    const auto& r = CatalogConfigTypeAt(i);
    rows.push_back({r.code, r.method, r.valueType, r.settings, r.op, r.interval});
  }
  return rows;
}

TEST(CatalogContent, ListsHaveTheirSizesAndEveryCodeItsPair) {
  EXPECT_EQ(38, CatalogMethodCount());
  EXPECT_EQ(69, CatalogAddressTypeCount());
  EXPECT_EQ(60, CatalogWmiTypeCount());
  EXPECT_EQ(151, CatalogConfigTypeCount());
  std::set<std::string> methods, codes;
  for (int i = 0; i < CatalogMethodCount(); ++i) EXPECT_TRUE(methods.insert(CatalogMethodAt(i).code).second);
  for (const any_row_t& r : AllRows()) {
    SCOPED_TRACE(r.code);
    EXPECT_TRUE(codes.insert(r.code).second) << "duplicate code";
    EXPECT_TRUE(methods.count(r.method)) << r.method;
    std::string c, s;
    ASSERT_TRUE(CatalogCategoryOf(r.code, &c, &s));
    EXPECT_TRUE(IsKnownSensorCategoryPair(c, s));
    EXPECT_TRUE(r.valueType == "gauge" || r.valueType == "counter" || r.valueType == "util") << r.valueType;
    EXPECT_TRUE(r.op.empty() || r.op == ">" || r.op == "<" || r.op == "!=" || r.op == "~") << r.op;
    EXPECT_TRUE(r.interval >= 30 && r.interval <= 86400 && r.interval % 30 == 0) << r.interval;
  }
  EXPECT_EQ(280u, codes.size());
  std::string c, s;
  EXPECT_TRUE(CatalogCategoryOf("hr_cpu", &c, &s));
  EXPECT_EQ("performance/cpu", c + "/" + s);
  EXPECT_FALSE(CatalogCategoryOf("my_own_sensor", &c, &s));
}

TEST(CatalogContent, KeysReadToTheEndOfTheTextComeLast) {
  const std::set<std::string> tails = {"formula", "command", "path", "steps", "node"};
  std::set<std::string> formKeys;
  for (int i = 0; i < CatalogMethodCount(); ++i)
    for (int f = 0; f < CatalogMethodAt(i).fieldCount; ++f) formKeys.insert(CatalogMethodAt(i).fields[f].key);
  for (const any_row_t& r : AllRows()) {
    for (const std::string& key : tails) {
      size_t at = r.settings.find(key + "=");
      while (at != std::string::npos && at > 0 && r.settings[at - 1] != ';') at = r.settings.find(key + "=", at + 1);
      if (at == std::string::npos) continue;
      // Whatever follows is the tail key's value: no other settings key in it.
      const std::string value = r.settings.substr(at + key.size() + 1);
      for (const std::string& other : formKeys) {
        EXPECT_EQ(std::string::npos, value.find(";" + other + "=")) << r.code << ": " << other << " after " << key;
      }
    }
  }
  auto settingsOf = [](const char* code) {
    for (int i = 0; i < CatalogConfigTypeCount(); ++i)
      if (std::string(CatalogConfigTypeAt(i).code) == code) return std::string(CatalogConfigTypeAt(i).settings);
    return std::string();
  };
  EXPECT_EQ("metric=value;command=cat /proc/loadavg", settingsOf("linux_load1"));
  EXPECT_EQ("metric=up;path=/metrics", settingsOf("prom_target_up"));
  EXPECT_EQ("missing=error;formula=atleast(2, up(101), up(102), up(103))", settingsOf("comp_service_up"));
  const std::string k8s = settingsOf("k8s_unavailable_replicas");
  EXPECT_EQ(k8s.size() - strlen("path=/apis/apps/v1/namespaces/default/deployments"), k8s.find(";path=") + 1);
}

TEST(CatalogContent, UnavailableReplicasWarnFromOneAndAreCriticalFromFive) {
  for (int i = 0; i < CatalogConfigTypeCount(); ++i) {
    const catalog_config_type_t& r = CatalogConfigTypeAt(i);
    if (std::string(r.code) != "k8s_unavailable_replicas") continue;
    EXPECT_STREQ(">", r.op);
    EXPECT_EQ(1, r.hasWarn);
    EXPECT_EQ(0, r.warn);
    EXPECT_EQ(1, r.hasCrit);
    EXPECT_EQ(4, r.crit);
    return;
  }
  FAIL() << "row missing";
}

TEST(CatalogContent, FormsJoinTheirFieldsAndThresholdValuesPrintWithG) {
  EXPECT_EQ("metric|Metric|select|rtt_avg|rtt_avg,rtt_min,rtt_max,loss|", CatalogMethodForm(CatalogMethodAt(2)));
  const std::string snmp = CatalogMethodForm(CatalogMethodAt(0));
  EXPECT_EQ(0u, snmp.find("oid|OID|text|||1;snmp_index|Index OID|text|||;"));
  const std::string opcua = CatalogMethodForm(CatalogMethodAt(34));
  EXPECT_EQ("port|Port|number|4840||;node|Node to read (blank = handshake liveness; ns=0;i=2259 or ns=2;s=Tag); raw "
            "key - keep last|text|||",
            opcua);
  EXPECT_EQ("1e+06", FormatDoubleG(1000000));
  EXPECT_EQ("0.05", FormatDoubleG(0.05));
  EXPECT_EQ("80", FormatDoubleG(80));
}

}  // namespace
