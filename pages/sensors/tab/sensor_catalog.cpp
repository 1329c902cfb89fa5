#include "pages/sensors/tab/sensor_catalog.h"

#include <ctime>

#include "discovery/places/probe_places.h"
#include "inventory/catalog/sensor_categories.h"
#include "inventory/devices/builtin_devices.h"
#include "poll/reach/vantage_view.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr char kProbeHealthPrefix[] = "norvane-probe-";

const char* const kMethodsBeforeReports[] = {"snmp", "icmp", "tcp",     "sql",  "ssh", "http",
                                             "journey", "ipmi", "dns", "ntp", "wmi"};

const char kCatalogHead[] =
    "SELECT pd.pid, pd.code, pd.pname, COALESCE(pd.unit,''), pd.value_type, cm.code, pd.is_builtin, "
    "COALESCE(pd.default_poll_interval,0), COALESCE(pd.category,''), COALESCE(pd.subcategory,''), "
    "COALESCE(cm.mname,'') FROM nrvn_s_parameter_def pd JOIN nrvn_s_collection_method cm ON cm.mid=pd.mid ";
const char kCatalogTail[] = "ORDER BY pd.is_builtin DESC, pd.pname";

int ReadDefinition(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 8) return 0;
  auto* out = static_cast<std::vector<ParameterDefRow>*>(target);
  ParameterDefRow r;
  r.pid = CDBU::ColumnInt64(row, 0);
  r.code = CDBU::ColumnText(row, lengths, 1);
  r.name = CDBU::ColumnText(row, lengths, 2);
  r.unit = CDBU::ColumnText(row, lengths, 3);
  r.value_type = CDBU::ColumnText(row, lengths, 4);
  r.method_code = CDBU::ColumnText(row, lengths, 5);
  r.builtin = static_cast<int32_t>(CDBU::ColumnInt64(row, 6));
  r.default_poll_interval = CDBU::ColumnInt64(row, 7);
  if (columns > 10) {
    r.category = CDBU::ColumnText(row, lengths, 8);
    r.subcategory = CDBU::ColumnText(row, lengths, 9);
    r.method_name = CDBU::ColumnText(row, lengths, 10);
  }
  out->push_back(std::move(r));
  return 0;
}

std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// 1 read (guid set), 0 no row, -1 a failed read.
int ReadDeviceGuid(CDBU* db, int64_t did, std::string* guid) {
  const std::string sql = "SELECT COALESCE(guid,'') FROM nrvn_s_device WHERE did=" + std::to_string(did);
  return CDBU::SelectFirstText(db, sql, guid);
}

struct nv_probe_facts_t {
  bool read = false;
  std::string guid, sysObjectId, osName;
  int64_t probe = 0;
};

int ReadProbeFactsRow(void* target, void* row, const unsigned long* lengths, int columns) {
  auto* f = static_cast<nv_probe_facts_t*>(target);
  if (columns < 4 || f->read) return 0;
  f->read = true;
  f->guid = CDBU::ColumnText(row, lengths, 0);
  f->sysObjectId = CDBU::ColumnText(row, lengths, 1);
  f->osName = CDBU::ColumnText(row, lengths, 2);
  f->probe = CDBU::ColumnInt64(row, 3);
  return 0;
}

struct nv_probe_row_t {
  bool read = false;
  std::string name;
  int64_t isLocal = 1;
};

int ReadProbeRow(void* target, void* row, const unsigned long* lengths, int columns) {
  auto* p = static_cast<nv_probe_row_t*>(target);
  if (columns < 2 || p->read) return 0;
  p->read = true;
  p->name = CDBU::ColumnText(row, lengths, 0);
  p->isLocal = CDBU::ColumnIsNull(row, 1) ? 1 : CDBU::ColumnInt64(row, 1);
  return 0;
}

}  // namespace

