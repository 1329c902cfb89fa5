// Listing, saving, deleting and testing event-alert rules for the console.
#include "alerts/events/event_alert_rule_api.h"

#include <cstdio>
#include <vector>

#include "alerts/incidents/severity_words.h"
#include "inventory/catalog/operator_texts.h"
#include "service/text/json_text.h"
#include "service/text/utf16_units.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

const char kAllRules[] =
    "SELECT erid, COALESCE(rname,''), COALESCE(priority,100), COALESCE(kind,-1), app, msgid, COALESCE(host,''), "
    "COALESCE(source_ip,''), sev_floor, COALESCE(sev_override,-1), suppress, enabled FROM nrvn_s_event_alert_rule "
    "ORDER BY COALESCE(priority,100), erid";

int CollectRow(void* user, void* row, const unsigned long* lengths, int) {
  EventAlertRuleRow r;
  r.erid = CDBU::ColumnInt64(row, 0);
  r.rname = CDBU::ColumnText(row, lengths, 1);
  r.priority = static_cast<int32_t>(CDBU::ColumnInt64(row, 2));
  r.kind = static_cast<int32_t>(CDBU::ColumnInt64(row, 3));
  r.app = CDBU::ColumnText(row, lengths, 4);
  r.msgid = CDBU::ColumnText(row, lengths, 5);
  r.host = CDBU::ColumnText(row, lengths, 6);
  r.source_ip = CDBU::ColumnText(row, lengths, 7);
  r.sev_floor = static_cast<int32_t>(CDBU::ColumnInt64(row, 8));
  r.sev_override = static_cast<int32_t>(CDBU::ColumnInt64(row, 9));
  r.suppress = CDBU::ColumnInt64(row, 10) != 0;
  r.enabled = static_cast<int32_t>(CDBU::ColumnInt64(row, 11));
  static_cast<std::vector<EventAlertRuleRow>*>(user)->push_back(std::move(r));
  return 0;
}

void ForgetRows(void* user) { static_cast<std::vector<EventAlertRuleRow>*>(user)->clear(); }

// Every rule in rule order; none when the read fails.
// The rules in rule order; none, and *failed set (when given), after a
// failed read.
std::vector<EventAlertRuleRow> AllRules(CDBU* db, bool* failed = nullptr) {
  std::vector<EventAlertRuleRow> rows;
  db->LockConnection();
  const int rc = CDBU::SelectWithRetry(db, kAllRules, static_cast<int32_t>(sizeof kAllRules - 1), CollectRow, &rows,
                                       ForgetRows);
  db->UnlockConnection();
  if (rc < 0) rows.clear();
  if (failed) *failed = rc < 0;
  return rows;
}

const char* KindWord(int32_t kind) {
  switch (kind) {
    case 1: return "syslog";
    case 2: return "trap";
    case 3: return "winevent";
    case 4: return "availability";
    case 5: return "probe";
    case 6: return "flow";
    default: return "any";
  }
}

void Member(std::string* out, const char* name, long long value) {
  *out += '"';
  *out += name;
  *out += "\":" + std::to_string(value) + ",";
}

void Member(std::string* out, const char* name, bool value) {
  *out += '"';
  *out += name;
  *out += value ? "\":true," : "\":false,";
}

void Member(std::string* out, const char* name, const std::string& value) {
  *out += '"';
  *out += name;
  *out += "\":" + JsonQuote(value) + ",";
}

// Closes an object whose last member left a trailing comma.
void Close(std::string* out, char closing) {
  if (!out->empty() && out->back() == ',') out->pop_back();
  *out += closing;
}

// The values of the insert and the update, in their common column order.
void BindRule(CDBUBindList* b, const EventAlertRule& r, bool enabled) {
  b->AddText(r.app.c_str(), static_cast<int32_t>(r.app.size()));
  b->AddText(r.msgid.c_str(), static_cast<int32_t>(r.msgid.size()));
  b->AddInt64(r.sev_floor);
  b->AddInt64(r.suppress ? 1 : 0);
  b->AddInt64(enabled ? 1 : 0);
  b->AddText(r.rname.c_str(), static_cast<int32_t>(r.rname.size()));
  b->AddInt64(r.priority);
  b->AddInt64(r.kind);
  b->AddText(r.host.c_str(), static_cast<int32_t>(r.host.size()));
  b->AddText(r.source_ip.c_str(), static_cast<int32_t>(r.source_ip.size()));
  b->AddInt64(r.sev_override);
}

