// The device types handlers.
#include "pages/settings/device_types_api.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "collect/settings/poll_interval.h"
#include "inventory/catalog/sensor_categories.h"
#include "inventory/provisioning/type_thresholds.h"
#include "pages/frame/form_read.h"
#include "pages/sensors/tab/sensor_catalog.h"
#include "pages/sensors/tab/sensor_list.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "web/format/value_format.h"
#include "web/server/db_read_failure.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"

// From inventory/catalog/catalog_records.h, whose own ParameterDefRow (the
// stored definition) cannot share a translation unit with the catalog row
// of the sensors tab used here.
std::string SensorCategoryPath(const std::string& category, const std::string& subcategory);

namespace {

constexpr const char kLostCommit[] = "outcome unknown (the connection was lost during COMMIT)";

int Send(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

int NoDb(CWebRequest* request) { return Send(request, DbWriteFailureJson("no_db", nullptr, "Nothing was changed")); }

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  JsonEscapeAppend(&out, text);
  out += '"';
  return out;
}

// A base-10 id from its leading digits; 0 when there are none.
int64_t LeadingId(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 10);
  return end == text.c_str() ? 0 : static_cast<int64_t>(v);
}

int64_t FormId(CWebRequest* request, const char* name) {
  std::string text = GetFormFieldString(request, name);
  if (text.size() > 64) text.resize(64);
  return LeadingId(text);
}

int ReadDeviceTypeRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  DeviceTypeRow r;
  r.dtid = CDBU::ColumnInt64(row, 0);
  r.dtname = CDBU::ColumnText(row, lengths, 1);
  r.dtdesc = CDBU::ColumnText(row, lengths, 2);
  r.sensors = CDBU::ColumnInt64(row, 3);
  r.devices = CDBU::ColumnInt64(row, 4);
  static_cast<std::vector<DeviceTypeRow>*>(target)->push_back(std::move(r));
  return 0;
}

int ReadDevTypeParamRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 7) return 0;
  DevTypeParamRow r;
  r.dtpid = CDBU::ColumnInt64(row, 0);
  r.pid = CDBU::ColumnInt64(row, 1);
  r.code = CDBU::ColumnText(row, lengths, 2);
  r.pname = CDBU::ColumnText(row, lengths, 3);
  r.unit = CDBU::ColumnText(row, lengths, 4);
  r.value_type = CDBU::ColumnText(row, lengths, 5);
  r.default_poll_interval = CDBU::ColumnInt64(row, 6);
  static_cast<std::vector<DevTypeParamRow>*>(target)->push_back(std::move(r));
  return 0;
}

struct nv_threshold_row_t {
  int64_t dtpid = 0;
  std::string severity, op, value;
};

int ReadInt64ThreeTextRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  nv_threshold_row_t r;
  r.dtpid = CDBU::ColumnInt64(row, 0);
  r.severity = CDBU::ColumnText(row, lengths, 1);
  r.op = CDBU::ColumnText(row, lengths, 2);
  r.value = CDBU::ColumnText(row, lengths, 3);
  static_cast<std::vector<nv_threshold_row_t>*>(target)->push_back(std::move(r));
  return 0;
}

struct TypeThresholdEntry {
  std::string dir, warn, crit;
};

std::string SixDecimals(bool set, double v) {
  if (!set) return "-";
  char buf[64];
  snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

void AppendUnit(std::string* out, const std::string& unit) {
  *out += ",\"unit\":" + Quoted(unit) + ",\"unit_display\":" + Quoted(UnitLabel(unit));
}

}  // namespace

std::string DeviceTypeCategoryFields(const ParameterDefRow* row) {
  if (!row) return std::string();
  const bool known = SensorCategoryIndex(row->category) >= 0 &&
                     SensorSubcategoryIndex(row->category, row->subcategory) >= 0;
  std::string out = ",\"category\":" + Quoted(known ? row->category : "") +
                    ",\"subcategory\":" + Quoted(known ? row->subcategory : "") + ",\"category_label\":" +
                    Quoted(known ? SensorCategoryPath(row->category, row->subcategory) : "Uncategorized") +
                    ",\"method_name\":" + Quoted(MethodDisplayName(row->method_code, row->method_name));
  return out;
}

