// The signed-in account's name from the session table or the database.
#include "web/access/signed_in_name.h"

#include "storage/dbu/dbu.h"
#include "web/access/session_table.h"

std::string SignedInName(CDBU* db, int64_t uid) {
  if (!db || uid <= 0) return std::string();
  std::string name;
  const SessionTable* sessions = SessionTable::For(db);
  if (sessions && sessions->AccountName(uid, &name)) return name;
  const std::string sql =
      "SELECT COALESCE(NULLIF(display_name,''), username, '') FROM nrvn_s_user WHERE uid=" + std::to_string(uid);
  if (CDBU::SelectFirstText(db, sql, &name) != 1) name.clear();
  return name;
}
