// One journal entry rendered in the event XML shape the event receiver
// reads, its values XML-escaped. No journal access (journal_subscription.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>

// The event level of a journal PRIORITY: 0-2 critical (1), 3 error (2),
// 4 warning (3), 5-6 information (4), 7 verbose (5); none or unreadable 4.
int JournalLevel(const std::string& priority);
// One entry's fields (name to value) and its time in microseconds since
// 1970 as event XML: Provider = SYSLOG_IDENTIFIER, EventID = MESSAGE_ID,
// Level, TimeCreated, Channel, Computer = _HOSTNAME, and the event data
// MESSAGE, _PID and _SYSTEMD_UNIT.
std::string JournalEntryXml(const std::map<std::string, std::string>& fields, uint64_t realtimeUsec,
                            const std::string& channel);
// The five XML entities for & < > " and '.
std::string XmlEscape(const std::string& text);
