// The vendor tables and the hint lookup of discovered hosts.
#include "discovery/classify/vendor_hints.h"

#include <cctype>
#include <map>
#include <mutex>

namespace {

struct sysoid_row_t {
  std::string vendor, model, type;
};

struct vendor_tables_t {
  std::map<std::string, sysoid_row_t> sysOid;
  std::map<std::string, std::string> enterprise;
  std::map<std::string, std::string> oui;
};

vendor_tables_t& Tables() {
  static vendor_tables_t tables;
  return tables;
}

void FillTables(vendor_tables_t* t) {
  static const char* const kSysOid[][4] = {
      {"1.3.6.1.4.1.1602", "Canon", "", "printer"},
      {"1.3.6.1.4.1.2435", "Brother", "", "printer"},
      {"1.3.6.1.4.1.367", "Ricoh", "", "printer"},
      {"1.3.6.1.4.1.641", "Lexmark", "", "printer"},
      {"1.3.6.1.4.1.253", "Xerox", "", "printer"},
      {"1.3.6.1.4.1.1347", "Kyocera", "", "printer"},
      {"1.3.6.1.4.1.318", "APC", "", "ups"},
      {"1.3.6.1.4.1.534", "Eaton", "", "ups"},
      {"1.3.6.1.4.1.789", "NetApp", "", "nas"},
      {"1.3.6.1.4.1.12356", "Fortinet", "", "firewall"},
      {"1.3.6.1.4.1.25461", "Palo Alto Networks", "", "firewall"},
      {"1.3.6.1.4.1.9", "Cisco", "", ""},
      {"1.3.6.1.4.1.2636", "Juniper", "", ""},
      {"1.3.6.1.4.1.14823", "Aruba", "", ""},
      {"1.3.6.1.4.1.1916", "Extreme Networks", "", ""},
      {"1.3.6.1.4.1.1991", "Brocade", "", ""},
      {"1.3.6.1.4.1.14988", "MikroTik", "", ""},
      {"1.3.6.1.4.1.41112", "Ubiquiti", "", ""},
      {"1.3.6.1.4.1.2011", "Huawei", "", ""},
      {"1.3.6.1.4.1.8072", "Net-SNMP", "", ""},
      {"1.3.6.1.4.1.2021", "Net-SNMP", "", ""},
      {"1.3.6.1.4.1.311", "Microsoft", "", ""},
      {"1.3.6.1.4.1.674", "Dell", "", ""},
      {"1.3.6.1.4.1.11", "Hewlett-Packard", "", ""},
      {"1.3.6.1.4.1.9.1.516", "Cisco", "Catalyst 3560", "switch"},
      {"1.3.6.1.4.1.9.1.1745", "Cisco", "Catalyst 9300", "l3_switch"},
  };
  for (const auto& r : kSysOid) t->sysOid[r[0]] = sysoid_row_t{r[1], r[2], r[3]};

  static const char* const kEnterprise[][2] = {
      {"9", "Cisco"}, {"2636", "Juniper"}, {"11", "Hewlett-Packard"}, {"14823", "Aruba"},
      {"1991", "Brocade"}, {"1916", "Extreme Networks"}, {"674", "Dell"}, {"6027", "Dell Force10"},
      {"311", "Microsoft"}, {"8072", "Net-SNMP"}, {"2021", "Net-SNMP (UCD)"}, {"2435", "Brother"},
      {"1602", "Canon"}, {"367", "Ricoh"}, {"641", "Lexmark"}, {"253", "Xerox"},
      {"1347", "Kyocera"}, {"318", "APC"}, {"534", "Eaton"}, {"232", "HP (server iLO)"},
      {"789", "NetApp"}, {"12356", "Fortinet"}, {"25461", "Palo Alto Networks"}, {"2356", "MikroTik (alt)"},
      {"14988", "MikroTik"}, {"41112", "Ubiquiti"}, {"5003", "Nortel"}, {"43", "3Com"},
      {"171", "D-Link"}, {"4526", "Netgear"}, {"23", "Novell"}, {"94", "Nokia"},
      {"2011", "Huawei"}, {"193", "Ericsson"},
  };
  for (const auto& r : kEnterprise) t->enterprise[r[0]] = r[1];

  // As written in the vendor lists; keys are normalised like MAC texts.
  static const char* const kOui[][2] = {
      {"005056", "VMware"}, {"000C29", "VMware"}, {"000569", "VMware"}, {"001C14", "VMware"},
      {"080027", "VirtualBox"}, {"0015 5D", "Microsoft Hyper-V"}, {"00155D", "Microsoft Hyper-V"},
      {"525400", "QEMU/KVM"}, {"00000C", "Cisco"}, {"001B0D", "Cisco"}, {"0023AB", "Cisco"},
      {"002655", "Cisco"}, {"000E08", "Cisco SPA"}, {"00226B", "Cisco-Linksys"}, {"001839", "Cisco-Linksys"},
      {"B827EB", "Raspberry Pi"}, {"DCA632", "Raspberry Pi"}, {"E45F01", "Raspberry Pi"},
      {"D83ADD", "Raspberry Pi"}, {"2CCF67", "Raspberry Pi"}, {"F4F5E8", "Google"}, {"3C5AB4", "Google"},
      {"001A11", "Google"}, {"001788", "Philips Hue"}, {"ECFABC", "Amazon"}, {"FCA667", "Amazon"},
      {"000393", "Apple"}, {"001451", "Apple"}, {"3C0754", "Apple"}, {"A4D18C", "Apple"},
      {"0004F2", "Polycom"}, {"00040D", "Avaya"}, {"001565", "Yealink"}, {"0080F0", "Canon"},
      {"001E8F", "Canon"}, {"00268E", "Brother"}, {"008077", "Brother"}, {"0000AA", "Xerox"},
      {"00C0EE", "Kyocera"}, {"002673", "Ricoh"}, {"D4CA6D", "MikroTik"}, {"DCEF09", "Ubiquiti"},
      {"24A43C", "Ubiquiti"}, {"788A20", "Ubiquiti"}, {"F09FC2", "Ubiquiti"}, {"001D72", "Hewlett-Packard"},
      {"3C4A92", "Hewlett-Packard"}, {"0090A9", "Western Digital"}, {"0011D8", "Asus"},
  };
  for (const auto& r : kOui) t->oui[OuiFromMac(r[0])] = r[1];
}

}  // namespace

