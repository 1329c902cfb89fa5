// Availability counts and the down rule.
#include "inventory/status/availability_counts.h"

#include <cstring>

namespace {

std::string Prefix(const char* alias) { return alias && *alias ? std::string(alias) + "." : std::string(); }

}  // namespace

bool AvailabilityIsDown(int64_t failing, int64_t answering, int64_t suppressed, int64_t reach, int64_t reachFailing) {
  if (reach > 0) return reachFailing >= reach;
  return failing > 0 && answering == 0 && suppressed == 0;
}

bool IsAvailRole(const char* role) {
  if (!role || !*role) return true;
  for (const char* r : {"health", "reach", "reach_value"})
    if (strcmp(role, r) == 0) return true;
  return false;
}

bool IsAvailExcludedMethod(const char* code) {
  if (!code || !*code) return false;
  for (const char* c : {"events", "self", "expr", "composite"})
    if (strcmp(code, c) == 0) return true;
  return false;
}

std::string AvailabilitySourceSql(const char* alias) {
  const std::string p = Prefix(alias);
  return "(COALESCE(" + p + "primary_dpid,0) = 0 OR COALESCE(" + p + "avail_role,'') IN ('reach','reach_value'))";
}

std::string AvailExcludedMethodsSql() { return "('events','self','expr','composite')"; }

std::string AvailSqlErrorCount(const char* alias) {
  return "COALESCE(SUM(CASE WHEN " + Prefix(alias) +
         "last_status = 'error' AND COALESCE(nvavm_.code,'') "
         "NOT IN " +
         AvailExcludedMethodsSql() + " THEN 1 ELSE 0 END),0)";
}

std::string AvailSqlOkCount(const char* alias) {
  return "COALESCE(SUM(CASE WHEN " + Prefix(alias) +
         "last_status IN ('ok','warning','critical') AND COALESCE(nvavm_.code,'') NOT "
         "IN " +
         AvailExcludedMethodsSql() + " THEN 1 ELSE 0 END),0)";
}

std::string AvailSqlSuppressedCount(const char* alias) {
  return "COALESCE(SUM(CASE WHEN " + Prefix(alias) + "last_status = 'suppressed' THEN 1 ELSE 0 END),0)";
}

std::string AvailSqlReachCount(const char* alias) {
  return "COALESCE(SUM(CASE WHEN COALESCE(" + Prefix(alias) +
         "avail_role,'') IN ('reach','reach_value') THEN 1 ELSE 0 "
         "END),0)";
}

std::string AvailSqlReachFailCount(const char* alias) {
  const std::string p = Prefix(alias);
  return "COALESCE(SUM(CASE WHEN COALESCE(" + p + "avail_role,'') = 'reach' AND " + p +
         "last_status = 'error' THEN 1 WHEN COALESCE(" + p + "avail_role,'') = 'reach_value' AND " + p +
         "last_status IN ('error','critical') THEN 1 ELSE 0 END),0)";
}

std::string AvailSqlColumns(const char* alias) {
  return AvailSqlErrorCount(alias) + ", " + AvailSqlOkCount(alias) + ", " + AvailSqlSuppressedCount(alias) + ", " +
         AvailSqlReachCount(alias) + ", " + AvailSqlReachFailCount(alias);
}

std::string AvailSqlJoins(const char* alias) {
  return " LEFT JOIN nrvn_s_parameter_def nvavd_ ON nvavd_.pid = " + Prefix(alias) +
         "pid LEFT JOIN nrvn_s_collection_method nvavm_ ON nvavm_.mid = nvavd_.mid ";
}