// The refusal of a rule's values, or empty when they are acceptable.
std::string Refusal(const EventAlertRule& r) {
  struct Limit {
    const std::string* text;
    const char* field;
    unsigned units;
  };
  const Limit limits[] = {{&r.rname, "rule name", 128},
                          {&r.app, "application pattern", 256},
                          {&r.msgid, "message ID pattern", 256},
                          {&r.host, "host pattern", 256},
                          {&r.source_ip, "source address pattern", 64}};
  for (const Limit& l : limits)
    if (Utf16Length(*l.text) > l.units) return TooLongMessage(l.field, l.units);
  if (r.sev_floor < 0 || r.sev_floor > 7) return "floor must be 0-7";
  if (r.sev_override < -1 || r.sev_override > 7) return "severity override must be 0-7 or none";
  if (r.kind < -1 || r.kind > 6) return "unknown event kind";
  if (r.priority < 0 || r.priority > 9999) return "priority must be 0-9999";
  return std::string();
}

int Refuse(std::string* error, const std::string& why) {
  *error = why;
  return -1;
}

}  // namespace

std::string EventAlertRuleJson(const EventAlertRuleRow& r) {
  std::string out = "{";
  Member(&out, "erid", static_cast<long long>(r.erid));
  Member(&out, "priority", static_cast<long long>(r.priority));
  Member(&out, "kind", static_cast<long long>(r.kind));
  Member(&out, "floor", static_cast<long long>(r.sev_floor));
  Member(&out, "sev_override", static_cast<long long>(r.sev_override));
  Member(&out, "suppress", r.suppress);
  Member(&out, "enabled", r.enabled != 0);
  Member(&out, "rname", r.rname);
  Member(&out, "app", r.app);
  Member(&out, "msgid", r.msgid);
  Member(&out, "host", r.host);
  Member(&out, "source_ip", r.source_ip);
  Member(&out, "kind_name", std::string(KindWord(r.kind)));
  Member(&out, "floor_word", std::string(SeverityFloorWord(r.sev_floor)));
  Close(&out, '}');
  return out;
}

int EventAlertRulesJson(CDBU* db, std::string* out) {
  if (!db || !out) return -1;
  bool failed = false;
  const std::vector<EventAlertRuleRow> rules = AllRules(db, &failed);
  if (failed) return -2;
  std::string text = "{\"ok\":true,\"rules\":[";
  bool first = true;
  for (const EventAlertRuleRow& r : rules) {
    if (!first) text += ',';
    first = false;
    text += EventAlertRuleJson(r);
  }
  text += "]}";
  *out = std::move(text);
  return 0;
}

int EventAlertRuleSave(CDBU* db, const EventAlertRule& rule, bool enabled, std::string* error, int64_t* newErid) {
  if (newErid) *newErid = 0;
  if (!db || !error) return -1;
  const std::string why = Refusal(rule);
  if (!why.empty()) return Refuse(error, why);
  CDBUBindList b;
  BindRule(&b, rule, enabled);
  db->LockConnection();
  int rc = 0;
  if (rule.erid > 0) {
    static const char kUpdate[] =
        "UPDATE nrvn_s_event_alert_rule SET app=?, msgid=?, sev_floor=?, suppress=?, enabled=?, rname=?, "
        "priority=?, kind=?, host=?, source_ip=?, sev_override=? WHERE erid=?";
    b.AddInt64(rule.erid);
    const int changed = db->UpdatePrepared(kUpdate, static_cast<int32_t>(sizeof kUpdate - 1), &b);
    // The MariaDB connection counts matched rows, so an update that changes
    // nothing still counts one: 0 means there is no such rule.
    rc = changed < 0 ? Refuse(error, "update failed") : changed == 0 ? Refuse(error, "not found") : 0;
  } else {
    int64_t count = -1;
    if (CDBU::SelectFirstInt64(db, "SELECT COUNT(*) FROM nrvn_s_event_alert_rule", &count) < 0 || count < 0) {
      rc = Refuse(error, "the rule count could not be read; nothing was saved");
    } else if (count >= kEventAlertRuleLimit) {
      rc = Refuse(error, "rule limit reached (" + std::to_string(kEventAlertRuleLimit) + ")");
    } else {
      static const char kInsert[] =
          "INSERT INTO nrvn_s_event_alert_rule (app,msgid,sev_floor,suppress,enabled,rname,priority,kind,host,"
          "source_ip,sev_override) VALUES (?,?,?,?,?,?,?,?,?,?,?)";
      int64_t id = 0;
      const int inserted = db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &b, &id);
      if (inserted > 0 && id != 0) {
        if (newErid) *newErid = id;
      } else {
        rc = Refuse(error, "insert failed");
      }
    }
  }
  db->UnlockConnection();
  return rc;
}

