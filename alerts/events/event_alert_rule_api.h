// The console's access to the event-alert rules: all rules as JSON, one
// rule's JSON object, validating and saving a rule (at most 200), deleting
// one, and testing which rule would decide a sample event and why. The
// events controller calls these and then has the event-alert sink reload.
// Not the sink's own matching (event_alert_rules.h).
#pragma once

#include <cstdint>
#include <string>

#include "alerts/events/event_alert_rules.h"

class CDBU;

constexpr int kEventAlertRuleLimit = 200;

// A stored rule with its enabled flag.
struct EventAlertRuleRow : EventAlertRule {
  int32_t enabled = 1;
};

// The event a rule test asks about.
struct EventAlertSample {
  int32_t severity = 3;
  int32_t kind = -1;
  std::string app;
  std::string msgid;
  std::string host;
  std::string source_ip;
};

// {"ok":true,"rules":[...]} in rule order (priority, then erid); 0, -1
// without a database or output, -2 when the rules could not be read.
int EventAlertRulesJson(CDBU* db, std::string* out);
// One rule object, with its kind word and floor word.
std::string EventAlertRuleJson(const EventAlertRuleRow& rule);
// Validates and saves: erid > 0 updates that rule, else a new rule is added
// (its id in *newErid). 0, or -1 with the reason in *error.
int EventAlertRuleSave(CDBU* db, const EventAlertRule& rule, bool enabled, std::string* error, int64_t* newErid);
// 0 with the rows deleted (0 when there was no such rule), -1 on a database
// error or an erid <= 0.
int EventAlertRuleDelete(CDBU* db, int64_t* rowsDeleted, int64_t erid);
// The verdict for the sample under the enabled rules and the global floor,
// with every matching rule (the later ones shadowed). 0, or -1 without a
// database or output.
int EventAlertRuleTest(CDBU* db, const EventAlertSample& sample, int32_t globalFloor, std::string* out);
