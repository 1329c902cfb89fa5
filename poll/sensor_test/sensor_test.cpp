// The on-demand sensor test: reads, budget, collection, instance filter,
// diagnosis and outcome word, in that order.
#include "poll/sensor_test/sensor_test.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/results/poll_timing.h"
#include "collect/results/series_keys.h"
#include "collect/settings/flat_json.h"
#include "collect/settings/poll_interval.h"
#include "collectors/mgmt/snmp/snmp_diagnosis.h"
#include "poll/pass/job_preparation.h"
#include "poll/pass/judging/judge_readings.h"
#include "poll/pass/wmi_diagnostics.h"
#include "poll/sensor_test/collect_job_definition.h"
#include "protocols/wmi/wmi_retry_note.h"
#include "protocols/wmi/wmi_thread_outcome.h"
#include "storage/dbu/dbu.h"

namespace {

const char kDefinitionUnread[] =
    "The sensor's definition could not be read from the database, so nothing was tested. Try again.";
const char kRowUnread[] = "The sensor's row could not be read from the database, so nothing was tested. Try again.";
const char kProbeUnread[] =
    "The device's probe assignment could not be read from the database, so nothing was tested. Try again.";
const char kCredentialsUnread[] =
    "The device's stored credentials could not be read from the database, so nothing was tested. Try again.";

std::mutex g_remoteLock;
SensorTestRemote g_remote;

struct SensorRow {
  bool found = false;
  int64_t dpid = 0;
  std::string override;
  int64_t interval = 0;
};

int ReadSensorRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* r = static_cast<SensorRow*>(user);
  if (r->found || columns < 2) return 0;
  r->found = true;
  r->dpid = CDBU::ColumnInt64(row, 0);
  r->override = CDBU::ColumnText(row, lengths, 1);
  if (columns >= 3) r->interval = CDBU::ColumnInt64(row, 2);
  return 0;
}

void ClearSensorRow(void* user) { *static_cast<SensorRow*>(user) = SensorRow(); }

// Where a sensor row is polled and which series is its own.
struct PlaceRow {
  bool found = false;
  int64_t vantage = 0, primary = 0, series = 0;
};

int ReadPlaceRow(void* user, void* row, const unsigned long*, int columns) {
  auto* p = static_cast<PlaceRow*>(user);
  if (p->found || columns < 3) return 0;
  p->found = true;
  p->vantage = CDBU::ColumnInt64(row, 0);
  p->primary = CDBU::ColumnInt64(row, 1);
  p->series = CDBU::ColumnInt64(row, 2);
  return 0;
}

void ClearPlaceRow(void* user) { *static_cast<PlaceRow*>(user) = PlaceRow(); }

int SelectRow(CDBU* db, const std::string& sql, querypostrowcopyfunc fn, void* user, dburesetfunc reset) {
  return CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), fn, user, reset);
}

void Diag(SensorTestResult* out, const char* message) {
  out->outcome = "diag";
  out->message = message;
}

// Drops readings with an instance key that the override's "instances" list
// does not name (when it names any).
void KeepWantedInstances(const std::string& overrideText, std::vector<nv_reading_t>* readings) {
  const std::set<std::string> wanted = WantedInstances(overrideText);
  if (wanted.empty()) return;
  readings->erase(std::remove_if(readings->begin(), readings->end(),
                                 [&](const nv_reading_t& r) { return !r.instance.empty() && !wanted.count(r.instance); }),
                  readings->end());
}

void RunSnmpDiagnosis(const SensorTestEnv& env, const CollectJob& job, SensorTestResult* out) {
  SnmpDiagResult diag;
  if (!job.v3_user.empty()) {
    SnmpUsmParams user;
    user.user = job.v3_user;
    user.authProtocol = job.v3_auth;
    user.authPassphrase = job.v3_apass;
    user.privProtocol = job.v3_priv;
    user.privPassphrase = job.v3_ppass;
    DiagnoseSnmpV3Sensor(job.address, user, env.snmpTimeoutMs, job.oid, job.walk != 0, &diag, env.snmpPort);
  } else {
    const std::string& community = job.community.empty() ? env.snmpCommunity : job.community;
    DiagnoseSnmpV2cSensor(community, job.address, env.snmpTimeoutMs, job.oid, job.walk != 0, &diag, env.snmpPort);
  }
  out->message = diag.verdict;
  out->detail = diag.explanation;
}