int HandleDeviceTypesList(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return NoDb(request);
  static const std::string kSql =
      "SELECT dt.dtid, dt.dtname, COALESCE(dt.dtdesc,''), (SELECT COUNT(*) FROM nrvn_s_device_type_param p WHERE "
      "p.dtid=dt.dtid), (SELECT COUNT(*) FROM nrvn_s_device d WHERE d.device_type_id=dt.dtid   AND "
      "COALESCE(d.guid,'') NOT LIKE 'norvane-%') FROM nrvn_s_device_type dt ORDER BY dt.dtname";
  std::vector<DeviceTypeRow> rows;
  if (api.db->Select(kSql.data(), static_cast<int32_t>(kSql.size()), ReadDeviceTypeRow, &rows) < 0) {
    return SendDbReadFailure(request, api.db);
  }
  std::string out = "{\"ok\":true,\"types\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const DeviceTypeRow& r = rows[i];
    if (i) out += ',';
    out += "{\"dtid\":" + std::to_string(r.dtid) + ",\"name\":" + Quoted(r.dtname) + ",\"desc\":" + Quoted(r.dtdesc) +
           ",\"sensors\":" + std::to_string(r.sensors) + ",\"devices\":" + std::to_string(r.devices) + "}";
  }
  out += "]}";
  return Send(request, out);
}

int HandleDeviceTypeParams(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return NoDb(request);
  const char* dtidText = request->QueryVar("dtid");
  const int64_t dtid = dtidText ? LeadingId(dtidText) : 0;
  if (dtid <= 0)
    return Send(request, "{\"ok\":false,\"error\":\"bad_dtid\",\"message\":\"No device type was named.\"}");
  const std::string id = std::to_string(dtid);
  std::string name;
  if (CDBU::SelectFirstText(api.db, "SELECT dtname FROM nrvn_s_device_type WHERE dtid=" + id, &name) < 0) name.clear();

  std::vector<DevTypeParamRow> params;
  const std::string paramSql =
      "SELECT dtp.dtpid, dtp.pid, pd.code, pd.pname, COALESCE(pd.unit,''), pd.value_type, dtp.default_poll_interval "
      "FROM nrvn_s_device_type_param dtp JOIN nrvn_s_parameter_def pd ON pd.pid=dtp.pid WHERE dtp.dtid=" + id +
      " ORDER BY pd.pname";
  if (api.db->Select(paramSql.data(), static_cast<int32_t>(paramSql.size()), ReadDevTypeParamRow, &params) < 0) {
    return SendDbReadFailure(request, api.db);
  }
  std::vector<nv_threshold_row_t> thresholdRows;
  const std::string thresholdSql =
      "SELECT t.dtpid, t.severity, t.operato, t.tvalue FROM nrvn_s_device_type_threshold t JOIN "
      "nrvn_s_device_type_param dtp ON dtp.dtpid=t.dtpid WHERE dtp.dtid=" + id + " AND t.enabled=1";
  if (api.db->Select(thresholdSql.data(), static_cast<int32_t>(thresholdSql.size()), ReadInt64ThreeTextRow,
                     &thresholdRows) < 0) {
    return SendDbReadFailure(request, api.db);
  }
  std::map<int64_t, TypeThresholdEntry> thresholds;
  for (const nv_threshold_row_t& t : thresholdRows) {
    TypeThresholdEntry& e = thresholds[t.dtpid];
    e.dir = t.op == "<" ? "lt" : "gt";
    if (t.severity == "warning") e.warn = t.value;
    else if (t.severity == "critical") e.crit = t.value;
  }
  std::vector<ParameterDefRow> catalog;
  LoadSensorCatalogAll(api.db, &catalog);
  std::map<int64_t, const ParameterDefRow*> byPid;
  std::vector<const ParameterDefRow*> addable;
  for (const ParameterDefRow& r : catalog) {
    byPid[r.pid] = &r;
    if (r.method_code != "self" && r.method_code != "probehealth") addable.push_back(&r);
  }
  std::set<int64_t> have;
  for (const DevTypeParamRow& p : params) have.insert(p.pid);

  std::string out = "{\"ok\":true,\"dtid\":" + id + ",\"name\":" + Quoted(name) + ",\"sensors\":[";
  for (size_t i = 0; i < params.size(); ++i) {
    const DevTypeParamRow& p = params[i];
    if (i) out += ',';
    out += "{\"pid\":" + std::to_string(p.pid) + ",\"code\":" + Quoted(p.code) + ",\"name\":" + Quoted(p.pname);
    AppendUnit(&out, p.unit);
    out += ",\"type\":" + Quoted(p.value_type) + ",\"poll\":" + std::to_string(p.default_poll_interval) +
           ",\"dtpid\":" + std::to_string(p.dtpid);
    const auto cat = byPid.find(p.pid);
    out += DeviceTypeCategoryFields(cat == byPid.end() ? nullptr : cat->second);
    const auto t = thresholds.find(p.dtpid);
    if (t == thresholds.end() || (t->second.warn.empty() && t->second.crit.empty())) {
      out += ",\"threshold\":null}";
    } else {
      out += ",\"threshold\":{\"dir\":\"" + t->second.dir + "\",\"warn\":" + Quoted(t->second.warn) +
             ",\"crit\":" + Quoted(t->second.crit) + "}}";
    }
  }
  out += "],\"available\":[";
  bool first = true;
  for (const ParameterDefRow* r : addable) {
    if (have.count(r->pid)) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"pid\":" + std::to_string(r->pid) + ",\"code\":" + Quoted(r->code) + ",\"name\":" + Quoted(r->name);
    AppendUnit(&out, r->unit);
    out += ",\"method\":" + Quoted(r->method_code) + DeviceTypeCategoryFields(r) + "}";
  }
  out += "]}";
  return Send(request, out);
}

