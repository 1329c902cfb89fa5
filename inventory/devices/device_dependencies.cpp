// Manual and automatic dependency rows.
#include "inventory/devices/device_dependencies.h"

#include <ctime>
#include <map>
#include <string>

#include "storage/dbu/dbu.h"

namespace {

std::string Id(int64_t v) { return std::to_string(static_cast<long long>(v)); }

int PairRow(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 2) (*static_cast<std::map<int64_t, int64_t>*>(user))[CDBU::ColumnInt64(row, 0)] = CDBU::ColumnInt64(row, 1);
  return 0;
}

int ReadPairs(CDBU* db, const char* sql, std::map<int64_t, int64_t>* out) {
  return db->Select(sql, -1, PairRow, out) < 0 ? -1 : 0;
}

std::string InsertSql(int64_t did, int64_t parent, const char* source, int64_t now) {
  return "INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) VALUES (" + Id(did) + ", " + Id(parent) +
         ", '" + source + "', " + Id(now) + ")";
}

}  // namespace

int DependencySetManual(CDBU* db, int64_t did, int64_t parentDid) {
  if (!db) return -1;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const std::string update = "UPDATE nrvn_s_dependency SET parent_did = " + Id(parentDid) +
                             ", dsource = 'manual', updated_at = " + Id(now) + " WHERE did = " + Id(did);
  const int changed = db->Update(update.data(), static_cast<int32_t>(update.size()));
  if (changed < 0) return -1;
  if (changed > 0) return 0;
  const std::string insert = InsertSql(did, parentDid, "manual", now);
  return db->Update(insert.data(), static_cast<int32_t>(insert.size())) == 1 ? 0 : -1;
}

int DependencySetManualMany(CDBU* db, const std::vector<int64_t>& dids, int64_t parentDid) {
  if (!db || parentDid <= 0) return -1;
  for (int64_t did : dids) {
    if (did == parentDid) continue;
    if (DependencySetManual(db, did, parentDid) != 0) return -1;
  }
  return 0;
}

int DependencyClearManual(CDBU* db, const std::vector<int64_t>& dids) {
  if (!db) return -1;
  for (int64_t did : dids) {
    const std::string sql = "DELETE FROM nrvn_s_dependency WHERE did = " + Id(did) + " AND dsource = 'manual'";
    if (db->Update(sql.data(), static_cast<int32_t>(sql.size())) < 0) return -1;
  }
  return 0;
}

int DependencyImportAuto(CDBU* db) {
  if (!db) return -1;
  std::map<int64_t, int64_t> links, existing;
  if (ReadPairs(db,
                "SELECT c.did, c.parent_device_id FROM nrvn_s_device c JOIN nrvn_s_device p ON p.did = "
                "c.parent_device_id WHERE COALESCE(c.node_kind,'device') = 'device'   AND "
                "COALESCE(p.node_kind,'device') = 'device'   AND COALESCE(c.parent_device_id,0) > 0",
                &links) != 0)
    return -1;
  if (ReadPairs(db, "SELECT did, parent_did FROM nrvn_s_dependency", &existing) != 0) return -1;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  int added = 0;
  for (const auto& [did, parent] : links) {
    if (existing.count(did)) continue;
    const std::string sql = InsertSql(did, parent, "auto", now);
    if (db->Update(sql.data(), static_cast<int32_t>(sql.size())) == 1) ++added;
  }
  return added;
}
