// Audit rows: the settings page's table body.
#include "web/access/audit_trail.h"

#include <ctime>
#include <vector>

#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "web/access/access_db.h"
#include "web/format/time_text.h"

std::string Int64ToText(int64_t value) { return std::to_string(static_cast<long long>(value)); }

std::string HtmlEscapeFull(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

int RenderAuditRows(CDBU* db, std::string* html) {
  if (html) html->clear();
  if (!db || !html) return -1;
  const std::string sql = "SELECT " + CDBU::TopClause(db, 200) +
                          "a.ts, a.uid, COALESCE(u.display_name, u.username, ''), a.action, "
                          "COALESCE(a.entity_type,''), COALESCE(a.entity_id,''), COALESCE(a.detail,'') "
                          "FROM nrvn_s_audit_log a LEFT JOIN nrvn_s_user u ON u.uid = a.uid "
                          "ORDER BY a.ts DESC, a.alid DESC" +
                          CDBU::LimitClause(db, 200);
  std::vector<AccessRow> rows;
  if (SelectRows(db, sql, nullptr, &rows) < 0) return -1;
  if (rows.empty()) {
    *html = "<tr><td colspan=\"5\" class=\"mut\">No configuration changes recorded yet.</td></tr>";
    return 0;
  }
  for (const AccessRow& r : rows) {
    AuditRow a;
    a.ts = RowInt64(r, 0);
    a.uid = RowInt64(r, 1);
    a.who = r[2];
    a.action = r[3];
    a.entityType = r[4];
    a.entityId = r[5];
    a.detail = r[6];
    const std::string when = LocalTimeText(a.ts, kTimeMinute);
    std::string who = a.who;
    if (who.empty()) who = a.uid > 0 ? "uid " + Int64ToText(a.uid) : "Control panel";
    std::string target;
    if (!a.entityType.empty() && !a.entityId.empty()) target = a.entityType + " " + a.entityId;
    else if (!a.entityType.empty()) target = a.entityType;
    else if (!a.entityId.empty()) target = a.entityId;
    else target = "\xE2\x80\x94";
    *html += "<tr><td class=\"mut\">" + HtmlEscapeFull(when) + "</td><td>" + HtmlEscapeFull(who) +
             "</td><td><code>" + HtmlEscapeFull(a.action) + "</code></td><td class=\"mut\">" +
             HtmlEscapeFull(target) + "</td><td>" + HtmlEscapeFull(a.detail) + "</td></tr>";
  }
  return 0;
}
