// Whether a device is down from the counts of its availability sources, and
// the SQL pieces that count them. Shared by the device status roll-up, the
// due-sensor pass and the availability pass; not the roll-up query itself.
#pragma once

#include <cstdint>
#include <string>

// With reach sensors: down when every one fails. Without: down when a
// source fails, none answers and none is suppressed. A source fails when
// its collection failed ("error"); one in "critical" answered with a value
// beyond its critical threshold, so it answers like "ok" and "warning" (a
// breach is the sensor's state, not an outage of the device). Only a
// "reach_value" source, whose value is the reach itself, fails in
// "critical" too.
bool AvailabilityIsDown(int64_t failing, int64_t answering, int64_t suppressed, int64_t reach, int64_t reachFailing);
// The availability roles: "", "health", "reach", "reach_value" (exactly;
// a null role counts as empty).
bool IsAvailRole(const char* role);
// Methods whose sensors never count as failing or answering (exactly; a
// null or empty code is not excluded).
bool IsAvailExcludedMethod(const char* code);
// The condition selecting a device's availability sources over the alias.
std::string AvailabilitySourceSql(const char* alias);
// "('events','self','expr','composite')": methods that never count as failing
// or answering.
std::string AvailExcludedMethodsSql();
// Sources in "error"; sources in "ok", "warning" or "critical".
std::string AvailSqlErrorCount(const char* alias);
std::string AvailSqlOkCount(const char* alias);
std::string AvailSqlSuppressedCount(const char* alias);
std::string AvailSqlReachCount(const char* alias);
std::string AvailSqlReachFailCount(const char* alias);
// The five counts in the order error, ok, suppressed, reach, reach failing.
std::string AvailSqlColumns(const char* alias);
// The method joins the error and ok counts need; ends with a blank.
std::string AvailSqlJoins(const char* alias);