int HandleDeviceTypeParamAdd(CWebRequest* request, const nv_settings_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  if (!api.db) return NoDb(request);
  const int64_t dtid = FormId(request, "dtid");
  const int64_t pid = FormId(request, "pid");
  if (dtid <= 0 || pid <= 0)
    return Send(request,
                "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and "
                "try again.\"}");
  static const char kReadFailed[] =
      "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"Nothing was added: the device type's sensors could not "
      "be read from the database. Try again.\"}";
  const std::string d = std::to_string(dtid);
  const std::string p = std::to_string(pid);
  // The check and the insert under the sequence lock, so that two adds at
  // once make one row.
  CDBUSequenceHold hold(api.db);
  int64_t count = 0;
  if (CDBU::SelectFirstInt64(
          api.db, "SELECT COUNT(*) FROM nrvn_s_device_type_param WHERE dtid=" + d + " AND pid=" + p, &count) != 1) {
    return Send(request, kReadFailed);
  }
  if (count > 0) return Send(request, "{\"ok\":true,\"already\":true}");
  int64_t interval = 0;
  if (CDBU::SelectFirstInt64(api.db, "SELECT default_poll_interval FROM nrvn_s_parameter_def WHERE pid=" + p,
                             &interval) < 0) {
    return Send(request, kReadFailed);
  }
  const int64_t effective = EffectivePollInterval(interval, 60);
  const std::string sql = "INSERT INTO nrvn_s_device_type_param (dtid, pid, default_poll_interval, enabled) VALUES (" +
                          d + ", " + p + ", " + std::to_string(effective) + ", 1)";
  int64_t newId = 0;
  if (api.db->Insert(sql.data(), static_cast<int32_t>(sql.size()), &newId) < 0) {
    return Send(request, DbWriteFailureJson("insert_failed", api.db, "Nothing was added"));
  }
  AuditLogWrite(api.db, "settings.save", api.uid, "setting", "devicetype." + d,
                "added default sensor pid " + p + " to device type " + d, api.now);
  return Send(request, "{\"ok\":true}");
}

int HandleDeviceTypeParamRemove(CWebRequest* request, const nv_settings_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  if (!api.db) return NoDb(request);
  const int64_t dtid = FormId(request, "dtid");
  const int64_t pid = FormId(request, "pid");
  if (dtid <= 0 || pid <= 0)
    return Send(request,
                "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and "
                "try again.\"}");
  const std::string d = std::to_string(dtid);
  const std::string p = std::to_string(pid);
  CDBUTransaction tx(api.db);
  bool ok = tx.Begin() == 0 &&
            tx.Delete("DELETE FROM nrvn_s_device_type_threshold WHERE dtpid IN (SELECT dtpid FROM "
                      "nrvn_s_device_type_param WHERE dtid=" + d + " AND pid=" + p + ")",
                      "removing the sensor's type thresholds") >= 0 &&
            tx.Delete("DELETE FROM nrvn_s_device_type_param WHERE dtid=" + d + " AND pid=" + p,
                      "removing the sensor from the device type") >= 0;
  if (ok) ok = tx.Commit() == 0;
  if (!ok) {
    const bool unknown = tx.OutcomeUnknown() || CDBUTransaction::CommitOutcomeUnknownOnThisThread() != 0;
    LogPrintf("[devicetype] remove of sensor pid %lld from type %lld FAILED, %s: %s\n", static_cast<long long>(pid),
              static_cast<long long>(dtid), unknown ? kLostCommit : "nothing was removed", tx.FailureText().c_str());
    return Send(request, "{\"ok\":false,\"error\":\"delete_failed\",\"message\":" +
                             Quoted(DbFailureSentence("Nothing was removed: ", tx.FailureText(),
                                                      CDBU::LostOnThisThread(api.db) != 0) +
                                    ".") +
                             "}");
  }
  AuditLogWrite(api.db, "settings.save", api.uid, "setting", "devicetype." + d,
                "removed default sensor pid " + p + " from device type " + d + " (and its type thresholds)", api.now);
  return Send(request, "{\"ok\":true}");
}

