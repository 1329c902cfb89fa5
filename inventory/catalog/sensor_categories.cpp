// The category, sub-category and derivation tables of the sensor catalog and
// their lookups.
#include "inventory/catalog/sensor_categories.h"

#include <cstring>

#include "inventory/catalog/sensor_definitions.h"

namespace {

const SensorCategory kCategories[] = {
    {"availability", "Device availability", "Availability", true},
    {"performance", "Device performance", "Performance", true},
    {"traffic", "Device traffic and bandwidth", "Traffic", true},
    {"applications", "Applications and services", "Applications", true},
    {"security", "Security and compliance", "Security", true},
    {"system", "Norvane", "System", false},
};

const SensorSubcategory kSubcategories[] = {
    {"availability", "ping", "Reachability (Ping)"},
    {"availability", "port", "Port / TCP connect"},
    {"availability", "uptime", "Uptime / Reboot"},
    {"availability", "heartbeat", "Heartbeat / Push"},
    {"availability", "history", "Availability history"},
    {"availability", "hoststatus", "Host / hypervisor status"},
    {"performance", "cpu", "Compute"},
    {"performance", "memory", "Memory"},
    {"performance", "diskio", "Disk I/O"},
    {"performance", "storage", "Storage capacity"},
    {"performance", "temperature", "Temperature"},
    {"performance", "power", "Power & fans"},
    {"performance", "ups", "UPS / battery"},
    {"performance", "hwhealth", "Component / hardware health"},
    {"performance", "consumables", "Consumables & usage counters"},
    {"traffic", "ifvolume", "Interface volume & utilization"},
    {"traffic", "ifstatus", "Interface errors & status"},
    {"traffic", "flows", "Flow-based traffic"},
    {"traffic", "peers", "Routing peers"},
    {"traffic", "qosdrops", "QoS & class drops"},
    {"traffic", "linkquality", "Link quality (path)"},
    {"traffic", "sessions", "Sessions, tunnels & clients"},
    {"applications", "web", "Web & HTTP endpoints"},
    {"applications", "databases", "Databases"},
    {"applications", "directory", "Directory & authentication"},
    {"applications", "mail", "Mail"},
    {"applications", "middleware", "Middleware & messaging"},
    {"applications", "roles", "Server roles"},
    {"applications", "virt", "Virtualization workloads"},
    {"applications", "cloud", "Cloud services"},
    {"applications", "backup", "Backup & replication"},
    {"applications", "industrial", "Industrial / OPC UA"},
    {"applications", "files", "Files & shares"},
    {"applications", "process", "Process-level metrics"},
    {"applications", "service", "Service state"},
    {"security", "tls", "Certificates & TLS"},
    {"security", "domain", "Domain hygiene"},
    {"security", "webposture", "Web security posture"},
    {"security", "patch", "Patch status"},
    {"security", "logs", "Log / event rates"},
    {"system", "host", "Server resources"},
    {"system", "poller", "Poller"},
    {"system", "stores", "Stores"},
    {"system", "alerting", "Events and alerting"},
    {"system", "probewatch", "Probe watch"},
    {"system", "probe", "Remote probe health"},
};

// A rule with an empty key matches on the method alone; one with an empty
// category matches but gives no pair. Evaluated in this order.
using category_rule_t = SensorCategoryRule;

const category_rule_t kRules[] = {
    {"icmp", "", "", "availability", "ping"},
    {"tcp", "metric", "banner", "applications", "service"},
    {"tcp", "", "", "availability", "port"},
    {"http", "metric", "cert_days|tls_min_version|weak_cipher", "security", "tls"},
    {"http", "metric", "security_headers", "security", "webposture"},
    {"http", "metric", "json|json_count|text", "", ""},
    {"http", "", "", "applications", "web"},
    {"vmware", "metric", "host_conn|host_power", "availability", "hoststatus"},
    {"vmware", "metric", "ds_free_pct", "performance", "storage"},
    {"vmware", "", "", "applications", "virt"},
    {"events", "mode", "availability", "availability", "history"},
    {"events", "kind", "availability", "availability", "history"},
    {"events", "", "", "security", "logs"},
    {"push", "require", "1", "availability", "heartbeat"},
    {"push", "", "", "", ""},
    {"dns", "", "", "applications", "roles"},
    {"ntp", "", "", "applications", "roles"},
    {"ipmi", "metric", "power", "performance", "power"},
    {"ipmi", "", "", "performance", "hwhealth"},
    {"journey", "", "", "applications", "web"},
    {"llm", "", "", "applications", "web"},
    {"prometheus", "", "", "applications", "web"},
    {"flow", "", "", "traffic", "flows"},
    {"qos", "", "", "traffic", "linkquality"},
    {"aws", "", "", "applications", "cloud"},
    {"azure", "", "", "applications", "cloud"},
    {"gcp", "", "", "applications", "cloud"},
    {"domain", "", "", "security", "domain"},
    {"ct", "", "", "security", "tls"},
    {"sip", "", "", "applications", "service"},
    {"redis", "", "", "applications", "databases"},
    {"mongodb", "", "", "applications", "databases"},
    {"file", "", "", "applications", "files"},
    {"ldap", "", "", "applications", "directory"},
    {"radius", "", "", "applications", "directory"},
    {"modbus", "", "", "applications", "industrial"},
    {"mqtt", "", "", "applications", "industrial"},
    {"opcua", "", "", "applications", "industrial"},
    {"mail", "", "", "applications", "mail"},
    {"probehealth", "", "", "system", "probe"},
};

// The value of key in a settings text cut at ';' only; the key is trimmed of
// blanks and tabs, the value is not. Empty when absent.
std::string RuleSettingValue(const std::string& settings, const std::string& key) {
  size_t start = 0;
  while (start <= settings.size()) {
    size_t end = settings.find(';', start);
    if (end == std::string::npos) end = settings.size();
    const std::string entry = settings.substr(start, end - start);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      size_t b = 0, e = eq;
      while (b < e && (entry[b] == ' ' || entry[b] == '\t')) ++b;
      while (e > b && (entry[e - 1] == ' ' || entry[e - 1] == '\t')) --e;
      if (entry.compare(b, e - b, key) == 0) return entry.substr(eq + 1);
    }
    start = end + 1;
  }
  return std::string();
}

}  // namespace

