// Sets of sensor-type ids and sensor-type rows read for provisioning.
#include "inventory/provisioning/provisioning_reads.h"

#include "storage/dbu/dbu.h"

namespace {

int ReadPid(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 1) static_cast<std::set<int64_t>*>(user)->insert(CDBU::ColumnInt64(row, 0));
  return 0;
}

void ClearPids(void* user) { static_cast<std::set<int64_t>*>(user)->clear(); }

int ReadTypeRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  SensorTypeRow r;
  r.pid = CDBU::ColumnInt64(row, 0);
  r.method = CDBU::ColumnText(row, lengths, 1);
  r.default_interval = static_cast<int32_t>(CDBU::ColumnInt64(row, 2));
  r.code = CDBU::ColumnText(row, lengths, 3);
  r.name = CDBU::ColumnText(row, lengths, 4);
  static_cast<std::vector<SensorTypeRow>*>(user)->push_back(std::move(r));
  return 0;
}

void ClearTypeRows(void* user) { static_cast<std::vector<SensorTypeRow>*>(user)->clear(); }

}  // namespace

int ReadPidSet(CDBU* db, const std::string& sql, std::set<int64_t>* pids) {
  pids->clear();
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadPid, pids, ClearPids) < 0) {
    pids->clear();
    return -1;
  }
  return 0;
}

int ReadSensorTypeRows(CDBU* db, const std::string& sql, std::vector<SensorTypeRow>* rows) {
  rows->clear();
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadTypeRow, rows, ClearTypeRows) <
      0) {
    rows->clear();
    return -1;
  }
  return 0;
}