void EnsureVendorTables() {
  static std::once_flag once;
  std::call_once(once, [] { FillTables(&Tables()); });
}

std::string OuiFromMac(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (out.size() == 6) break;
    if (isxdigit(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

std::string EnterpriseNumberText(const std::string& sysObjectId) {
  static const std::string kPrefix = "1.3.6.1.4.1.";
  if (sysObjectId.compare(0, kPrefix.size(), kPrefix) != 0) return std::string();
  const size_t start = kPrefix.size();
  const size_t dot = sysObjectId.find('.', start);
  return sysObjectId.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

bool SysOidLookup(const std::string& sysObjectId, std::string* vendor, std::string* model, std::string* type) {
  if (sysObjectId.empty()) return false;
  EnsureVendorTables();
  const auto& table = Tables().sysOid;
  std::string key = sysObjectId;
  for (;;) {
    const auto it = table.find(key);
    if (it != table.end()) {
      *vendor = it->second.vendor;
      *model = it->second.model;
      *type = it->second.type;
      return true;
    }
    const size_t dot = key.rfind('.');
    if (dot == std::string::npos) return false;
    key.resize(dot);
  }
}

void ApplyVendorModelHints(const std::string& mac, const std::string& sysObjectId, const std::string& ownVendor,
                           const std::string& ownModel, device_class_t* out) {
  EnsureVendorTables();
  device_class_t c;
  if (SysOidLookup(sysObjectId, &c.vendor, &c.model, &c.type)) {
    c.source = c.model.empty() ? "sysoid-vendor" : "sysoid-model";
    c.confidence = c.model.empty() ? 80 : 95;
  }
  if (c.vendor.empty()) {
    const std::string en = EnterpriseNumberText(sysObjectId);
    const auto it = Tables().enterprise.find(en);
    if (!en.empty() && it != Tables().enterprise.end()) {
      c.vendor = it->second;
      c.source = "sysoid-vendor";
      c.confidence = 75;
    }
  }
  if (c.vendor.empty() && !ownVendor.empty()) {
    c.vendor = ownVendor;
    c.source = "discovery";
    c.confidence = 60;
  }
  if (c.vendor.empty()) {
    const std::string oui = OuiFromMac(mac);
    const auto it = Tables().oui.find(oui);
    if (oui.size() == 6 && it != Tables().oui.end()) {
      c.vendor = it->second;
      c.source = "oui";
      c.confidence = 55;
    }
  }
  if (c.model.empty() && !ownModel.empty()) c.model = ownModel;
  if (out) *out = c;
}
