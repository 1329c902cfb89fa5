// The service list and the class probe over the installed WMI client.
#include "collectors/mgmt/wmi/wmi_capability_queries.h"

#include "collectors/mgmt/wmi/wmi_query.h"
#include "collectors/mgmt/wmi/wmi_thread_outcome.h"

namespace {

constexpr size_t kMaxCounted = 64;

// The hint after a failed probe of a well-known temperature source.
std::string ProbeHint(const std::string& ns, const std::string& cls) {
  if (ns == "root\\LibreHardwareMonitor" || ns == "root\\OpenHardwareMonitor")
    return " That namespace is created by LibreHardwareMonitor / OpenHardwareMonitor while it runs AS "
           "ADMINISTRATOR; install and start it, or use the ACPI thermal-zone sensor (root\\WMI) instead.";
  if (cls == "MSAcpi_ThermalZoneTemperature")
    return " ACPI thermal zones are commonly unavailable on virtual machines; read the temperature from the "
           "hypervisor's host instead.";
  return std::string();
}

}  // namespace

int ListWindowsServices(const std::string& host, const std::string& user, const std::string& password,
                        std::vector<std::string>* names) {
  if (!names) return -1;
  names->clear();
  const WmiQueryTarget target{host, user, password, "root\\cimv2"};
  std::vector<WmiRow> rows;
  std::string error;
  if (WmiQuery(target, "SELECT Name FROM Win32_Service", static_cast<size_t>(-1), &rows, &error) < 0) {
    ThreadWmiOutcome().text = error;
    return -1;
  }
  for (const WmiRow& row : rows) {
    auto name = row.find("Name");
    if (name != row.end() && !name->second.empty()) names->push_back(name->second);
  }
  return static_cast<int>(names->size());
}

int ReadWmiTemperatures(const std::string& host, const std::string& user, const std::string& password,
                        const std::string& ns, const std::string& cls, const std::string& filter, bool) {
  std::string& text = ThreadWmiOutcome().text;
  text.clear();
  if (cls.empty() || ns.empty()) {
    text = "internal: the probe was asked for an empty class or namespace";
    return -1;
  }
  std::string query = "SELECT * FROM " + cls;
  if (!filter.empty()) query += " WHERE " + filter;
  const WmiQueryTarget target{host, user, password, ns};
  std::vector<WmiRow> rows;
  std::string error;
  const int n = WmiQuery(target, query, kMaxCounted, &rows, &error);
  if (n < 0) {
    text = error;
    if (!text.empty()) text += " (asked for " + cls + " in " + ns + ")" + ProbeHint(ns, cls);
    return -1;
  }
  return static_cast<int>(rows.size() < kMaxCounted ? rows.size() : kMaxCounted);
}
