// Bumping the remote probes' plan versions and remembering the bumps that
// failed until a retry succeeds.
#include "probes/central/plans/plan_versions.h"

#include <mutex>
#include <set>
#include <string>

#include "inventory/plan_change.h"
#include "probes/central/registry/probe_registry.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

struct FailedBumps {
  std::mutex mutex;
  std::set<int64_t> devices;
  bool all = false;
};

FailedBumps& Failed() {
  static FailedBumps* failed = new FailedBumps();
  return *failed;
}

void NoteReplanAll() {
  FailedBumps& f = Failed();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.all = true;
}

struct VersionRow {
  bool found = false;
  int64_t value = 0;
};

int ReadVersion(void* user, void* row, const unsigned long*, int columns) {
  auto* r = static_cast<VersionRow*>(user);
  if (r->found || columns < 1) return 0;
  r->found = true;
  r->value = CDBU::ColumnInt64(row, 0);
  return 0;
}

void ResetVersion(void* user) { *static_cast<VersionRow*>(user) = VersionRow(); }

}  // namespace

int BumpProbePlanForDevice(CDBU* db, int64_t did) {
  if (!db || did <= 0) return 1;
  const std::string id = std::to_string(did);
  const std::string sql =
      "UPDATE nrvn_s_probe SET desired_config_version=COALESCE(desired_config_version,0)+1 WHERE is_local=0 AND "
      "pbid>1 AND (pbid=(SELECT COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE did=" +
      id + ") OR pbid IN (SELECT vantage_pbid FROM nrvn_s_device_parameter WHERE did=" + id + " AND vantage_pbid>0))";
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) {
    NoteFailedPlanBump(did);
    LogPrintf("[db] remote probe plan bump for device %lld failed -- retried at the next probe config poll\n",
              static_cast<long long>(did));
    return -1;
  }
  return 0;
}

int BumpProbePlanForSensor(CDBU* db, int64_t dpid) {
  if (!db || dpid <= 0) return 1;
  int64_t did = 0;
  if (CDBU::SelectFirstInt64(db, "SELECT did FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid),
                             &did) < 0) {
    NoteReplanAll();
    LogPrintf(
        "[db] remote probe plan bump for sensor %lld: its device could not be read -- every probe is re-planned at "
        "the next config poll\n",
        static_cast<long long>(dpid));
    return -1;
  }
  if (did <= 0) return 0;
  return BumpProbePlanForDevice(db, did);
}

int BumpProbePlanAll(CDBU* db) {
  if (!db) return 1;
  static const char kSql[] =
      "UPDATE nrvn_s_probe SET desired_config_version=COALESCE(desired_config_version,0)+1 WHERE is_local=0 AND "
      "pbid>1";
  if (db->Update(kSql, -1) < 0) {
    NoteReplanAll();
    LogPrintf("[db] remote probe plan bump (all probes) failed -- retried at the next probe config poll\n");
    return -1;
  }
  return 0;
}

void NoteFailedPlanBump(int64_t did) {
  FailedBumps& f = Failed();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (did <= 0)
    f.all = true;
  else
    f.devices.insert(did);
}

int PendingPlanBumps() {
  FailedBumps& f = Failed();
  std::lock_guard<std::mutex> lock(f.mutex);
  return static_cast<int>(f.devices.size()) + (f.all ? 1 : 0);
}

int RetryFailedPlanBumps(CDBU* db) {
  if (!db) return PendingPlanBumps();
  std::set<int64_t> devices;
  bool all = false;
  {
    FailedBumps& f = Failed();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (f.devices.empty() && !f.all) return 0;
    devices.swap(f.devices);
    all = f.all;
    f.all = false;
  }
  if (all && BumpProbePlanAll(db) == 0) devices.clear();
  for (int64_t did : devices) BumpProbePlanForDevice(db, did);
  return PendingPlanBumps();
}

namespace {

void BumpForChange(CDBU* db, int64_t did) {
  if (did > 0)
    BumpProbePlanForDevice(db, did);
  else
    BumpProbePlanAll(db);
}

}  // namespace

void InstallProbePlanBumps() { SetPlanChangeListener(BumpForChange); }

int CProbeRegistry::BumpProbePlan(int64_t pbid) {
  if (!db_ || pbid <= 0) return 1;
  CDBUBindList binds;
  binds.AddInt64(pbid);
  static const char kSql[] =
      "UPDATE nrvn_s_probe SET desired_config_version=COALESCE(desired_config_version,0)+1 WHERE pbid=?";
  return db_->UpdatePrepared(kSql, -1, &binds) < 0 ? 1 : 0;
}

int64_t CProbeRegistry::ReadDesiredConfigVersion(const char* guid) {
  if (!db_ || !guid || !*guid) return 0;
  CDBUBindList binds;
  binds.AddText(guid);
  static const char kSql[] = "SELECT COALESCE(desired_config_version,0) FROM nrvn_s_probe WHERE guid=?";
  VersionRow row;
  if (CDBU::SelectBoundWithRetry(db_, kSql, -1, &binds, ReadVersion, &row, ResetVersion) < 0) return 0;
  return row.found ? row.value : 0;
}
