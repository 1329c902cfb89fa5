// What a Windows host's service names say about it: the server roles they
// stand for, the named SQL Server instances among them, and the only form of
// instance name that is built into a query or override. Pure; the names come
// from the watched host.
#pragma once

#include <set>
#include <string>
#include <vector>

// Role names of the services (case-blind rules), ordered.
std::set<std::string> ServiceRolesFromNames(const std::vector<std::string>& names);
// Whether the default SQL Server instance ("MSSQLSERVER") is among them.
bool RunsDefaultSqlInstance(const std::vector<std::string>& names);
// Named SQL Server instances ("MSSQL$<name>"), each once, in list order.
std::vector<std::string> MssqlInstancesFromServiceNames(const std::vector<std::string>& names);
// 1 to 16 ASCII letters, digits, '_', '$' or '#'.
bool IsMssqlInstanceName(const std::string& name);
