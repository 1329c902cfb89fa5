// The event-alert rules: which received events open incidents, at which
// severity, and the keys and recovery words of those incidents. Pure except
// the rule load; not the writing of incidents (event_alert_write.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

struct EventAlertRule {
  std::string rname;
  int64_t erid = 0;
  int32_t priority = 100;
  int32_t kind = -1;  // -1: any kind
  std::string app;
  std::string msgid;
  std::string host;
  std::string source_ip;
  int32_t sev_floor = 3;
  int32_t sev_override = -1;  // -1: none
  bool suppress = false;
};

struct EventAlertVerdict {
  bool alert = false;
  int32_t severity = 0;
  int64_t erid = 0;
};

// The enabled rules in evaluation order (priority, then erid); rows read
// before a failure are dropped. 0 / -1.
int LoadEventAlertRules(CDBU* db, std::vector<EventAlertRule>* out);
// -1 with the bits of the named kinds cleared ("syslog", "trap", "winevent",
// "availability", "flow"; exact words split at ',').
int32_t ParseKindsOffMask(const std::string& text);
bool EventAlertRuleMatches(const EventAlertRule& rule, int32_t kind, const std::string& app, const std::string& msgid,
                           const std::string& host, const std::string& sourceIp);
// The first matching rule decides; without one, the floor.
EventAlertVerdict EvaluateEventAlertRules(int32_t severity, int32_t kind, const std::string& app,
                                          const std::string& msgid, const std::string& host,
                                          const std::string& sourceIp, const std::vector<EventAlertRule>& rules,
                                          int32_t floor);
// "source:kind", with "@host-or-address" when no device is known; at most
// 256 UTF-16 units.
std::string EventAlertKey(const std::string& source, const std::string& kindWord, int64_t did, const std::string& host,
                          const std::string& sourceIp);
// The kind word a recovery word clears, or the empty text.
std::string RecoveredKindFor(const std::string& kindWord);
// Whether an event of this kind and kind word is a recovery.
bool IsRecoveryEvent(int32_t kind, const std::string& msgid);
