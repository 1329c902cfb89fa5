// Vendor, model and device type of a discovered host from three built-in
// tables: sysObjectID prefixes, SNMP enterprise numbers and MAC prefixes,
// with the fact that decided and how sure it is.
// Not here: role guessing from behaviour (device_role.h) or banners (os_banner.h).
#pragma once

#include <string>

struct device_class_t {
  std::string vendor;
  std::string model;
  std::string type;  // a role text of the role classifier, or empty
  int confidence = 0;
  std::string source;  // "sysoid-model", "sysoid-vendor", "discovery", "oui" or empty
};

void ApplyVendorModelHints(const std::string& mac, const std::string& sysObjectId, const std::string& ownVendor,
                           const std::string& ownModel, device_class_t* out);
// Longest-prefix match in the sysObjectID table.
bool SysOidLookup(const std::string& sysObjectId, std::string* vendor, std::string* model, std::string* type);
// The first six hexadecimal digits of the text, upper-cased (fewer when it has fewer).
std::string OuiFromMac(const std::string& text);
// The enterprise number of an OID under 1.3.6.1.4.1, else empty.
std::string EnterpriseNumberText(const std::string& sysObjectId);
// Builds the tables on first use (safe from several threads); lookups call it.
void EnsureVendorTables();
