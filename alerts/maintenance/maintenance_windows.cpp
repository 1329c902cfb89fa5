// Maintenance window rows.
#include "alerts/maintenance/maintenance_windows.h"

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

int CollectWindow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  MaintenanceWindow w;
  w.mwid = CDBU::ColumnInt64(row, 0);
  w.name = CDBU::ColumnText(row, lengths, 1);
  w.did = CDBU::ColumnInt64(row, 2);
  w.starts_at = CDBU::ColumnInt64(row, 3);
  w.ends_at = CDBU::ColumnInt64(row, 4);
  static_cast<std::vector<MaintenanceWindow>*>(user)->push_back(w);
  return 0;
}

}  // namespace

int AddMaintenanceWindow(CDBU* db, const std::string& name, int64_t did, int64_t startsAt, int64_t endsAt,
                         int64_t createdBy, int64_t* mwid) {
  if (!db || did < 0 || startsAt <= 0 || endsAt <= startsAt) return -1;
  CDBUBindList b;
  b.AddText(name.c_str(), static_cast<int32_t>(name.size()));
  b.AddInt64(did);
  b.AddInt64(startsAt);
  b.AddInt64(endsAt);
  b.AddInt64(startsAt);
  b.AddInt64(createdBy);
  int64_t id = 0;
  const int n = db->InsertPrepared(
      "INSERT INTO nrvn_s_maint_window (mname, did, starts_at, ends_at, created_at, created_by) VALUES (?, ?, ?, ?, "
      "?, ?)",
      -1, &b, &id);
  if (n != 1 || id == 0) return -1;
  if (mwid) *mwid = id;
  return 0;
}

int MaintenanceWindowList(CDBU* db, int64_t now, std::vector<MaintenanceWindow>* out) {
  if (!db || !out) return -1;
  const std::string sql =
      "SELECT mwid, COALESCE(mname,''), did, starts_at, ends_at FROM nrvn_s_maint_window WHERE ends_at > " +
      std::to_string(now) + " ORDER BY starts_at, mwid";
  return db->Select(sql.c_str(), -1, CollectWindow, out) < 0 ? -1 : 0;
}

int DevicesInMaintenance(CDBU* db, std::vector<int64_t>* dids, int64_t now, bool* global) {
  if (!db || !dids || !global) return -1;
  dids->clear();
  *global = false;
  const std::string t = std::to_string(now);
  std::vector<int64_t> rows;
  if (CDBU::SelectInt64List(db, "SELECT did FROM nrvn_s_maint_window WHERE starts_at <= " + t + " AND ends_at > " + t,
                            &rows) < 0)
    return -1;
  for (int64_t did : rows) {
    if (did == 0)
      *global = true;
    else
      dids->push_back(did);
  }
  return 0;
}
