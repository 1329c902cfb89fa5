// Rule matching, evaluation, keys and the rule load.
#include "alerts/events/event_alert_rules.h"

#include "alerts/incidents/incident_store.h"
#include "alerts/incidents/text_units.h"
#include "collect/settings/wildcard_match.h"
#include "storage/dbu/dbu.h"

namespace {

int CollectRule(void* user, void* row, const unsigned long* lengths, int columns) {
  EventAlertRule r;
  r.app = CDBU::ColumnText(row, lengths, 0);
  r.msgid = CDBU::ColumnText(row, lengths, 1);
  r.sev_floor = static_cast<int32_t>(CDBU::ColumnInt64(row, 2));
  r.suppress = CDBU::ColumnInt64(row, 3) != 0;
  if (columns >= 10) {
    r.rname = CDBU::ColumnText(row, lengths, 4);
    r.priority = static_cast<int32_t>(CDBU::ColumnInt64(row, 5));
    r.kind = static_cast<int32_t>(CDBU::ColumnInt64(row, 6));
    r.host = CDBU::ColumnText(row, lengths, 7);
    r.source_ip = CDBU::ColumnText(row, lengths, 8);
    r.sev_override = static_cast<int32_t>(CDBU::ColumnInt64(row, 9));
  }
  if (columns >= 11) r.erid = CDBU::ColumnInt64(row, 10);
  static_cast<std::vector<EventAlertRule>*>(user)->push_back(r);
  return 0;
}

void ForgetRules(void* user) { static_cast<std::vector<EventAlertRule>*>(user)->clear(); }

bool PatternHolds(const std::string& pattern, const std::string& text) {
  return pattern.empty() || WildcardMatchNoCase(pattern, text);
}

std::string BuildKey(const std::string& source, const std::string& kindWord, int64_t did, const std::string& host,
                     const std::string& sourceIp) {
  std::string suffix = ":" + kindWord;
  const std::string& where = host.empty() ? sourceIp : host;
  if (did <= 0 && !where.empty()) suffix += "@" + where;
  return source + suffix;
}

}  // namespace

int LoadEventAlertRules(CDBU* db, std::vector<EventAlertRule>* out) {
  if (!db || !out) return -1;
  std::vector<EventAlertRule> rules;
  static const char kSql[] =
      "SELECT app, msgid, sev_floor, suppress, COALESCE(rname,''), COALESCE(priority,100), COALESCE(kind,-1), "
      "COALESCE(host,''), COALESCE(source_ip,''), COALESCE(sev_override,-1), erid FROM nrvn_s_event_alert_rule "
      "WHERE enabled=1 ORDER BY COALESCE(priority,100), erid";
  if (CDBU::SelectWithRetry(db, kSql, -1, CollectRule, &rules, ForgetRules) < 0) return -1;
  *out = std::move(rules);
  return 0;
}

int32_t ParseKindsOffMask(const std::string& text) {
  uint32_t mask = 0xFFFFFFFFu;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    int bit = -1;
    if (piece == "syslog") bit = 1;
    if (piece == "trap") bit = 2;
    if (piece == "winevent") bit = 3;
    if (piece == "availability") bit = 4;
    if (piece == "flow") bit = 6;
    if (bit > 0) mask &= ~(1u << bit);
    start = end + 1;
  }
  return static_cast<int32_t>(mask);
}

bool EventAlertRuleMatches(const EventAlertRule& rule, int32_t kind, const std::string& app, const std::string& msgid,
                           const std::string& host, const std::string& sourceIp) {
  if (rule.kind != -1 && rule.kind != kind) return false;
  return PatternHolds(rule.app, app) && PatternHolds(rule.msgid, msgid) && PatternHolds(rule.host, host) &&
         PatternHolds(rule.source_ip, sourceIp);
}

EventAlertVerdict EvaluateEventAlertRules(int32_t severity, int32_t kind, const std::string& app,
                                          const std::string& msgid, const std::string& host,
                                          const std::string& sourceIp, const std::vector<EventAlertRule>& rules,
                                          int32_t floor) {
  EventAlertVerdict v;
  v.severity = severity;
  for (const EventAlertRule& r : rules) {
    if (!EventAlertRuleMatches(r, kind, app, msgid, host, sourceIp)) continue;
    v.erid = r.erid;
    if (r.sev_override >= 0 && r.sev_override <= 7) v.severity = r.sev_override;
    v.alert = !r.suppress && r.sev_floor >= 0 && v.severity <= r.sev_floor;
    return v;
  }
  v.alert = floor >= 0 && v.severity <= floor;
  return v;
}

std::string EventAlertKey(const std::string& source, const std::string& kindWord, int64_t did, const std::string& host,
                          const std::string& sourceIp) {
  std::string key = BuildKey(source, kindWord, did, host, sourceIp);
  std::string probe = key;
  if (!TruncateUtf8ToUnits(&probe, kIncidentValueUnits)) return key;
  std::string shortSource = source;
  TruncateUtf8ToUnits(&shortSource, 128);
  key = BuildKey(shortSource, kindWord, did, host, sourceIp);
  TruncateUtf8ToUnits(&key, kIncidentValueUnits);
  return key;
}

std::string RecoveredKindFor(const std::string& kindWord) {
  if (kindWord == "device.up") return "device.down";
  if (kindWord == "probe.online") return "probe.offline";
  if (kindWord == "monitor.online") return "monitor.offline";
  if (kindWord == "monitor.judging") return "monitor.not_judging";
  if (kindWord == "flow.resumed") return "flow.silent";
  return std::string();
}

bool IsRecoveryEvent(int32_t kind, const std::string& msgid) {
  if (RecoveredKindFor(msgid).empty()) return false;
  return msgid == "flow.resumed" ? kind == 6 : kind == 4;
}
