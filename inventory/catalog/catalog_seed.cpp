// SeedCatalog and its steps. Rows that exist are never overwritten, except a
// method's form and the total-only filter of one old processor row.
#include "inventory/catalog/catalog_seed.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "collect/settings/poll_interval.h"
#include "inventory/catalog/catalog_content.h"
#include "inventory/catalog/device_types.h"
#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/query_scalar.h"

namespace {

const char kCimv2[] = "root\\cimv2";

void SeedLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SeedLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

struct device_type_group_t {
  std::vector<const char*> codes;
  std::vector<const char*> types;
};

const std::vector<device_type_group_t>& DeviceTypeGroups() {
  static const std::vector<device_type_group_t> groups = {
      {{"sysuptime", "if_in_octets", "if_out_octets", "if_in_errors", "if_out_errors", "if_oper_status",
        "if_hc_in_octets", "if_hc_out_octets", "if_in_util", "if_out_util"},
       {"switch", "l3_switch", "router", "firewall", "wireless_ap", "nas", "ip_phone", "camera", "ups", "hypervisor",
        "printer", "network_device", "server", "workstation"}},
      {{"hr_cpu", "hr_storage_used", "hr_storage_size"}, {"server", "workstation", "hypervisor"}},
      {{"prt_supply_pct", "prt_page_count", "hr_device_status"}, {"printer"}},
      {{"ups_charge", "ups_minutes", "ups_out_load"}, {"ups"}},
  };
  return groups;
}

int CollectPid(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 1) static_cast<std::set<int64_t>*>(user)->insert(CDBU::ColumnInt64(row, 0));
  return 0;
}
void ResetPids(void* user) { static_cast<std::set<int64_t>*>(user)->clear(); }

using pid_severity_set_t = std::set<std::pair<int64_t, std::string>>;
int CollectPidSeverity(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns >= 2)
    static_cast<pid_severity_set_t*>(user)->emplace(CDBU::ColumnInt64(row, 0), CDBU::ColumnText(row, lengths, 1));
  return 0;
}
void ResetPidSeverities(void* user) { static_cast<pid_severity_set_t*>(user)->clear(); }

using pair_set_t = std::set<std::pair<int64_t, int64_t>>;
int CollectPair(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 2) static_cast<pair_set_t*>(user)->emplace(CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1));
  return 0;
}
void ResetPairs(void* user) { static_cast<pair_set_t*>(user)->clear(); }

int CollectCode(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns >= 1 && !CDBU::ColumnIsNull(row, 0))
    static_cast<std::vector<std::string>*>(user)->push_back(CDBU::ColumnText(row, lengths, 0));
  return 0;
}

int SelectSet(CDBU* db, const char* sql, querypostrowcopyfunc rowFn, void* user, dburesetfunc resetFn) {
  return CDBU::SelectWithRetry(db, sql, -1, rowFn, user, resetFn);
}

void AddText(CDBUBindList* values, const char* text) { values->AddText(text ? text : ""); }

// Seeds one method: the form of an existing one is refreshed. The mid, or -1.
int64_t SeedMethod(CDBU* db, const catalog_method_t& m, int64_t now) {
  const int64_t mid = QueryScalarInt64(db, std::string("SELECT mid FROM nrvn_s_collection_method WHERE code='") +
                                               m.code + "'");
  if (mid < 0) {
    SeedLine("[seed] the collection methods could not be read ('%s'); seed stopped for this start\n", m.code);
    return -1;
  }
  const std::string form = CatalogMethodForm(m);
  CDBUBindList values;
  if (mid > 0) {
    static const char kRefresh[] =
        "UPDATE nrvn_s_collection_method SET config_schema=? WHERE mid=? AND COALESCE(config_schema,'') <> ?";
    values.AddText(form.data(), static_cast<int32_t>(form.size()));
    values.AddInt64(mid);
    values.AddText(form.data(), static_cast<int32_t>(form.size()));
    db->UpdatePrepared(kRefresh, static_cast<int32_t>(sizeof kRefresh - 1), &values);
    return mid;
  }
  static const char kInsert[] =
      "INSERT INTO nrvn_s_collection_method (code, mname, is_builtin, detail_kind, credential_type, config_schema, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)";
  AddText(&values, m.code);
  AddText(&values, m.name);
  values.AddInt64(1);
  AddText(&values, m.detailKind);
  AddText(&values, m.credentialType);
  values.AddText(form.data(), static_cast<int32_t>(form.size()));
  values.AddInt64(now);
  int64_t id = 0;
  const int rows = db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &values, &id);
  if (rows < 1 || id == 0) {
    SeedLine("[seed] collection_method INSERT failed for '%s': err %d: %s\n", m.code,
             static_cast<int>(db->LastErrorCode()), db->LastErrorText());
    return -1;
  }
  return id;
}

