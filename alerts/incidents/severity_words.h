// The severity words of incidents: their rank and the syslog level each
// stands for as an event floor. Not the syslog levels' own names.
#pragma once

#include <string>
#include <string_view>

// "critical" and "error" 40, "warning" 30, "info" 10, any other text 0.
int SeverityRank(std::string_view word);
// "critical" 2, "error" 3, "warning" 4, "info" 6, any other text -1.
int SeverityToSyslogLevel(std::string_view word);
// The rank CASE over the column severity, for statements.
const char* SeverityRankCaseSql();
