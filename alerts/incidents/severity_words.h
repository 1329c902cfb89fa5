// The two severity scales: the words of incidents ("critical", "error",
// "warning", "info") with their rank and the syslog level each stands for as
// an event floor, and the names and words shown for syslog levels 0 to 7.
#pragma once

#include <string>
#include <string_view>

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