void RetryWmi(const SensorTestEnv& env, const CollectJob& job, int64_t budget, const std::string& firstError,
              SensorTestResult* out) {
  WmiThreadOutcomeReset();
  std::vector<nv_reading_t> second;
  BeginCollectContext(nullptr, CollectNowMs() + budget, budget);
  ClearCollectNote();
  int rc = -1;
  if (env.wmiRetry)
    rc = env.wmiRetry(env.wmiRetryContext, job, &second);
  else if (env.dispatch)
    rc = env.dispatch(env.dispatchContext, job, &second);
  TakeCollectNote(nullptr);
  EndCollectContext();
  const std::string note = WmiRetryNote(firstError, rc >= 0 && !second.empty(), ThreadWmiOutcome().text);
  if (!note.empty()) {
    out->message = "wmi";
    out->detail = note;
  }
}

}  // namespace

void SetSensorTestRemote(const SensorTestRemote& remote) {
  std::lock_guard<std::mutex> lock(g_remoteLock);
  g_remote = remote;
}

SensorTestRemote InstalledSensorTestRemote() {
  std::lock_guard<std::mutex> lock(g_remoteLock);
  return g_remote;
}

int64_t SensorTestBudgetMs(int32_t intervalS) {
  const int64_t interval = intervalS > 0 ? intervalS : 60;
  return std::min<int64_t>(120000, std::max<int64_t>(interval * 2000, CollectTimeoutMs(interval)));
}

int TestSensor(const SensorTestEnv& env, int64_t did, int64_t pid, SensorTestResult* out, int64_t dpid) {
  if (!out) return -1;
  *out = SensorTestResult();
  CDBU* db = env.db;
  if (!db) return -1;
  CollectJob job;
  bool found = false;
  if (LoadCollectJobDefinition(db, &job, did, pid, &found) < 0) {
    out->read = true;
    Diag(out, kDefinitionUnread);
    return 0;
  }
  if (!found) {
    out->outcome = "not_found";
    return 0;
  }
  out->read = true;
  out->method = job.method;
  CDBU::SelectFirstText(db, "SELECT COALESCE(unit,'') FROM nrvn_s_parameter_def WHERE pid=" + std::to_string(pid),
                        &out->unit);
  std::string sql = "SELECT dpid, COALESCE(collection_config_override,''), COALESCE(poll_interval,0) FROM "
                    "nrvn_s_device_parameter WHERE did=" +
                    std::to_string(did) + " AND pid=" + std::to_string(pid);
  if (dpid > 0) sql += " AND dpid=" + std::to_string(dpid);
  sql += " ORDER BY dpid";
  SensorRow row;
  if (SelectRow(db, sql, ReadSensorRow, &row, ClearSensorRow) < 0) {
    Diag(out, kRowUnread);
    return 0;
  }
  if (dpid > 0) {
    if (!row.found) {
      out->read = false;
      out->outcome = "not_found";
      return 0;
    }
    PlaceRow places;
    if (SelectRow(db,
                  "SELECT COALESCE(dp.vantage_pbid,0), COALESCE(dp.primary_dpid,0), " + SensorSeriesDpidSql("dp") +
                      " FROM nrvn_s_device_parameter dp WHERE dp.dpid=" + std::to_string(dpid),
                  ReadPlaceRow, &places, ClearPlaceRow) < 0) {
      Diag(out, kRowUnread);
      return 0;
    }
    job.dpid = dpid;
    job.vantage_pbid = places.vantage;
    job.primary_dpid = places.primary;
    job.series_dpid = places.series;
  }
  int64_t typeInterval = 0;
  CDBU::SelectFirstInt64(db, "SELECT COALESCE(default_poll_interval,0) FROM nrvn_s_parameter_def WHERE pid=" +
                                 std::to_string(pid),
                         &typeInterval);
  job.interval_s = EffectivePollInterval(row.interval, typeInterval);
  if (row.found && !row.override.empty()) {
    const std::string oid = JsonFieldGet(row.override, "oid", "");
    if (!oid.empty()) job.oid = oid;
    ApplyCollectionOverrides(&job, row.override, nullptr);
  }
  return RunSensorTest(env, did, row.found, std::move(job), out);
}

