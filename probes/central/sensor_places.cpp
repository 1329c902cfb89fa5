#include "probes/central/sensor_places.h"

#include <string>

#include "service/not_built.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr char kPlans[] = "remote probe plans";

struct VantageRow {
  bool found = false;
  int64_t primary = 0;
  int64_t pbid = 0;
};

int ReadVantageRow(void* user, void* row, const unsigned long*, int columns) {
  auto* out = static_cast<VantageRow*>(user);
  if (out->found || columns < 3) return 0;
  out->found = true;
  out->primary = CDBU::ColumnInt64(row, 1);
  out->pbid = CDBU::ColumnInt64(row, 2);
  return 0;
}

}  // namespace

int BumpProbePlanForDevice(CDBU* db, int64_t did) {
  if (!db || did <= 0) return 1;
  LogNotBuiltOnce("probes", kPlans);
  return 0;
}

int BumpProbePlanForSensor(CDBU* db, int64_t dpid) {
  if (!db || dpid <= 0) return 1;
  LogNotBuiltOnce("probes", kPlans);
  return 0;
}

int BumpProbePlanAll(CDBU* db) {
  if (!db) return -1;
  LogNotBuiltOnce("probes", kPlans);
  return 0;
}

int ReadSensorVantageRow(CDBU* db, int64_t dpid, int64_t* primaryDpid, int64_t* vantagePbid) {
  if (primaryDpid) *primaryDpid = 0;
  if (vantagePbid) *vantagePbid = 0;
  if (!db) return -1;
  if (dpid <= 0) return 0;
  const std::string sql =
      "SELECT did, COALESCE(primary_dpid,0), COALESCE(vantage_pbid,0) FROM nrvn_s_device_parameter WHERE dpid = " +
      std::to_string(dpid);
  VantageRow row;
  if (db->Select(sql.c_str(), -1, ReadVantageRow, &row) < 0) return -1;
  if (!row.found) return 0;
  if (primaryDpid) *primaryDpid = row.primary;
  if (vantagePbid) *vantagePbid = row.pbid;
  return 1;
}

int ListAddedVantages(CDBU* db, std::vector<int64_t>* dpids, int64_t dpid) {
  if (dpids) dpids->clear();
  if (dpid <= 0) return 1;
  if (!db || !dpids) return -1;
  const std::string sql =
      "SELECT dpid FROM nrvn_s_device_parameter WHERE primary_dpid = " + std::to_string(dpid) + " ORDER BY dpid";
  return CDBU::SelectInt64List(db, sql, dpids) < 0 ? -1 : 1;
}
