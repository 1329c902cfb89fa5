// Severity ranks, levels and the words of syslog levels.
#include "alerts/incidents/severity_words.h"

nv_severity_badge_t SeverityBadge(std::string_view word) {
  if (word == "critical") return {"crit", "CRITICAL"};
  if (word == "error") return {"crit", "ERROR"};
  if (word == "warning") return {"warn", "WARNING"};
  if (word == "ok") return {"ok", "OK"};
  return {"info", "INFO"};
}

void nv_severity_counts_t::Add(std::string_view word, int64_t n) {
  const std::string_view label = SeverityBadge(word).label;
  if (label == "CRITICAL") critical += n;
  else if (label == "ERROR") error += n;
  else if (label == "WARNING") warning += n;
  else info += n;
}

std::string SeverityCountsText(const nv_severity_counts_t& c) {
  return std::to_string(c.critical) + " critical · " + std::to_string(c.error) + " error · " +
         std::to_string(c.warning) + " warning · " + std::to_string(c.info) + " info";
}

int SeverityRank(std::string_view word) {
  if (word == "critical" || word == "error") return 40;
  if (word == "warning") return 30;
  if (word == "info") return 10;
  return 0;
}

int SeverityToSyslogLevel(std::string_view word) {
  if (word == "critical") return 2;
  if (word == "error") return 3;
  if (word == "warning") return 4;
  if (word == "info") return 6;
  return -1;
}

const char* SeverityRankCaseSql() {
  return "CASE severity WHEN 'critical' THEN 40 WHEN 'error' THEN 40 WHEN 'warning' THEN 30 WHEN 'info' THEN 10 "
         "ELSE 0 END";
}

const char* SyslogSeverityName(int level) {
  static const char* const kNames[] = {"Emergency", "Alert",  "Critical",      "Error",
                                       "Warning",   "Notice", "Informational", "Debug"};
  const unsigned u = static_cast<unsigned>(level);
  return u < 8 ? kNames[u] : "Notice";
}

const char* SyslogSeverityWord(int level) {
  static const char* const kWords[] = {"critical", "critical", "critical", "error",
                                       "warning",  "notice",   "info",     "debug"};
  const unsigned u = static_cast<unsigned>(level);
  return u < 8 ? kWords[u] : "notice";
}

const char* SeverityFloorWord(int level) {
  const unsigned u = static_cast<unsigned>(level);
  if (u <= 2) return "critical";
  if (u == 3) return "error";
  if (u == 4) return "warning";
  return "info";
}
