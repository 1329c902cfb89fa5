// Vendor, model and type from the sysObjectID, enterprise and OUI tables.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "discovery/classify/vendor_hints.h"

namespace {

struct hint_case_t {
  const char* name;
  const char* mac;
  const char* oid;
  const char* ownVendor;
  const char* ownModel;
  const char* vendor;
  const char* model;
  const char* type;
  int confidence;
  const char* source;
};

TEST(VendorHints, DecidingFactAndConfidence) {
  const hint_case_t cases[] = {
      {"model row", "", "1.3.6.1.4.1.9.1.1745", "", "", "Cisco", "Catalyst 9300", "l3_switch", 95, "sysoid-model"},
      {"longest prefix", "", "1.3.6.1.4.1.9.1.516.2", "", "", "Cisco", "Catalyst 3560", "switch", 95, "sysoid-model"},
      {"falls back to vendor row", "", "1.3.6.1.4.1.9.1.1208", "", "", "Cisco", "", "", 80, "sysoid-vendor"},
      {"vendor row", "", "1.3.6.1.4.1.2636.1.1.1.2.43", "", "", "Juniper", "", "", 80, "sysoid-vendor"},
      {"typed vendor row", "", "1.3.6.1.4.1.318.1.3.27", "", "", "APC", "", "ups", 80, "sysoid-vendor"},
      {"enterprise number", "", "1.3.6.1.4.1.6027.1.3.1", "", "", "Dell Force10", "", "", 75, "sysoid-vendor"},
      {"oui", "00-50-56-9a-01-02", "", "", "", "VMware", "", "", 55, "oui"},
      {"oui written with a blank", "00:15:5d:01:02:03", "", "", "", "Microsoft Hyper-V", "", "", 55, "oui"},
      {"own vendor beats oui", "00-50-56-9a-01-02", "", "Dell Inc.", "", "Dell Inc.", "", "", 60, "discovery"},
      {"short mac", "00-50", "", "", "", "", "", "", 0, ""},
      {"foreign oid", "", "1.2.840.10036", "", "", "", "", "", 0, ""},
      {"own model fills in", "", "1.3.6.1.4.1.2636.1", "", "EX4300", "Juniper", "EX4300", "", 80, "sysoid-vendor"},
  };
  for (const hint_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    device_class_t d;
    ApplyVendorModelHints(c.mac, c.oid, c.ownVendor, c.ownModel, &d);
    EXPECT_EQ(c.vendor, d.vendor);
    EXPECT_EQ(c.model, d.model);
    EXPECT_EQ(c.type, d.type);
    EXPECT_EQ(c.confidence, d.confidence);
    EXPECT_EQ(c.source, d.source);
  }
}

TEST(VendorHints, OuiAndEnterpriseHelpers) {
  EXPECT_EQ("00155D", OuiFromMac("0015 5d"));
  EXPECT_EQ("AB", OuiFromMac("a:b"));
  EXPECT_EQ("9", EnterpriseNumberText("1.3.6.1.4.1.9"));
  EXPECT_EQ("", EnterpriseNumberText("1.3.6.1.4.2.9"));
  std::string v, m, t;
  EXPECT_FALSE(SysOidLookup("", &v, &m, &t));
}

TEST(VendorHints, TablesBuiltOnceUnderConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<std::string> vendors(8);
  for (size_t i = 0; i < vendors.size(); ++i)
    threads.emplace_back([&vendors, i] {
      device_class_t d;
      ApplyVendorModelHints("", "1.3.6.1.4.1.14988.1", "", "", &d);
      vendors[i] = d.vendor;
    });
  for (auto& t : threads) t.join();
  for (const std::string& v : vendors) EXPECT_EQ("MikroTik", v);
}

}  // namespace