int EventAlertRuleDelete(CDBU* db, int64_t* rowsDeleted, int64_t erid) {
  if (rowsDeleted) *rowsDeleted = 0;
  if (!db || erid <= 0) return -1;
  char sql[96];
  snprintf(sql, sizeof sql, "DELETE FROM nrvn_s_event_alert_rule WHERE erid=%lld", static_cast<long long>(erid));
  db->LockConnection();
  const int n = db->Delete(sql, -1);
  db->UnlockConnection();
  if (n < 0) return -1;
  if (rowsDeleted) *rowsDeleted = n;
  return 0;
}

int EventAlertRuleTest(CDBU* db, const EventAlertSample& s, int32_t globalFloor, std::string* out) {
  if (!db || !out) return -1;
  const std::vector<EventAlertRuleRow> rules = AllRules(db);
  const EventAlertRuleRow* winner = nullptr;
  std::string matches = "[";
  int matched = 0;
  for (const EventAlertRuleRow& r : rules) {
    if (r.enabled == 0 || !EventAlertRuleMatches(r, s.kind, s.app, s.msgid, s.host, s.source_ip)) continue;
    if (matched++) matches += ',';
    std::string m = "{";
    Member(&m, "erid", static_cast<long long>(r.erid));
    Member(&m, "shadowed", winner != nullptr);
    Member(&m, "rname", r.rname);
    Close(&m, '}');
    matches += m;
    if (!winner) winner = &r;
  }
  matches += ']';
  int64_t winnerId = 0;
  int32_t finalSeverity = s.severity;
  bool alerts = false;
  const bool suppressed = winner && winner->suppress;
  if (winner) {
    winnerId = winner->erid != 0 ? winner->erid : -1;
    if (winner->sev_override >= 0 && winner->sev_override <= 7) finalSeverity = winner->sev_override;
    alerts = !suppressed && winner->sev_floor >= 0 && finalSeverity <= winner->sev_floor;
  } else {
    alerts = globalFloor >= 0 && s.severity <= globalFloor;
  }
  const char* verdict = alerts ? "alert" : suppressed ? "suppressed" : "no alert";
  const char* why = suppressed ? "a suppress rule matched first"
                    : alerts   ? (winner ? "the winning rule's floor admits this severity"
                                         : "no rule matched; the global floor admits this severity")
                               : (winner ? "the winning rule's floor is stricter than this severity"
                                         : "no rule matched and the global floor is stricter than this severity");
  std::string text = "{";
  Member(&text, "ok", true);
  Member(&text, "verdict", std::string(verdict));
  Member(&text, "winner", static_cast<long long>(winnerId));
  Member(&text, "matched", static_cast<long long>(matched));
  Member(&text, "severity_in", static_cast<long long>(s.severity));
  Member(&text, "severity_final", static_cast<long long>(finalSeverity));
  Member(&text, "default_floor", static_cast<long long>(globalFloor));
  Member(&text, "why", std::string(why));
  text += "\"matches\":" + matches + "}";
  *out = std::move(text);
  return 0;
}
