// Creation, lookup and removal of operator-defined sensor types. Every value
// from the form reaches the database as a bound parameter.
#include "inventory/catalog/sensor_definitions.h"

#include <cstdio>

#include "collect/results/series_keys.h"
#include "collect/settings/poll_interval.h"
#include "inventory/catalog/operator_texts.h"
#include "inventory/catalog/secret_settings.h"
#include "inventory/catalog/sensor_categories.h"
#include "service/config/sealed_value.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

const char kDefaultNamespace[] = "root\\cimv2";

void ParamEditLine(const char* format, const char* a, const char* b = nullptr) {
  if (b) printf(format, a, b);
  else printf(format, a);
  fflush(stdout);
}

int CollectFirstInt64(void* user, void* row, const unsigned long*, int columns) {
  auto* out = static_cast<std::vector<int64_t>*>(user);
  if (out->empty() && columns >= 1) out->push_back(CDBU::ColumnInt64(row, 0));
  return 0;
}

struct StoredCode {
  int64_t pid = 0;
  std::string code;
};

int CollectStoredCode(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns >= 2)
    static_cast<std::vector<StoredCode>*>(user)->push_back(
        {CDBU::ColumnInt64(row, 0), CDBU::ColumnText(row, lengths, 1)});
  return 0;
}

void ClearStoredCodes(void* user) { static_cast<std::vector<StoredCode>*>(user)->clear(); }

}  // namespace

namespace {

// What a code holds that series keys are joined with ("holds \"@\"",
// "begins with \"~\"") and what the service joins with it; false for a
// code that may be used.
bool SeriesCharacter(const std::string& code, std::string* what, std::string* why) {
  const auto quoted = [](char c) { return std::string("\"") + c + "\""; };
  if (code.find(kSeriesKeySeparator) != std::string::npos) {
    *what = "holds " + quoted(kSeriesKeySeparator);
    *why = "the service joins a code and it to the sensor id of a series of its own (\"cpu@s12\" is the history of "
           "sensor 12, the second of the definition \"cpu\" on its device)";
    return true;
  }
  if (code.find(':') != std::string::npos) {
    *what = "holds \":\"";
    *why = "the service joins a code and it to the name of an instance (\"cpu:0\" is instance 0 of \"cpu\")";
    return true;
  }
  if (!code.empty() && (code[0] == '?' || code[0] == '!' || code[0] == '~')) {
    *what = "begins with " + quoted(code[0]);
    *why = "the service writes a sensor's failed, overrun and skipped polls under its code after \"?\", \"!\" and "
           "\"~\"";
    return true;
  }
  return false;
}

}  // namespace

std::string SensorCodeSeriesProblem(const std::string& code) {
  std::string what, why;
  if (!SeriesCharacter(code, &what, &why)) return std::string();
  return "Sensor code (code) cannot be \"" + code + "\", which " + what + ": " + why +
         ", so it could name another sensor's history. Choose a code without it.";
}

void StoredSensorCodeNotices(CDBU* db, std::vector<std::string>* notices) {
  if (!db || !notices) return;
  // Only the codes that can hold such a character are read: a few at most.
  static const char kSql[] =
      "SELECT pid, code FROM nrvn_s_parameter_def WHERE code LIKE '%@%' OR code LIKE '%:%' OR code LIKE '?%' OR "
      "code LIKE '!%' OR code LIKE '~%' ORDER BY pid";
  std::vector<StoredCode> rows;
  if (CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), CollectStoredCode, &rows,
                            ClearStoredCodes) < 0) {
    const char* text = db->LastErrorText();
    notices->push_back(std::string("[catalog] the sensor definitions' codes could not be read at start (") +
                       (text && *text ? text : "no error text") +
                       "): codes that could name another sensor's series are not looked for until the next start");
    return;
  }
  for (const StoredCode& r : rows) {
    std::string what, why;
    if (!SeriesCharacter(r.code, &what, &why)) continue;
    notices->push_back("[catalog] WARNING: sensor definition " + std::to_string(r.pid) + " has the code \"" + r.code +
                       "\", which " + what + ": " + why +
                       ", so its series could meet another sensor's. It keeps its code (nothing was renamed); a new "
                       "definition may not have such a code.");
  }
}

int SensorTypeIdByCode(CDBU* db, const std::string& code, int64_t* pid) {
  if (!db || code.empty()) return -1;
  static const char kSql[] = "SELECT pid FROM nrvn_s_parameter_def WHERE code = ?";
  CDBUBindList values;
  values.AddText(code.data(), static_cast<int32_t>(code.size()));
  std::vector<int64_t> rows;
  if (db->SelectBound(kSql, static_cast<int32_t>(sizeof kSql - 1), &values, CollectFirstInt64, &rows) < 0)
    return -1;
  if (rows.empty()) return 0;
  if (pid) *pid = rows[0];
  return 1;
}