// The per-run maps of the seed.
struct seed_run_t {
  std::map<std::string, int64_t> mids;
  std::map<std::string, int32_t> intervals;
  std::map<std::string, int64_t> pids;
  ExistingCatalogRows existing;
  int created = 0;
};

// Ensures one sensor type and remembers its pid and interval; false stops
// the seed.
bool SeedType(CDBU* db, seed_run_t* run, CatalogSeedEntry entry, int rowInterval) {
  entry.pollInterval = EffectivePollInterval(rowInterval, 60);
  run->intervals[entry.code] = entry.pollInterval;
  if (!entry.op || !*entry.op) entry.op = ">";
  bool created = false;
  const int64_t pid = EnsureCatalogDefinition(entry, db, &run->existing, &created, nullptr);
  if (pid <= 0) return false;
  run->pids[entry.code] = pid;
  if (created) ++run->created;
  return true;
}

int64_t MidOf(const seed_run_t& run, const char* code) {
  auto it = run.mids.find(code);
  return it == run.mids.end() ? 0 : it->second;
}

int SeedDeviceTypeDefaults(CDBU* db, const seed_run_t& run) {
  pair_set_t pairs;
  if (SelectSet(db, "SELECT dtid, pid FROM nrvn_s_device_type_param", CollectPair, &pairs, ResetPairs) < 0) {
    SeedLine("[seed] the device-type sensor associations could not be read; seed stopped for this start\n");
    return -1;
  }
  static const char kInsert[] =
      "INSERT INTO nrvn_s_device_type_param (dtid, pid, default_poll_interval, enabled) VALUES (?, ?, ?, ?)";
  for (const device_type_group_t& group : DeviceTypeGroups()) {
    for (const char* type : group.types) {
      const int64_t dtid = DeviceTypeIdByName(db, type);
      if (dtid == 0) continue;
      for (const char* code : group.codes) {
        auto pid = run.pids.find(code);
        if (pid == run.pids.end()) continue;
        if (pairs.count({dtid, pid->second})) continue;
        CDBUBindList values;
        values.AddInt64(dtid);
        values.AddInt64(pid->second);
        values.AddInt64(run.intervals.at(code));
        values.AddInt64(1);
        if (db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &values, nullptr) < 0) return -1;
        pairs.emplace(dtid, pid->second);
      }
    }
  }
  return 0;
}

}  // namespace

