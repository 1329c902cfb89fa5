// Severity ranks and levels.
#include "alerts/incidents/severity_words.h"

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
