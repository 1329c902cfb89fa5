// The audit trail: one nrvn_s_audit_log row per configuration change or
// operator action of a signed-in account (the write itself is
// storage/audit_log_write.h, so lower layers can audit too), and the newest
// 200 rows as the escaped HTML table body of the settings page.
// Not here: which actions are audited (each controller decides).
#pragma once

#include <cstdint>
#include <string>

#include "storage/audit_log_write.h"

class CDBU;

struct AuditRow {
  int64_t ts = 0;
  int64_t uid = 0;
  std::string who, action, entityType, entityId, detail;
};

std::string Int64ToText(int64_t value);
// 0 with the rows in html, -1 no database or the read failed (html empty).
int RenderAuditRows(CDBU* db, std::string* html);
std::string HtmlEscapeFull(const std::string& text);
