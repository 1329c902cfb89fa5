// The service-name rules of the WMI role scan and the instance-name form.
// Pure: the names come from the watched host.
#include "inventory/provisioning/service_roles.h"

namespace {

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::set<std::string> ServiceRolesFromNames(const std::vector<std::string>& names) {
  std::set<std::string> roles;
  for (const std::string& name : names) {
    const std::string n = Lower(name);
    if (n == "mssqlserver" || StartsWith(n, "mssql$")) roles.insert("mssql");
    else if (n == "w3svc") roles.insert("iis");
    else if (StartsWith(n, "msexchange")) roles.insert("exchange");
    else if (n == "dns") roles.insert("dnssrv");
    else if (n == "vmms") roles.insert("hyperv");
    else if (n == "ntds") roles.insert("addc");
    else if (n == "dhcpserver") roles.insert("dhcpsrv");
    else if (n == "msmq") roles.insert("msmq");
  }
  return roles;
}

bool RunsDefaultSqlInstance(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (Lower(name) == "mssqlserver") return true;
  return false;
}

std::vector<std::string> MssqlInstancesFromServiceNames(const std::vector<std::string>& names) {
  std::vector<std::string> instances;
  for (const std::string& name : names) {
    if (name.size() <= 6 || Lower(name.substr(0, 6)) != "mssql$") continue;
    const std::string instance = name.substr(6);
    bool seen = false;
    for (const std::string& i : instances) seen = seen || i == instance;
    if (!seen) instances.push_back(instance);
  }
  return instances;
}

bool IsMssqlInstanceName(const std::string& name) {
  if (name.empty() || name.size() > 16) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
          c == '#'))
      return false;
  return true;
}