int SensorCategoryCount() { return static_cast<int>(sizeof kCategories / sizeof kCategories[0]); }
const SensorCategory& SensorCategoryAt(int index) { return kCategories[index]; }
int SensorSubcategoryCount() { return static_cast<int>(sizeof kSubcategories / sizeof kSubcategories[0]); }
const SensorSubcategory& SensorSubcategoryAt(int index) { return kSubcategories[index]; }

int SensorCategoryIndex(const std::string& category) {
  if (category.empty()) return -1;
  for (int i = 0; i < SensorCategoryCount(); ++i)
    if (category == kCategories[i].code) return i;
  return -1;
}

int SensorSubcategoryIndex(const std::string& category, const std::string& subcategory) {
  if (category.empty() || subcategory.empty()) return -1;
  for (int i = 0; i < SensorSubcategoryCount(); ++i)
    if (category == kSubcategories[i].category && subcategory == kSubcategories[i].code) return i;
  return -1;
}

bool IsKnownSensorCategoryPair(const std::string& category, const std::string& subcategory) {
  return SensorCategoryIndex(category) >= 0 && SensorSubcategoryIndex(category, subcategory) >= 0;
}

bool DeriveSensorCategory(const std::string& method, const std::string& settings, std::string* category,
                          std::string* subcategory) {
  for (const category_rule_t& rule : kRules) {
    if (method != rule.method) continue;
    if (*rule.key) {
      const std::string value = RuleSettingValue(settings, rule.key);
      if (value.empty()) continue;
      const std::string accepted = std::string("|") + rule.values + "|";
      if (accepted.find("|" + value + "|") == std::string::npos) continue;
    }
    if (!*rule.category) return false;
    *category = rule.category;
    *subcategory = rule.subcategory;
    return true;
  }
  return false;
}

bool ResolveSensorCategory(const SensorDefinitionDraft& draft, std::string* category, std::string* subcategory) {
  if (!draft.category.empty() || !draft.subcategory.empty()) {
    if (!IsKnownSensorCategoryPair(draft.category, draft.subcategory)) return false;
    *category = draft.category;
    *subcategory = draft.subcategory;
    return true;
  }
  std::string c, s;
  DeriveSensorCategory(draft.method, draft.settings, &c, &s);
  *category = c;
  *subcategory = s;
  return true;
}

int SensorCategoryRuleCount() { return static_cast<int>(sizeof kRules / sizeof kRules[0]); }
const SensorCategoryRule& SensorCategoryRuleAt(int index) { return kRules[index]; }
