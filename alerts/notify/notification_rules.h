// Notification rules: the rule record the passes read, the weekly schedule
// test and the matching of a rule against a sensor or an event incident.
// Pure functions; the rule queries belong to the passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

// One enabled rule as the passes read it. src_mask bit 1: sensor incidents,
// bit 2: device and event incidents (a stored 0 or NULL reads as 1).
struct NotificationRule {
  int64_t ncid = 0;
  std::string min_severity;
  std::string device_filter;
  std::string schedule;
  int64_t src_mask = 1;
};

// The word a rule's "kind" filter matches: 1 "syslog", 2 "trap", 3
// "winevent", 4 "availability", 5 "probe", 6 "flow", else empty.
const char* EventKindFilterWord(int kind);

// True when the weekly window (days, from, to in local time) holds now.
bool ScheduleAllows(const std::string& schedule, int64_t now);
bool RuleMatchesSensorAlert(const std::string& severity, const std::string& minSeverity, int64_t did,
                            const std::string& filter);
// RuleMatchesSensorAlert with the rule's texts read once, for a pass that
// tests one rule against many incidents: Matches(SeverityRank(severity), did)
// answers as RuleMatchesSensorAlert(severity, minSeverity, did, filter).
struct SensorAlertMatcher {
  int min_rank = 0;
  bool never = false;       // the filter names an event field
  bool any_device = true;   // the filter names no device
  int64_t did = 0;
  bool Matches(int severityRank, int64_t alertDid) const {
    return severityRank >= min_rank && !never && (any_device || alertDid == did);
  }
};
SensorAlertMatcher MakeSensorAlertMatcher(const std::string& minSeverity, const std::string& filter);
bool RuleMatchesEventAlert(const std::string& severity, const std::string& minSeverity, int64_t did,
                           const std::string& filter, int kind, const std::string& source, const std::string& host,
                           const std::string& sourceAddress);

// The enabled rules with ncid, min_severity, device_filter, schedule and
// src_mask, in the order the database gives them; -1 when the query fails.
int ReadNotificationRules(CDBU* db, std::vector<NotificationRule>* out);