int HandleDeviceTypeThresholdSet(CWebRequest* request, const nv_settings_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  if (!api.db) return NoDb(request);
  const int64_t dtpid = FormId(request, "dtpid");
  if (dtpid <= 0)
    return Send(request,
                "{\"ok\":false,\"error\":\"bad_dtpid\",\"message\":\"No sensor of a device type was named.\"}");
  std::vector<int64_t> count;
  if (CDBU::SelectInt64List(api.db, "SELECT COUNT(*) FROM nrvn_s_device_type_param WHERE dtpid=" +
                                        std::to_string(dtpid),
                            &count) < 0) {
    // not read is not unknown
    return Send(request, WriteFailureJson("read_failed", std::string("Nothing was saved: the device type's sensor "
                                                                     "could not be read (") +
                                                             DbReadFailureReason(api.db) + "). Try again."));
  }
  if (count.empty() || count[0] <= 0)
    return Send(request,
                "{\"ok\":false,\"error\":\"unknown_dtpid\",\"message\":\"There is no such sensor of the device type: "
                "it may have been removed.\"}");
  nv_type_threshold_form_t form;
  const std::string refusal =
      CheckTypeThresholdForm(GetFormFieldString(request, "dir"), GetFormFieldString(request, "warn"),
                             GetFormFieldString(request, "crit"), GetFormFieldString(request, "dur"), &form);
  if (!refusal.empty()) return Send(request, "{\"ok\":false,\"error\":" + Quoted(refusal) + "}");
  if (SaveDeviceTypeThresholds(api.db, form.op, dtpid, form.warnSet, form.warn, form.critSet, form.crit,
                               form.sustainS) < 0) {
    const bool unknown = CDBUTransaction::CommitOutcomeUnknownOnThisThread() != 0;
    return Send(request, "{\"ok\":false,\"error\":\"save_failed\",\"message\":" +
                             Quoted(DbFailureSentence("Nothing was saved: ", "the database did not complete the change",
                                                      unknown) +
                                    ".") +
                             "}");
  }
  AuditLogWrite(api.db, "threshold.save", api.uid, "setting", "devicetypeparam." + std::to_string(dtpid),
                "set type threshold " + form.op + " warn=" + SixDecimals(form.warnSet, form.warn) +
                    " crit=" + SixDecimals(form.critSet, form.crit),
                api.now);
  return Send(request, "{\"ok\":true}");
}

int HandleDeviceTypeThresholdClear(CWebRequest* request, const nv_settings_api_t& api) {
  if (request->ReadFormRefused()) return 0;
  if (!api.db) return NoDb(request);
  const int64_t dtpid = FormId(request, "dtpid");
  if (dtpid <= 0)
    return Send(request,
                "{\"ok\":false,\"error\":\"bad_dtpid\",\"message\":\"No sensor of a device type was named.\"}");
  int rc = 0;
  {
    CDBUSequenceHold hold(api.db);
    CDBUBindList v;
    v.AddInt64(dtpid);
    static const char kSql[] = "DELETE FROM nrvn_s_device_type_threshold WHERE dtpid=?";
    rc = api.db->DeletePrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &v);
  }
  if (rc < 0) return Send(request, DbWriteFailureJson("clear_failed", api.db, "Nothing was cleared"));
  AuditLogWrite(api.db, "threshold.save", api.uid, "setting", "devicetypeparam." + std::to_string(dtpid),
                "cleared the type threshold", api.now);
  return Send(request, "{\"ok\":true}");
}
