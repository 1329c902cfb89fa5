// The service-name rules of the WMI role scan and the instance-name form.
#include <gtest/gtest.h>

#include "inventory/provisioning/service_roles.h"

namespace {

TEST(ServiceRoles, NamesMapToRolesAndNamedInstances) {
  const std::vector<std::string> names = {"MSSQLSERVER", "MSSQL$SALES", "mssql$Sales", "MSSQL$SALES", "MSSQL$",
                                          "W3SVC", "MSExchangeIS", "MSExchangeTransport", "DNS", "vmms", "NTDS",
                                          "DHCPServer", "MSMQ", "Spooler", "dnscache"};
  EXPECT_EQ((std::set<std::string>{"addc", "dhcpsrv", "dnssrv", "exchange", "hyperv", "iis", "msmq", "mssql"}),
            ServiceRolesFromNames(names));
  EXPECT_EQ((std::vector<std::string>{"SALES", "Sales"}), MssqlInstancesFromServiceNames(names));
  EXPECT_EQ(std::set<std::string>{"mssql"}, ServiceRolesFromNames({"MSSQL$"}));
  EXPECT_TRUE(MssqlInstancesFromServiceNames({"MSSQL$", "MSSQLSERVER"}).empty());
  EXPECT_TRUE(RunsDefaultSqlInstance({"W3SVC", "mssqlServer"}));
  EXPECT_FALSE(RunsDefaultSqlInstance({"MSSQL$SALES", "MSSQLSERVERX"}));
}

TEST(ServiceRoles, InstanceNamesAreLettersDigitsAndAFewSigns) {
  for (const char* good : {"SQLEXPRESS", "SALES", "a_b$c#1", "ABCDEFGHIJKLMNOP"})
    EXPECT_TRUE(IsMssqlInstanceName(good)) << good;
  for (const char* bad : {"", "ABCDEFGHIJKLMNOPQ", "SQL\"X", "SQL\\X", "a b", "x'y", "SQL;X", "é"})
    EXPECT_FALSE(IsMssqlInstanceName(bad)) << bad;
}

}  // namespace