int32_t LoadSensorCatalog(CDBU* db, std::vector<ParameterDefRow>* out, int64_t did) {
  if (!db || !out) return 1;
  std::string sql = kCatalogHead;
  if (did > 0) {
    const std::string d = std::to_string(did);
    const std::string self = kSelfDeviceGuid;
    const std::string prefix = kProbeHealthPrefix;
    sql += "WHERE (  (EXISTS (SELECT 1 FROM nrvn_s_device d WHERE d.did=" + d + " AND COALESCE(d.guid,'')='" +
           self + "')     AND cm.code='self')  OR (EXISTS (SELECT 1 FROM nrvn_s_device d WHERE d.did=" + d +
           "               AND COALESCE(d.guid,'') LIKE '" + prefix +
           "%') AND cm.code='probehealth')  OR (NOT EXISTS (SELECT 1 FROM nrvn_s_device d WHERE d.did=" + d +
           "         AND (COALESCE(d.guid,'')='" + self + "' OR COALESCE(d.guid,'') LIKE '" + prefix +
           "%'))     AND cm.code NOT IN ('self','probehealth'))) ";
  }
  sql += kCatalogTail;
  std::vector<ParameterDefRow> rows;
  if (db->Select(sql.c_str(), -1, ReadDefinition, &rows) < 0) return -1;
  for (ParameterDefRow& r : rows) out->push_back(std::move(r));
  return 0;
}

int32_t LoadSensorCatalogAll(CDBU* db, std::vector<ParameterDefRow>* out) { return LoadSensorCatalog(db, out, 0); }

int32_t BuiltinDeviceKindOfGuid(const std::string& guid) {
  const std::string g = TrimTrailingBlanks(guid);
  if (g == kSelfDeviceGuid) return 1;
  const size_t n = sizeof kProbeHealthPrefix - 1;
  if (g.size() > n && g.compare(0, n, kProbeHealthPrefix) == 0) return 2;
  return 0;
}

bool MethodFitsDevice(CDBU* db, const std::string& methodCode, int64_t did) {
  const bool isSelf = methodCode == "self";
  const bool isProbeHealth = methodCode == "probehealth";
  if (!db || did <= 0) return !isSelf && !isProbeHealth;
  std::string guid;
  if (ReadDeviceGuid(db, did, &guid) != 1) return false;
  switch (BuiltinDeviceKindOfGuid(guid)) {
    case 1:
      return isSelf;
    case 2:
      return isProbeHealth;
    default:
      return !isSelf && !isProbeHealth;
  }
}

int32_t GetParameterMethodCode(CDBU* db, std::string* code, int64_t pid) {
  if (code) code->clear();
  if (!db || !code || pid <= 0) return 0;
  const std::string sql =
      "SELECT cm.code FROM nrvn_s_parameter_def pd JOIN nrvn_s_collection_method cm ON cm.mid=pd.mid WHERE pd.pid=" +
      std::to_string(pid);
  std::string text;
  const int rc = CDBU::SelectFirstText(db, sql, &text);
  if (rc < 0) return -1;
  if (rc == 0 || text.empty()) return 0;
  *code = text;
  return 1;
}

int32_t GetBuiltinDeviceKind(CDBU* db, int64_t did) {
  if (!db || did <= 0) return -1;
  std::string guid;
  const int read = ReadDeviceGuid(db, did, &guid);
  if (read != 1) return read < 0 ? -2 : -1;
  return BuiltinDeviceKindOfGuid(guid);
}

void LoadDeviceProbeFacts(CDBU* db, DeviceSensorContext* context, int64_t did) {
  if (!db || !context || did <= 0) return;
  nv_probe_facts_t facts;
  const std::string sql =
      "SELECT COALESCE(guid,''), COALESCE(sys_object_id,''), COALESCE(os_name,''), "
      "COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE did=" + std::to_string(did);
  if (db->Select(sql.c_str(), -1, ReadProbeFactsRow, &facts) < 0) facts = nv_probe_facts_t();
  context->builtin_kind = BuiltinDeviceKindOfGuid(facts.guid);
  if (context->builtin_kind != 0) return;
  context->detected_methods = DetectableMethods(facts.sysObjectId, facts.osName);
  if (facts.probe <= 0) return;
  nv_probe_row_t probe;
  const std::string probeSql =
      "SELECT COALESCE(pbname,''), COALESCE(is_local,1) FROM nrvn_s_probe WHERE pbid=" + std::to_string(facts.probe);
  if (db->Select(probeSql.c_str(), -1, ReadProbeRow, &probe) < 0 || !probe.read) return;
  if (probe.isLocal != 0) return;
  context->remote_probe_label = probe.name.empty() ? "probe " + std::to_string(facts.probe) : probe.name;
  context->probe_methods_reported = ReadProbeMethods(db, &context->probe_methods, facts.probe) == 1;
  if (!context->probe_methods_reported) context->probe_methods.clear();
}