int WriteCatalogAddressAndThresholds(int64_t pid, const ExistingCatalogRows* existing, int* written,
                                     CDBUTransaction& tx, const CatalogSeedEntry& e) {
  CDBUBindList values;
  auto count = [written](int rc) {
    if (rc >= 0 && written) ++*written;
    return rc;
  };
  if (e.addressKind == 1 && !(existing && existing->snmp.count(pid))) {
    values.AddInt64(pid);
    AddText(&values, e.oid);
    AddText(&values, e.indexOid);
    values.AddInt64(e.walk);
    values.AddInt64(e.maxRepetitions);
    if (count(tx.InsertPrepared("INSERT INTO nrvn_s_parameter_snmp (pid, oid, snmp_index, is_walk, max_repetitions) "
                                "VALUES (?, ?, ?, ?, ?)",
                                &values, nullptr, "the SNMP address row")) < 0)
      return -1;
  }
  if (e.addressKind == 2 && !(existing && existing->wmi.count(pid))) {
    values.Init();
    values.AddInt64(pid);
    AddText(&values, e.wmiNamespace);
    AddText(&values, e.wmiClass);
    AddText(&values, e.wmiProperty);
    AddText(&values, e.wmiFilter);
    values.AddText("", 0);
    if (count(tx.InsertPrepared("INSERT INTO nrvn_s_parameter_wmi (pid, wmi_namespace, wmi_class, wmi_property, "
                                "wmi_filter, wql) VALUES (?, ?, ?, ?, ?, ?)",
                                &values, nullptr, "the WMI address row")) < 0)
      return -1;
  }
  const struct {
    int32_t has;
    double value;
    const char* severity;
  } levels[] = {{e.hasWarn, e.warn, "warning"}, {e.hasCrit, e.crit, "critical"}};
  for (const auto& level : levels) {
    if (!level.has) continue;
    if (existing && existing->thresholds.count({pid, level.severity})) continue;
    const std::string value = FormatDoubleG(level.value);
    values.Init();
    values.AddInt64(pid);
    values.AddText(level.severity);
    AddText(&values, e.op);
    values.AddText(value.data(), static_cast<int32_t>(value.size()));
    values.AddText("", 0);
    values.AddInt64(0);
    values.AddInt64(0);
    if (count(tx.InsertPrepared("INSERT INTO nrvn_s_param_threshold_default (pid, severity, operato, tvalue, tvalue2, "
                                "duration_seconds, trigger_count) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                &values, nullptr, "a default threshold")) < 0)
      return -1;
  }
  return 0;
}

int64_t EnsureCatalogDefinition(const CatalogSeedEntry& e, CDBU* db, const ExistingCatalogRows* existing,
                                bool* created, int* repaired) {
  if (created) *created = false;
  const int64_t pid =
      QueryScalarInt64(db, std::string("SELECT pid FROM nrvn_s_parameter_def WHERE code='") + e.code + "'");
  if (pid < 0) {
    SeedLine("[seed] '%s': the catalog could not be read; seed stopped for this start\n", e.code);
    return -1;
  }
  if (pid > 0) {
    if (!existing) return pid;
    const bool addressMissing =
        (e.addressKind == 1 && !existing->snmp.count(pid)) || (e.addressKind == 2 && !existing->wmi.count(pid));
    const bool thresholdsMissing = (e.hasWarn && !existing->thresholds.count({pid, "warning"})) ||
                                   (e.hasCrit && !existing->thresholds.count({pid, "critical"}));
    if (!addressMissing && !thresholdsMissing) return pid;
    CDBUTransaction tx(db);
    int written = 0;
    if (tx.Begin() == 0 && WriteCatalogAddressAndThresholds(pid, existing, &written, tx, e) == 0 &&
        tx.Commit() == 0) {
      if (repaired) *repaired += written;
      SeedLine("[seed] '%s': %d missing catalog row(s) repaired (address row / default thresholds)\n", e.code,
               written);
    } else {
      SeedLine("[seed] '%s': its missing catalog rows could not be repaired (%s); the seed goes on, the repair is "
               "tried again next start\n",
               e.code, tx.FailureText().c_str());
    }
    return pid;
  }
  CDBUTransaction tx(db);
  if (tx.Begin() != 0) {
    SeedLine("[seed] '%s': not created: %s\n", e.code, tx.FailureText().c_str());
    return -1;
  }
  std::string category, subcategory;
  CatalogCategoryOf(e.code, &category, &subcategory);
  CDBUBindList values;
  AddText(&values, e.code);
  AddText(&values, e.name);
  values.AddText("", 0);
  values.AddInt64(e.mid);
  AddText(&values, e.valueType);
  AddText(&values, e.unit);
  values.AddInt64(1);
  values.AddInt64(e.pollInterval);
  AddText(&values, e.settings);
  values.AddInt64(0);
  values.AddText(category.data(), static_cast<int32_t>(category.size()));
  values.AddText(subcategory.data(), static_cast<int32_t>(subcategory.size()));
  int64_t newPid = 0;
  const int rows = tx.InsertPrepared(
      "INSERT INTO nrvn_s_parameter_def (code, pname, pdesc, mid, value_type, unit, is_builtin, "
      "default_poll_interval, collection_config, created_by, category, subcategory) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      &values, &newPid, "the definition");
  if (rows < 1 || newPid == 0) {
    SeedLine("[seed] parameter_def INSERT failed for '%s': %s\n", e.code,
             tx.FailureText().empty() ? "no id" : tx.FailureText().c_str());
    return -1;
  }
  if (WriteCatalogAddressAndThresholds(newPid, nullptr, nullptr, tx, e) != 0 || tx.Commit() != 0) {
    SeedLine("[seed] '%s': not created: %s\n", e.code, tx.FailureText().c_str());
    return -1;
  }
  if (created) *created = true;
  return newPid;
}

int BackfillSensorCategories(CDBU* db) {
  std::vector<std::string> codes;
  static const char kSelect[] = "SELECT code FROM nrvn_s_parameter_def WHERE COALESCE(category,'')=''";
  if (db->Select(kSelect, static_cast<int32_t>(sizeof kSelect - 1), CollectCode, &codes) < 0) codes.clear();
  static const char kUpdate[] =
      "UPDATE nrvn_s_parameter_def SET category=?, subcategory=? WHERE code=? AND COALESCE(category,'')=''";
  int sum = 0;
  for (const std::string& code : codes) {
    std::string category, subcategory;
    if (!CatalogCategoryOf(code, &category, &subcategory)) continue;
    CDBUBindList values;
    values.AddText(category.data(), static_cast<int32_t>(category.size()));
    values.AddText(subcategory.data(), static_cast<int32_t>(subcategory.size()));
    values.AddText(code.data(), static_cast<int32_t>(code.size()));
    const int n = db->UpdatePrepared(kUpdate, static_cast<int32_t>(sizeof kUpdate - 1), &values);
    if (n > 0) sum += n;
  }
  if (sum > 0) SeedLine("[seed] sensor categories backfilled on %d catalog row(s)\n", sum);
  return sum;
}

int SeedCatalog(CDBU* db) {
  if (!db) return -1;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  seed_run_t run;
  for (int i = 0; i < CatalogMethodCount(); ++i) {
    const catalog_method_t& m = CatalogMethodAt(i);
    const int64_t mid = SeedMethod(db, m, now);
    if (mid < 0) return -1;
    run.mids[m.code] = mid;
  }
  if (SelectSet(db, "SELECT pid FROM nrvn_s_parameter_snmp", CollectPid, &run.existing.snmp, ResetPids) < 0 ||
      SelectSet(db, "SELECT pid FROM nrvn_s_parameter_wmi", CollectPid, &run.existing.wmi, ResetPids) < 0 ||
      SelectSet(db, "SELECT pid, severity FROM nrvn_s_param_threshold_default", CollectPidSeverity,
                &run.existing.thresholds, ResetPidSeverities) < 0) {
    SeedLine("[seed] the catalog's address / threshold rows could not be read; seed stopped for this start\n");
    return -1;
  }
  for (int i = 0; i < CatalogAddressTypeCount(); ++i) {
    const catalog_address_type_t& r = CatalogAddressTypeAt(i);
    CatalogSeedEntry e;
    e.code = r.code;
    e.name = r.name;
    e.valueType = r.valueType;
    e.unit = r.unit;
    e.settings = r.settings;
    e.mid = MidOf(run, r.method);
    const std::string method = r.method;
    if (method == "snmp") {
      e.addressKind = 1;
      e.oid = r.oid;
      e.indexOid = r.indexOid;
      e.walk = r.walk;
      e.maxRepetitions = r.walk ? 10 : 0;
    } else if (method == "wmi") {
      e.addressKind = 2;
      e.wmiNamespace = kCimv2;
      e.wmiClass = r.wmiClass;
      e.wmiProperty = r.wmiProperty;
      e.wmiFilter = r.wmiFilter;
    }
    e.op = r.op;
    e.hasWarn = r.hasWarn;
    e.warn = r.warn;
    e.hasCrit = r.hasCrit;
    e.crit = r.crit;
    if (!SeedType(db, &run, e, r.interval)) return -1;
  }
  static const char kProcessorFilter[] =
      "UPDATE nrvn_s_parameter_wmi SET wmi_filter='Name=''_Total''' WHERE "
      "wmi_class='Win32_PerfFormattedData_PerfOS_Processor' AND wmi_property='PercentProcessorTime' AND "
      "COALESCE(wmi_filter,'')='' AND COALESCE(wql,'')=''";
  db->Update(kProcessorFilter, static_cast<int32_t>(sizeof kProcessorFilter - 1));
  for (int i = 0; i < CatalogWmiTypeCount(); ++i) {
    const catalog_wmi_type_t& r = CatalogWmiTypeAt(i);
    CatalogSeedEntry e;
    e.code = r.code;
    e.name = r.name;
    e.valueType = r.valueType;
    e.unit = r.unit;
    e.settings = r.settings;
    e.mid = MidOf(run, "wmi");
    e.addressKind = 2;
    e.wmiNamespace = r.wmiNamespace;
    e.wmiClass = r.wmiClass;
    e.wmiProperty = r.wmiProperty;
    e.wmiFilter = r.wmiFilter;
    e.op = r.op;
    e.hasWarn = r.hasWarn;
    e.warn = r.warn;
    e.hasCrit = r.hasCrit;
    e.crit = r.crit;
    if (!SeedType(db, &run, e, r.interval)) return -1;
  }
  for (int i = 0; i < CatalogConfigTypeCount(); ++i) {
    const catalog_config_type_t& r = CatalogConfigTypeAt(i);
    CatalogSeedEntry e;
    e.code = r.code;
    e.name = r.name;
    e.valueType = r.valueType;
    e.unit = r.unit;
    e.settings = r.settings;
    e.mid = MidOf(run, r.method);
    e.op = r.op;
    e.hasWarn = r.hasWarn;
    e.warn = r.warn;
    e.hasCrit = r.hasCrit;
    e.crit = r.crit;
    if (!SeedType(db, &run, e, r.interval)) return -1;
  }
  BackfillSensorCategories(db);
  if (SeedDeviceTypeDefaults(db, run) != 0) return -1;
  return run.created;
}