int CreateSensorDefinition(CDBU* db, const SensorDefinitionDraft& d, int64_t createdBy, int64_t* pid) {
  if (!db || d.code.empty() || d.method.empty()) return -1;
  const char* code = d.code.c_str();
  const std::string unfit = SensorCodeSeriesProblem(d.code);
  if (!unfit.empty()) {
    ParamEditLine("[paramedit] '%s': refused -- %s\n", code, unfit.c_str());
    return -1;
  }
  std::string label;
  unsigned limit = 0;
  if (!CheckSensorDefinitionLengths(d, &label, &limit)) {
    ParamEditLine("[paramedit] '%s': refused -- %s\n", code, TooLongMessage(label.c_str(), limit).c_str());
    return -1;
  }
  std::string category, subcategory;
  if (!ResolveSensorCategory(d, &category, &subcategory)) {
    ParamEditLine("[paramedit] '%s': not a known category / sub-category pair\n", code);
    return -1;
  }
  // Passwords and shared secrets are stored sealed, never in plain text.
  std::string settings = d.settings;
  if (!SealSecretSettings(d.method, &settings)) {
    WipeString(&settings);
    ParamEditLine("[paramedit] '%s': not created: its password could not be sealed\n", code);
    return -1;
  }
  CDBUTransaction tx(db);
  if (tx.Begin() != 0) {
    ParamEditLine("[paramedit] '%s': not created: %s\n", code, tx.FailureText().c_str());
    return -1;
  }
  CDBUBindList values;
  values.AddText(d.code.data(), static_cast<int32_t>(d.code.size()));
  int64_t existing = 0;
  const int found = tx.SelectFirstInt64Bound("SELECT pid FROM nrvn_s_parameter_def WHERE code = ?", &values, &existing,
                                             "reading the existing sensor codes");
  if (found < 0) {
    ParamEditLine("[paramedit] '%s': not created: the existing sensor codes could not be read\n", code);
    return -1;
  }
  if (existing != 0) {
    ParamEditLine("[paramedit] parameter code '%s' already exists\n", code);
    return -1;
  }
  values.Init();
  values.AddText(d.method.data(), static_cast<int32_t>(d.method.size()));
  int64_t mid = 0;
  const int hasMethod = tx.SelectFirstInt64Bound("SELECT mid FROM nrvn_s_collection_method WHERE code = ?", &values,
                                                 &mid, "reading the collection method");
  if (hasMethod < 0 || mid == 0) {
    ParamEditLine("[paramedit] %s collection method '%s'\n", hasMethod < 0 ? "could not read the" : "unknown",
                  d.method.c_str());
    return -1;
  }
  values.Init();
  values.AddText(d.method.data(), static_cast<int32_t>(d.method.size()));
  std::string kind;
  if (tx.SelectFirstTextBound("SELECT detail_kind FROM nrvn_s_collection_method WHERE code = ?", &values, &kind,
                              "reading the method's detail kind") <= 0) {
    ParamEditLine("[paramedit] '%s': not created: the collection method could not be read\n", code);
    return -1;
  }
  values.Init();
  values.AddText(d.code.data(), static_cast<int32_t>(d.code.size()));
  values.AddText(d.name.data(), static_cast<int32_t>(d.name.size()));
  values.AddText(d.description.data(), static_cast<int32_t>(d.description.size()));
  values.AddInt64(mid);
  values.AddText(d.valueType.data(), static_cast<int32_t>(d.valueType.size()));
  values.AddText(d.unit.data(), static_cast<int32_t>(d.unit.size()));
  values.AddInt64(0);
  values.AddInt64(EffectivePollInterval(d.pollInterval, 60));
  values.AddText(settings.data(), static_cast<int32_t>(settings.size()));
  values.AddInt64(createdBy);
  values.AddText(category.data(), static_cast<int32_t>(category.size()));
  values.AddText(subcategory.data(), static_cast<int32_t>(subcategory.size()));
  int64_t newPid = 0;
  const int rows = tx.InsertPrepared(
      "INSERT INTO nrvn_s_parameter_def (code, pname, pdesc, mid, value_type, unit, is_builtin, "
      "default_poll_interval, collection_config, created_by, category, subcategory) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      &values, &newPid, "the sensor definition");
  if (rows < 1 || newPid == 0) {
    ParamEditLine("[paramedit] parameter_def INSERT failed for '%s': %s\n", code,
                  tx.FailureText().empty() ? "no id" : tx.FailureText().c_str());
    return -1;
  }
  int rc = 0;
  if (kind == "snmp") {
    values.Init();
    values.AddInt64(newPid);
    values.AddText(d.oid.data(), static_cast<int32_t>(d.oid.size()));
    values.AddText(d.indexOid.data(), static_cast<int32_t>(d.indexOid.size()));
    values.AddInt64(d.walk);
    values.AddInt64(d.maxRepetitions > 0 ? d.maxRepetitions : d.walk ? 10 : 0);
    rc = tx.InsertPrepared(
        "INSERT INTO nrvn_s_parameter_snmp (pid, oid, snmp_index, is_walk, max_repetitions) VALUES (?, ?, ?, ?, ?)",
        &values, nullptr, "the SNMP address row");
  } else if (kind == "wmi") {
    const std::string ns = d.wmiNamespace.empty() ? std::string(kDefaultNamespace) : d.wmiNamespace;
    values.Init();
    values.AddInt64(newPid);
    values.AddText(ns.data(), static_cast<int32_t>(ns.size()));
    values.AddText(d.wmiClass.data(), static_cast<int32_t>(d.wmiClass.size()));
    values.AddText(d.wmiProperty.data(), static_cast<int32_t>(d.wmiProperty.size()));
    values.AddText(d.wmiFilter.data(), static_cast<int32_t>(d.wmiFilter.size()));
    values.AddText(d.wql.data(), static_cast<int32_t>(d.wql.size()));
    rc = tx.InsertPrepared(
        "INSERT INTO nrvn_s_parameter_wmi (pid, wmi_namespace, wmi_class, wmi_property, wmi_filter, wql) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        &values, nullptr, "the WMI address row");
  }
  for (size_t i = 0; rc >= 0 && i < d.thresholds.size(); ++i) {
    const DraftThreshold& t = d.thresholds[i];
    values.Init();
    values.AddInt64(newPid);
    values.AddText(t.severity.data(), static_cast<int32_t>(t.severity.size()));
    values.AddText(t.op.data(), static_cast<int32_t>(t.op.size()));
    values.AddText(t.value.data(), static_cast<int32_t>(t.value.size()));
    values.AddText(t.value2.data(), static_cast<int32_t>(t.value2.size()));
    values.AddInt64(t.durationSeconds);
    values.AddInt64(t.triggerCount);
    rc = tx.InsertPrepared(
        "INSERT INTO nrvn_s_param_threshold_default (pid, severity, operato, tvalue, tvalue2, duration_seconds, "
        "trigger_count) VALUES (?, ?, ?, ?, ?, ?, ?)",
        &values, nullptr, "a default threshold");
  }
  if (rc < 0 || tx.Commit() != 0) {
    ParamEditLine("[paramedit] '%s': not created: %s\n", code, tx.FailureText().c_str());
    return -1;
  }
  if (pid) *pid = newPid;
  return 0;
}

int DeleteSensorDefinition(CDBU* db, int64_t pid) {
  if (!db || pid <= 0) return -1;
  CDBUTransaction tx(db);
  if (tx.Begin() != 0) return -1;
  const std::string id = std::to_string(pid);
  int64_t uses = 0;
  if (tx.SelectFirstInt64("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE pid=" + id, &uses,
                          "reading the sensor's use") <= 0)
    return -1;
  if (uses > 0) return tx.Fail("the definition is in use");
  int64_t builtin = 0;
  if (tx.SelectFirstInt64("SELECT is_builtin FROM nrvn_s_parameter_def WHERE pid=" + id, &builtin,
                          "reading the definition") < 0)
    return -1;
  if (builtin != 0) return tx.Commit() == 0 ? 0 : -1;
  if (tx.Delete("DELETE FROM nrvn_s_param_threshold_default WHERE pid=" + id, "removing its default thresholds") < 0 ||
      tx.Delete("DELETE FROM nrvn_s_parameter_snmp WHERE pid=" + id, "removing its SNMP row") < 0 ||
      tx.Delete("DELETE FROM nrvn_s_parameter_wmi WHERE pid=" + id, "removing its WMI row") < 0 ||
      tx.Delete("DELETE FROM nrvn_s_parameter_def WHERE pid=" + id + " AND is_builtin=0", "removing the definition") <
          0)
    return -1;
  return tx.Commit() == 0 ? 0 : -1;
}