bool ServerReachedDevice(CDBU* db, int64_t did) {
  if (!db || did <= 0) return false;
  DeviceReach reach;
  if (ReadDeviceReach(&reach, db, did, static_cast<int64_t>(time(nullptr))) != 1) return false;
  for (const VantageRow& v : reach.rows) {
    if (IsServerPbid(v.pbid) && v.verdict == "reached") return true;
  }
  return false;
}

void LoadDeviceSensorContext(CDBU* db, DeviceSensorContext* context, int64_t did) {
  if (!context) return;
  *context = DeviceSensorContext();
  if (!db || did <= 0) return;
  LoadDeviceProbeFacts(db, context, did);
  if (context->builtin_kind == 0) {
    context->capabilities_loaded = LoadDeviceCapabilities(db, &context->capabilities, did) >= 0;
  }
  if (!context->remote_probe_label.empty()) context->server_reached = ServerReachedDevice(db, did);
}

bool MethodNotRunByRemoteProbe(const DeviceSensorContext& context, const std::string& methodCode) {
  if (context.remote_probe_label.empty() || IsCentralOnlyMethod(methodCode)) return false;
  if (context.probe_methods_reported) return context.probe_methods.count(methodCode) == 0;
  for (const char* m : kMethodsBeforeReports) {
    if (methodCode == m) return false;
  }
  return true;
}

int32_t MarkAvailableSensors(const std::vector<ParameterDefRow>& definitions, const DeviceSensorContext& context,
                             std::vector<ParameterDefRow>* out, AvailableSensorCounts* counts) {
  AvailableSensorCounts local;
  AvailableSensorCounts* c = counts ? counts : &local;
  for (const ParameterDefRow& def : definitions) {
    ParameterDefRow copy = def;
    copy.not_run_by_remote = MethodNotRunByRemoteProbe(context, copy.method_code);
    copy.remote_probe_label = copy.not_run_by_remote ? context.remote_probe_label : std::string();
    copy.undetected = !context.detected_methods.empty() &&
                      (copy.method_code == "snmp" || copy.method_code == "wmi") &&
                      context.detected_methods.count(copy.method_code) == 0;
    if (copy.not_run_by_remote) ++c->not_run;
    if (copy.undetected) ++(copy.method_code == "snmp" ? c->undetected_snmp : c->undetected_wmi);
    if (out) out->push_back(std::move(copy));
  }
  return c->not_run;
}

bool IsCentralOnlyMethod(const std::string& methodCode) {
  static const char* const kCentral[] = {"events", "self", "flow", "expr", "probehealth", "push", "composite"};
  for (const char* m : kCentral) {
    if (methodCode == m) return true;
  }
  return false;
}

std::string SensorTaxonomyJson() {
  // The table texts hold no quote, backslash or control character.
  std::string out = "{\"cats\":[";
  for (int i = 0; i < SensorCategoryCount(); ++i) {
    const SensorCategory& c = SensorCategoryAt(i);
    if (i) out += ',';
    out += std::string("{\"key\":\"") + c.code + "\",\"name\":\"" + c.description + "\",\"short\":\"" + c.label +
           "\",\"five\":" + (c.shown ? "1" : "0") + ",\"subs\":[";
    bool first = true;
    for (int j = 0; j < SensorSubcategoryCount(); ++j) {
      const SensorSubcategory& s = SensorSubcategoryAt(j);
      if (std::string(s.category) != c.code) continue;
      if (!first) out += ',';
      first = false;
      out += std::string("{\"key\":\"") + s.code + "\",\"name\":\"" + s.label + "\"}";
    }
    out += "]}";
  }
  out += "],\"defaults\":[";
  for (int i = 0; i < SensorCategoryRuleCount(); ++i) {
    const SensorCategoryRule& r = SensorCategoryRuleAt(i);
    if (i) out += ',';
    out += std::string("{\"m\":\"") + r.method + "\",\"k\":\"" + r.key + "\",\"v\":\"" + r.values + "\",\"c\":\"" +
           r.category + "\",\"s\":\"" + r.subcategory + "\"}";
  }
  out += "]}";
  return out;
}
