// The audit trail: one nrvn_s_audit_log row per configuration change or
// operator action of a signed-in account, written so that it is never lost
// silently (a write after a reconnect is checked before it is repeated; what
// cannot be stored goes whole into the process log), and the newest 200 rows
// as the escaped HTML table body of the settings page.
// Not here: which actions are audited (each controller decides).
#pragma once

#include <cstdint>
#include <string>

class CDBU;

struct AuditRow {
  int64_t ts = 0;
  int64_t uid = 0;
  std::string who, action, entityType, entityId, detail;
};

// 0 stored, -1 not stored.
int AuditLogWrite(CDBU* db, const std::string& action, int64_t uid, const char* entityType,
                  const std::string& entityId, const std::string& detail, int64_t ts);
std::string ClipAuditDetail(const std::string& detail);
std::string Int64ToText(int64_t value);
// 0 with the rows in html, -1 no database or the read failed (html empty).
int RenderAuditRows(CDBU* db, std::string* html);
std::string HtmlEscapeFull(const std::string& text);
