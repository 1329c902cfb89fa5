// Default event-alert rules and their one-shot flags, each group in one
// transaction with its flag.
#include "inventory/catalog/default_event_rules.h"

#include <cstdio>
#include <string>

#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

void SeedLine(const char* format, const char* text = "") {
  printf(format, text);
  fflush(stdout);
}

}  // namespace

int SeedDeviceEventRules(CDBU* db) {
  if (!db) return -1;
  std::string flag;
  if (CDBU::SelectFirstText(db, "SELECT v FROM nrvn_s_appstate WHERE k='evrules_seeded'", &flag) < 0) {
    SeedLine("[seed] the event-rule flag could not be read; the default rules are checked again next start\n");
    return -1;
  }
  if (!flag.empty()) return 0;
  int64_t rules = 0;
  if (CDBU::SelectFirstInt64(db, "SELECT COUNT(*) FROM nrvn_s_event_alert_rule", &rules) <= 0) {
    SeedLine("[seed] the event rules could not be counted; the default rules are checked again next start\n");
    return -1;
  }
  CDBUTransaction tx(db);
  bool inserted = false;
  bool ok = tx.Begin() == 0;
  if (ok && rules == 0) {
    ok = tx.Insert("INSERT INTO nrvn_s_event_alert_rule (app,msgid,sev_floor,suppress,enabled,rname,priority,kind,"
                   "sev_override) VALUES ('','',4,0,1,'SNMP traps',100,2,-1)",
                   "the SNMP traps rule") >= 0 &&
         tx.Insert("INSERT INTO nrvn_s_event_alert_rule (app,msgid,sev_floor,suppress,enabled,rname,priority,kind,"
                   "sev_override) VALUES ('','',3,0,1,'Device down',100,4,-1)",
                   "the device down rule") >= 0;
    inserted = ok;
  }
  if (ok) {
    const int changed = tx.Update("UPDATE nrvn_s_appstate SET v='1' WHERE k='evrules_seeded'", "the one-shot flag");
    ok = changed >= 0;
    if (ok && changed == 0)
      ok = tx.Insert("INSERT INTO nrvn_s_appstate (k, v) VALUES ('evrules_seeded','1')", "the one-shot flag") >= 0;
  }
  if (ok) ok = tx.Commit() == 0;
  if (!ok) {
    SeedLine("[seed] the default event-alert rules were NOT seeded (%s); tried again next start\n",
             tx.FailureText().c_str());
    return -1;
  }
  if (inserted) SeedLine("[seed] default event-alert rules seeded (SNMP traps @ warning, device down @ error)\n");
  return 0;
}

// One default rule seeded once under its own one-shot flag: what names the
// rule in the start-up lines, the rule's row and what the seeded line says.
struct OneShotRule {
  const char* flag;    // the nrvn_s_appstate key
  const char* rule;    // "the interval-short rule": the insert step, and where the flag is unreadable
  const char* name;    // "the interval-short event rule": when it is not seeded
  const char* values;  // the rule row's VALUES list
  const char* seeded;  // "sensor interval too short @ warning"
};

void SeedOneShotRule(CDBU* db, const OneShotRule& rule) {
  if (!db) return;
  std::string flag;
  const int found = CDBU::SelectFirstText(
      db, std::string("SELECT v FROM nrvn_s_appstate WHERE k='") + rule.flag + "'", &flag);
  if (found < 0) {
    SeedLine("[seed] the event-rule flag could not be read; %s is checked again next start\n", rule.rule);
    return;
  }
  if (found > 0) return;
  CDBUTransaction tx(db);
  const bool ok =
      tx.Begin() == 0 &&
      tx.Insert(std::string("INSERT INTO nrvn_s_event_alert_rule (app,msgid,sev_floor,suppress,enabled,rname,priority,"
                            "kind,sev_override) VALUES ") + rule.values,
                rule.rule) >= 0 &&
      tx.Insert(std::string("INSERT INTO nrvn_s_appstate (k, v) VALUES ('") + rule.flag + "','1')",
                "its one-shot flag") >= 0 &&
      tx.Commit() == 0;
  if (ok) SeedLine("[seed] default event-alert rule seeded (%s)\n", rule.seeded);
  else
    SeedLine(("[seed] " + std::string(rule.name) + " was NOT seeded (%s); tried again next start\n").c_str(),
             tx.FailureText().c_str());
}

void SeedIntervalShortRule(CDBU* db) {
  SeedOneShotRule(db, {"evrules_intshort_seeded", "the interval-short rule", "the interval-short event rule",
                       "('norvane','sensor.interval_short',4,0,1,'Sensor interval too short',100,-1,-1)",
                       "sensor interval too short @ warning"});
}

// An exporter that falls silent raises the device's incident at warning,
// whatever the sink's floor: its event is of the flow kind, which no other
// default rule matches.
void SeedFlowSilenceRule(CDBU* db) {
  SeedOneShotRule(db, {"evrules_flowsilent_seeded", "the flow-silence rule", "the flow-silence event rule",
                       "('norvane','flow.silent',4,0,1,'Flow silence',100,6,-1)", "flow silence @ warning"});
}

int SeedDefaultEventRules(CDBU* db) {
  if (!db) return -1;
  const int rc = SeedDeviceEventRules(db);
  SeedIntervalShortRule(db);
  SeedFlowSilenceRule(db);
  return rc;
}
