// Reading one sensor type's job definition and its credential.
#include "poll/sensor_test/collect_job_definition.h"

#include <cstdio>
#include <vector>

#include "collect/collect_job.h"
#include "inventory/catalog/sensor_definitions.h"
#include "poll/pass/job_preparation.h"
#include "storage/dbu/dbu.h"

namespace {

struct DefinitionRows {
  std::vector<CollectJob> jobs;
};

int ReadDefinition(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* rows = static_cast<DefinitionRows*>(user);
  if (!rows->jobs.empty() || columns < 14) return 0;
  CollectJob j;
  std::string* texts[] = {&j.code, &j.method, &j.kind, &j.oid, &j.snmp_index};
  for (int i = 0; i < 5; ++i) *texts[i] = CDBU::ColumnText(row, lengths, i);
  j.walk = static_cast<int32_t>(CDBU::ColumnInt64(row, 5));
  j.maxrep = static_cast<int32_t>(CDBU::ColumnInt64(row, 6));
  std::string* more[] = {&j.wmi_ns, &j.wmi_class, &j.wmi_prop, &j.wmi_filter, &j.wql, &j.cfg, &j.address};
  for (int i = 0; i < 7; ++i) *more[i] = CDBU::ColumnText(row, lengths, 7 + i);
  rows->jobs.push_back(std::move(j));
  return 0;
}

void ClearDefinition(void* user) { static_cast<DefinitionRows*>(user)->jobs.clear(); }

struct MethodRow {
  std::string code, kind;
};

int ReadMethod(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<MethodRow>*>(user)->push_back({CDBU::ColumnText(row, lengths, 0), CDBU::ColumnText(row, lengths, 1)});
  return 0;
}

void ClearMethods(void* user) { static_cast<std::vector<MethodRow>*>(user)->clear(); }

}  // namespace

int LoadCollectJobDefinition(CDBU* db, CollectJob* job, int64_t did, int64_t pid, bool* found) {
  if (found) *found = false;
  if (!db || !job) return -1;
  const std::string sql =
      "SELECT pd.code, cm.code, cm.detail_kind, COALESCE(ps.oid,''), COALESCE(ps.snmp_index,''), "
      "COALESCE(ps.is_walk,0), COALESCE(ps.max_repetitions,0), COALESCE(pw.wmi_namespace,''), "
      "COALESCE(pw.wmi_class,''), COALESCE(pw.wmi_property,''), COALESCE(pw.wmi_filter,''), COALESCE(pw.wql,''), "
      "COALESCE(pd.collection_config,''), COALESCE(d.primary_address,'') FROM nrvn_s_parameter_def pd JOIN "
      "nrvn_s_collection_method cm ON cm.mid = pd.mid JOIN nrvn_s_device d ON d.did = " +
      std::to_string(did) +
      " LEFT JOIN nrvn_s_parameter_snmp ps ON ps.pid = pd.pid LEFT JOIN nrvn_s_parameter_wmi pw ON pw.pid = pd.pid "
      "WHERE pd.pid=" +
      std::to_string(pid);
  *job = CollectJob();
  DefinitionRows rows;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadDefinition, &rows,
                            ClearDefinition) < 0) {
    *job = CollectJob();
    return -1;
  }
  if (rows.jobs.empty()) return 0;
  *job = std::move(rows.jobs[0]);
  job->did = did;
  job->pid = pid;
  if (found) *found = true;
  return 0;
}

int LoadDeviceCredentialSetForMethod(CDBU* db, const std::string& method, int64_t did, DeviceCredentialSet* set) {
  if (!set) return -1;
  *set = DeviceCredentialSet();
  if (!db) return -1;
  if (method == "snmp") return SnmpCredentialLoadEffective(db, did, &set->snmp);
  if (method == "wmi") return WmiCredentialLoadEffective(db, did, &set->wmi);
  if (method == "sql") return SqlCredentialLoadEffective(db, did, &set->sql);
  if (method == "ssh") return SshCredentialLoadEffective(db, did, &set->ssh);
  if (method == "vmware") return VmwareCredentialLoadEffective(db, did, &set->vmware);
  ApiCredential* api = method == "aws"     ? &set->aws
                       : method == "azure" ? &set->azure
                       : method == "gcp"   ? &set->gcp
                       : method == "ipmi"  ? &set->ipmi
                       : method == "http" || method == "llm" ? &set->http
                                           : nullptr;
  // "llm" sends the device's HTTP credential.
  return api ? ApiCredentialLoadEffective(db, api == &set->http ? "http" : method.c_str(), did, api) : 0;
}

int BuildAdHocCollectJob(CDBU* db, const SensorDefinitionDraft& draft, int64_t did, CollectJob* job, bool* found) {
  if (found) *found = false;
  if (!db || !job) return -1;
  *job = CollectJob();
  if (did <= 0 || draft.method.empty()) return 0;
  char sql[160];
  const int n = snprintf(sql, sizeof sql, "SELECT primary_address FROM nrvn_s_device WHERE did = %lld",
                         static_cast<long long>(did));
  if (n < 0 || n >= static_cast<int>(sizeof sql)) return -1;
  std::string address;
  if (CDBU::SelectFirstText(db, sql, &address) != 1) return 0;
  std::vector<MethodRow> methods;
  static const char kMethods[] = "SELECT code, detail_kind FROM nrvn_s_collection_method";
  if (CDBU::SelectWithRetry(db, kMethods, -1, ReadMethod, &methods, ClearMethods) < 0) return 0;
  const MethodRow* method = nullptr;
  for (const MethodRow& m : methods) {
    if (m.code == draft.method) {
      method = &m;
      break;
    }
  }
  if (!method) return 0;
  job->did = did;
  job->pid = 0;
  job->address = address;
  job->code = draft.code;
  job->method = method->code;
  job->kind = method->kind;
  if (method->kind == "snmp") {
    job->oid = draft.oid;
    job->snmp_index = draft.indexOid;
    job->walk = draft.walk;
    job->maxrep = draft.maxRepetitions > 0 ? draft.maxRepetitions : draft.walk ? 10 : 0;
  } else if (method->kind == "wmi") {
    job->wmi_ns = draft.wmiNamespace.empty() ? std::string("root\\cimv2") : draft.wmiNamespace;
    job->wmi_class = draft.wmiClass;
    job->wmi_prop = draft.wmiProperty;
    job->wmi_filter = draft.wmiFilter;
    job->wql = draft.wql;
  }
  job->cfg = draft.settings;
  if (found) *found = true;
  return 0;
}

int LoadDeviceCredentialSet(CDBU* db, DeviceCredentialSet* set, int64_t did) {
  if (!set) return -1;
  *set = DeviceCredentialSet();
  if (!db) return -1;
  int failed = 0;
  failed |= SnmpCredentialLoadEffective(db, did, &set->snmp) < 0;
  failed |= WmiCredentialLoadEffective(db, did, &set->wmi) < 0;
  failed |= SqlCredentialLoadEffective(db, did, &set->sql) < 0;
  failed |= SshCredentialLoadEffective(db, did, &set->ssh) < 0;
  failed |= VmwareCredentialLoadEffective(db, did, &set->vmware) < 0;
  const struct {
    const char* kind;
    ApiCredential* out;
  } apis[] = {{"aws", &set->aws}, {"azure", &set->azure}, {"gcp", &set->gcp}, {"ipmi", &set->ipmi},
              {"http", &set->http}};
  for (const auto& a : apis) failed |= ApiCredentialLoadEffective(db, a.kind, did, a.out) < 0;
  return failed ? -1 : 0;
}
