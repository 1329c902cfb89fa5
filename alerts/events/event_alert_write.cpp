// Event incident rows and the device lookup by address.
#include "alerts/events/event_alert_write.h"

#include <cctype>
#include <cstdio>

#include "alerts/events/event_alert_rules.h"
#include "alerts/incidents/incident_store.h"
#include "alerts/incidents/severity_words.h"
#include "alerts/incidents/text_units.h"
#include "inventory/devices/db_retry.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

const char* SeverityWordForLevel(int32_t level) {
  if (level >= 0 && level <= 2) return "critical";
  if (level == 3) return "error";
  if (level == 4) return "warning";
  return "info";
}

std::string Cut(const std::string& s, size_t units) {
  std::string v = s;
  TruncateUtf8ToUnits(&v, units);
  return v;
}

void AddText(CDBUBindList* b, const std::string& s) { b->AddText(s.c_str(), static_cast<int32_t>(s.size())); }

struct FirstId {
  bool found = false;
  int64_t id = 0;
};

int TakeFirstId(void* user, void* row, const unsigned long*, int columns) {
  FirstId* f = static_cast<FirstId*>(user);
  if (!f->found && columns > 0) {
    f->found = true;
    f->id = CDBU::ColumnInt64(row, 0);
  }
  return 0;
}

bool LooksLikeAddress(const std::string& a) {
  if (a.empty() || a.size() > 45) return false;
  for (char c : a)
    if (!isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':') return false;
  return true;
}

}  // namespace

int WriteEventAlert(int32_t level, CDBU* db, int64_t did, const std::string& source, const std::string& kindWord,
                    const std::string& message, int64_t ts, const std::string& sourceLabel, int32_t eventKind,
                    const std::string& host, const std::string& sourceIp) {
  if (!db) return -1;
  const std::string severity = SeverityWordForLevel(level);
  const std::string key = EventAlertKey(source, kindWord, did, host, sourceIp);
  const std::string label = Cut(sourceLabel, kIncidentValueUnits);
  const std::string hostCut = Cut(host, kIncidentValueUnits);
  const std::string addressCut = Cut(sourceIp, 64);

  if (IsRecoveryEvent(eventKind, kindWord)) {
    const std::string clearKey = EventAlertKey(source, RecoveredKindFor(kindWord), did, host, sourceIp);
    static const char kClear[] =
        "UPDATE nrvn_s_alert SET state='cleared', cleared_at=?, notify_pending=0 WHERE did=? AND dpid=0 AND "
        "triggered_value=? AND state IN ('active','acknowledged')";
    CDBUBindList b;
    b.AddInt64(ts);
    b.AddInt64(did);
    AddText(&b, clearKey);
    return UpdatePreparedRetry(db, kClear, -1, &b) < 0 ? -1 : 0;
  }

  char back[512];
  snprintf(back, sizeof back,
           "UPDATE nrvn_s_alert SET state='active', acknowledged_at=NULL, acknowledged_by=NULL WHERE did=? AND "
           "dpid=0 AND triggered_value=? AND state='acknowledged' AND %d > (%s)",
           SeverityRank(severity), SeverityRankCaseSql());
  CDBUBindList b1;
  b1.AddInt64(did);
  AddText(&b1, key);
  if (db->UpdatePrepared(back, -1, &b1) < 0) return -1;

  const std::string rankOfBound =
      "(CASE ? WHEN 'critical' THEN 40 WHEN 'error' THEN 40 WHEN 'warning' THEN 30 WHEN 'info' THEN 10 ELSE 0 END)";
  const std::string stored = std::string("(") + SeverityRankCaseSql() + ")";
  const std::string refresh =
      "UPDATE nrvn_s_alert SET notify_pending=CASE WHEN " + rankOfBound + " > " + stored +
      " THEN 1 ELSE COALESCE(notify_pending,0) END, severity=CASE WHEN " + rankOfBound + " >= " + stored +
      " THEN ? ELSE severity END, message=?, last_seen=?, occurrences=COALESCE(occurrences,1)+1 "
      "WHERE did=? AND dpid=0 AND triggered_value=? AND state IN ('active','acknowledged')";
  CDBUBindList b2;
  AddText(&b2, severity);
  AddText(&b2, severity);
  AddText(&b2, severity);
  AddText(&b2, message);
  b2.AddInt64(ts);
  b2.AddInt64(did);
  AddText(&b2, key);
  const int n = db->UpdatePrepared(refresh.c_str(), -1, &b2);
  if (n < 0) return -1;
  if (n > 0) return 0;

  CDBUBindList ins;
  ins.AddInt64(did);
  AddText(&ins, severity);
  AddText(&ins, key);
  AddText(&ins, message);
  ins.AddInt64(ts);
  ins.AddInt64(ts);
  AddText(&ins, label);
  ins.AddInt64(eventKind);
  AddText(&ins, hostCut);
  AddText(&ins, addressCut);
  int64_t aid = 0;
  return db->InsertPrepared(
             "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, "
             "notify_pending, last_seen, occurrences, source_label, ev_kind, ev_host, ev_source_ip) VALUES (?, 0, ?, "
             "'active', ?, ?, ?, 1, ?, 1, ?, ?, ?, ?)",
             -1, &ins, &aid) < 0
             ? -1
             : 0;
}

int FindDeviceByAddress(CDBU* db, const std::string& address, int64_t* did) {
  if (!db || !did) return -1;
  if (!LooksLikeAddress(address)) return 0;
  const std::string top = CDBU::TopClause(db, 1);
  const std::string limit = CDBU::LimitClause(db, 1);
  const std::string queries[] = {
      "SELECT " + top + "did FROM nrvn_s_device WHERE primary_address=? ORDER BY did" + limit,
      "SELECT " + top + "did FROM nrvn_s_device_address WHERE ip_address=? ORDER BY did" + limit,
      "SELECT " + top +
          "e.resolved_device_id FROM nrvn_s_discovered_endpoint e JOIN nrvn_s_device d ON d.did = "
          "e.resolved_device_id WHERE e.ip_address=? ORDER BY e.epid DESC" +
          limit,
  };
  for (const std::string& sql : queries) {
    CDBUBindList b;
    AddText(&b, address);
    FirstId first;
    if (db->SelectBound(sql.c_str(), -1, &b, TakeFirstId, &first) < 0) return -1;
    if (first.found) {
      *did = first.id;
      return 1;
    }
  }
  return 0;
}