int RunSensorTest(const SensorTestEnv& env, int64_t did, bool rowFound, CollectJob job, SensorTestResult* out) {
  CDBU* db = env.db;
  const SensorTestRemote remote = InstalledSensorTestRemote();
  const bool routed = remote.router && env.dispatch == remote.router;
  // 1. The probe that monitors the device.
  int64_t probe = job.vantage_pbid;
  if (probe <= 0) {
    if (routed && remote.probeOfDevice) {
      probe = remote.probeOfDevice(env.dispatchContext, did);
    } else if (CDBU::SelectFirstInt64(db, "SELECT COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE did=" +
                                              std::to_string(did),
                                          &probe) < 0) {
      probe = -1;
    }
    if (probe < 0) {
      Diag(out, kProbeUnread);
      return 0;
    }
  }
  // 2. Whether the sensor runs there rather than here.
  const bool isRemote = remote.runsOnProbe && remote.runsOnProbe(job.method, probe, env.ownPlace);
  if (isRemote) {
    CDBU::SelectFirstText(db, "SELECT COALESCE(pbname,'') FROM nrvn_s_probe WHERE pbid=" + std::to_string(probe),
                          &out->probe_name);
    if (out->probe_name.empty()) out->probe_name = "#" + std::to_string(probe);
    if (!rowFound) {
      out->outcome = "remote_probe";
      return 0;
    }
  }
  // 3. Credentials.
  DeviceCredentialSet credentials;
  if (LoadDeviceCredentialSetForMethod(db, job.method, did, &credentials) < 0) {
    Diag(out, kCredentialsUnread);
    return 0;
  }
  std::string refused;
  if (ApplyCredentialsToJob(credentials, &job, &refused) < 0) {
    out->outcome = "diag";
    out->message = refused;
    return 0;
  }
  // 4.-6. Collect once within the budget.
  const int64_t testStart = CollectNowMs();
  if (job.method == "wmi") WmiThreadOutcomeReset();
  const int32_t interval = job.interval_s > 0 ? job.interval_s : 60;
  const int64_t budget = SensorTestBudgetMs(interval);
  out->interval_s = interval;
  const int64_t collectStart = CollectNowMs();
  BeginCollectContext(nullptr, collectStart + budget, budget);
  std::vector<nv_reading_t> readings;
  ClearCollectNote();
  const bool judged = isRemote && routed && remote.judge;  // a local device is collected here
  int rc = -1;
  if (judged)
    rc = remote.judge(env.dispatchContext, job, &readings);
  else if (env.dispatch)
    rc = env.dispatch(env.dispatchContext, job, &readings);
  CollectNote note;
  TakeCollectNote(&note);
  out->note_code = note.code;
  // 7. A remote probe's answer.
  if (isRemote && judged) {
    if (remote.maxAgeS) out->max_age_s = remote.maxAgeS(env.dispatchContext, job);
    if (readings.empty() && !note.reason.empty() && (rc < 0 || note.remote)) out->reason = note.reason;
  }
  // 8.-9. Only the instances asked for; those missing.
  std::string overrideText;
  if (rc >= 0 && !readings.empty() && rowFound) {
    std::string sql = "SELECT COALESCE(collection_config_override,'') FROM nrvn_s_device_parameter WHERE did=" +
                      std::to_string(did) + " AND pid=" + std::to_string(job.pid);
    if (job.dpid > 0) sql += " AND dpid=" + std::to_string(job.dpid);
    CDBU::SelectFirstText(db, sql + " ORDER BY dpid", &overrideText);
    KeepWantedInstances(overrideText, &readings);
  }
  if (!readings.empty() && !note.missing_instances.empty()) {
    out->missing_count = MissingRequiredInstances(readings, note, overrideText, job.cfg, &out->missing_text);
    if (out->missing_count > 0 && !isRemote) out->outcome = "partial";
  }
  // 10.-11. The figures.
  out->collect_ms = CollectNowMs() - collectStart;
  EndCollectContext();
  const std::string firstWmiError = job.method == "wmi" ? ThreadWmiOutcome().text : std::string();
  ApplyScaleOffset(job, &readings);
  out->rc = rc;
  out->count = static_cast<int32_t>(readings.size());
  out->has_readings = !readings.empty();
  out->ok = rc >= 0 && !readings.empty();
  if (!readings.empty()) {
    out->first_value = readings[0].value;
    out->first_label = readings[0].label;
  }
  // 12. Why it failed.
  if (!out->ok && !isRemote && !job.address.empty()) {
    if (job.method == "snmp") RunSnmpDiagnosis(env, job, out);
    if (job.method == "wmi") RetryWmi(env, job, budget, firstWmiError, out);
  }
  out->took_ms = CollectNowMs() - testStart;
  // 14. The outcome word.
  if (!out->ok) {
    if (isRemote)
      out->outcome = out->reason.empty() ? "remote_no_reading" : rc < 0 ? "remote_failed" : "remote_empty";
    else if (!out->message.empty())
      out->outcome = "diag";
    else
      out->outcome = !job.address.empty() || !JobUsesDeviceAddress(job) ? "no_data" : "no_address";
  }
  return 0;
}
