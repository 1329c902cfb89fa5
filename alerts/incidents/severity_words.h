// The two severity scales: the words of incidents ("critical", "error",
// "warning", "info") with their rank and the syslog level each stands for as
// an event floor, and the names and words shown for syslog levels 0 to 7.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The badge a status or incident severity wears on every page: its tone
// ("crit" for critical and error, which rank alike, "warn", "ok", else
// "info") and its label, the word itself in upper case ("CRITICAL", "ERROR",
// "WARNING", "OK"; any other word "INFO"), so that an incident stored as
// error never reads as critical on one page and error on the next.
struct nv_severity_badge_t {
  const char* tone;
  const char* label;
};
nv_severity_badge_t SeverityBadge(std::string_view word);

// Incidents counted by the label their badge reads: CRITICAL, ERROR,
// WARNING, and INFO for every other word, so that a count line and the
// badges beside it name the same incidents with the same words.
struct nv_severity_counts_t {
  int64_t critical = 0, error = 0, warning = 0, info = 0;
  void Add(std::string_view word, int64_t n = 1);
  int64_t Total() const { return critical + error + warning + info; }
};
// Every severity with its count, zeros included, in the badges' words:
// "0 critical · 2 error · 0 warning · 0 info".
std::string SeverityCountsText(const nv_severity_counts_t& counts);

// "critical" and "error" 40, "warning" 30, "info" 10, any other text 0.
int SeverityRank(std::string_view word);
// "critical" 2, "error" 3, "warning" 4, "info" 6, any other text -1.
int SeverityToSyslogLevel(std::string_view word);
// The rank CASE over the column severity, for statements.
const char* SeverityRankCaseSql();
// The display name of a syslog level: "Emergency" ... "Debug"; a level
// outside 0 to 7 is "Notice".
const char* SyslogSeverityName(int level);
// The lower-case word of a level in event lists and CSV: 0 to 2 "critical",
// 3 "error", 4 "warning", 5 "notice", 6 "info", 7 "debug", others "notice".
const char* SyslogSeverityWord(int level);
// The incident word of a severity floor: 0 to 2 "critical", 3 "error",
// 4 "warning", anything else "info".
const char* SeverityFloorWord(int level);
