// Writing one nrvn_s_audit_log row so that it is never lost silently: a
// write that failed across a reconnect is checked before it is repeated, and
// a row that cannot be stored goes whole into the process log.
// Not here: which actions are audited (each caller decides), reading the
// trail back (the console's audit page).
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// 0 stored, -1 not stored (no database, no action, no account, or the write failed).
int AuditLogWrite(CDBU* db, const std::string& action, int64_t uid, const char* entityType,
                  const std::string& entityId, const std::string& detail, int64_t ts);
// The detail cut to 1000 bytes at a character boundary and marked "...".
std::string ClipAuditDetail(const std::string& detail);
