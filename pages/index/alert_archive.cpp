// The archive list.
#include "pages/index/alert_archive.h"

#include "alerts/incidents/incident_texts.h"
#include "alerts/incidents/severity_words.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"
#include "web/server/web_request.h"
#include "web/format/time_text.h"

int ArchivedAlertRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* rows = static_cast<std::vector<nv_archived_alert_t>*>(user);
  if (!rows || columns < 10) return 0;
  nv_archived_alert_t a;
  a.aid = CDBU::ColumnInt64(row, 0);
  a.did = CDBU::ColumnInt64(row, 1);
  a.device = CDBU::ColumnText(row, lengths, 2);
  a.severity = CDBU::ColumnText(row, lengths, 3);
  a.triggered_value = CDBU::ColumnText(row, lengths, 4);
  a.message = CDBU::ColumnText(row, lengths, 5);
  a.raised_at = CDBU::ColumnInt64(row, 6);
  a.cleared_at = CDBU::ColumnInt64(row, 7);
  a.comments = CDBU::ColumnInt64(row, 8);
  a.unit = CDBU::ColumnText(row, lengths, 9);
  if (columns > 17) ReadIncidentSensor(row, lengths, 10, &a.sensor);
  rows->push_back(std::move(a));
  return 0;
}

int LoadArchivedAlerts(CDBU* db, std::vector<nv_archived_alert_t>* rows, int64_t* total) {
  if (!db || !rows || !total) return -1;
  rows->clear();
  *total = 0;
  const std::string sql =
      "SELECT " + CDBU::TopClause(db, kArchiveListMax) +
      "a.aid, a.did, COALESCE(d.display_name,''), COALESCE(a.severity,''), COALESCE(a.triggered_value,''), "
      "COALESCE(a.message,''), a.raised_at, COALESCE(a.cleared_at,0), (SELECT COUNT(*) FROM nrvn_s_alert_comment ac "
      "WHERE ac.aid = a.aid), COALESCE(pd.unit,''), " +
      std::string(IncidentSensorColumnsSql()) + " FROM nrvn_s_alert a LEFT JOIN nrvn_s_device d ON d.did = a.did " +
      IncidentSensorJoinsSql() +
      " WHERE COALESCE(a.archived,0) = 1 ORDER BY COALESCE(a.cleared_at,0) DESC, a.aid DESC" +
      CDBU::LimitClause(db, kArchiveListMax);
  if (db->Select(sql.c_str(), -1, ArchivedAlertRowRead, rows) < 0) return -1;
  if (CDBU::SelectFirstInt64(db, "SELECT COUNT(*) FROM nrvn_s_alert WHERE COALESCE(archived,0) = 1", total) < 0) {
    return -1;
  }
  return 0;
}

namespace {

void Text(std::string* out, const char* key, const std::string& value) {
  *out += ",\"";
  *out += key;
  *out += "\":\"";
  JsonEscapeAppend(out, value);
  *out += "\"";
}

void Number(std::string* out, const char* key, int64_t value, bool first = false) {
  if (!first) *out += ",";
  *out += "\"";
  *out += key;
  *out += "\":" + std::to_string(value);
}

}  // namespace

std::string ArchivedAlertsJson(const std::vector<nv_archived_alert_t>& rows, int64_t total) {
  std::string out = "{\"ok\":true,\"total\":" + std::to_string(total) + ",\"shown\":" + std::to_string(rows.size()) +
                    ",\"alerts\":[";
  bool first = true;
  for (const nv_archived_alert_t& a : rows) {
    if (!first) out += ",";
    first = false;
    out += "{";
    Number(&out, "aid", a.aid, true);
    Number(&out, "did", a.did);
    Text(&out, "device", a.device);
    Text(&out, "severity", a.severity);
    // The badge word of every page, for the page to show.
    Text(&out, "label", SeverityBadge(a.severity).label);
    Text(&out, "triggered_value", a.triggered_value);
    Text(&out, "message", a.message);
    Number(&out, "raised_at", a.raised_at);
    Number(&out, "cleared_at", a.cleared_at);
    Number(&out, "comments", a.comments);
    Text(&out, "unit", a.unit);
    const std::string place = IncidentSensorPlaceText(a.sensor);
    Text(&out, "sensor",
         a.sensor.dpid > 0
             ? SensorLabelWithPlace(a.sensor.pname, a.sensor.primary_dpid, a.sensor.instance_count, place)
             : std::string());
    Text(&out, "place", place);
    // The message, the reading that fired and the clear time as the pages
    // show them (an event's key is no reading).
    Text(&out, "text", IncidentMessageText(a.message));
    Text(&out, "value_text", IncidentReadingText(a.triggered_value, a.unit));
    Text(&out, "cleared_text", a.cleared_at > 0 ? LocalTimeText(a.cleared_at) : std::string());
    Number(&out, "dpid", a.sensor.dpid);
    out += "}";
  }
  return out + "]}";
}

int AlertArchiveList(CWebRequest* request, CDBU* db) {
  if (!db) {
    static const char kNoDb[] = "{\"ok\":false,\"error\":\"no_db\"}";
    return request->SendJson(kNoDb, static_cast<int>(sizeof kNoDb - 1));
  }
  std::vector<nv_archived_alert_t> rows;
  int64_t total = 0;
  if (LoadArchivedAlerts(db, &rows, &total) != 0) {
    std::string body = "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"";
    JsonEscapeAppend(&body, "The archive could not be read from the database. Reload the page to try again.");
    body += "\"}";
    return request->SendJson(body.data(), static_cast<int>(body.size()));
  }
  const std::string body = ArchivedAlertsJson(rows, total);
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}
