#include "pages/sensors/tab/sensors_view.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>

#include "inventory/catalog/sensor_categories.h"
#include "inventory/provisioning/availability_sources.h"
#include "inventory/status/device_rollup.h"
#include "pages/frame/page_escape.h"
#include "web/format/template_fill.h"
#include "pages/sensors/tab/available_list.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr char kTabRestoreScript[] =
    "<script>(function(){try{var m=/[?&]tabs=([0-9,]*)/.exec(location.search);if(m){sessionStorage.setItem("
    "\"nv.devtabs\",m[1]);return;}var t=sessionStorage.getItem(\"nv.devtabs\");if(!t){return;}var "
    "qs=location.search.replace(/^\\?/,\"\");location.replace(location.pathname+(qs?\"?\"+qs+\"&\":\"?\")+\"tabs=\"+t);"
    "}catch(e){}})();</script>";

int ReadMethodRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  auto* out = static_cast<std::vector<CollectionMethodRow>*>(target);
  out->push_back({CDBU::ColumnText(row, lengths, 0), CDBU::ColumnText(row, lengths, 1),
                  CDBU::ColumnText(row, lengths, 2), CDBU::ColumnText(row, lengths, 3)});
  return 0;
}

bool ReadLeadingInt64(const char** p, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = strtoll(*p, &end, 10);
  if (end == *p) return false;
  *p = end;
  *out = v;
  return true;
}

int32_t ClampSeconds(long long v) {
  if (v < 0) return 0;
  if (v > 2147483647LL) return 2147483647;
  return static_cast<int32_t>(v);
}

void LoadSlowNotes(CDBU* db, DeviceSensorsView* view, int64_t now) {
  std::vector<std::pair<std::string, std::string>> pairs;
  static const char kSql[] = "SELECT k, v FROM nrvn_s_appstate WHERE k LIKE 'sensor.interval_short:%'";
  if (db->Select(kSql, -1, AppStatePairRowReader, &pairs) < 0) return;
  for (const auto& [k, v] : pairs) {
    const size_t colon = k.find(':');
    if (colon == std::string::npos || colon + 1 >= k.size()) continue;
    const int64_t dpid = strtoll(k.c_str() + colon + 1, nullptr, 10);
    int64_t at = 0;
    int32_t collect = 0, interval = 0;
    if (dpid <= 0 || !ParseIntervalShortNote(v, &at, &collect, &interval)) continue;
    if (at <= 0 || now - at > 86400 || collect <= 0) continue;
    for (DeviceSensorRow& r : view->rows) {
      if (r.dpid != dpid) continue;
      r.slow_collect_s = collect;
      r.slow_note_at = at;
      r.slow_interval_s = interval;
    }
  }
}

}  // namespace

int AppStatePairRowReader(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<std::pair<std::string, std::string>>*>(target)->emplace_back(
      CDBU::ColumnText(row, lengths, 0), CDBU::ColumnText(row, lengths, 1));
  return 0;
}

bool ParseIntervalShortNote(const std::string& text, int64_t* noteAt, int32_t* collectS, int32_t* intervalS) {
  const char* p = text.c_str();
  long long a = 0, b = 0, c = 0;
  if (!ReadLeadingInt64(&p, &a) || !ReadLeadingInt64(&p, &b) || !ReadLeadingInt64(&p, &c)) return false;
  if (noteAt) *noteAt = a;
  if (collectS) *collectS = ClampSeconds(b);
  if (intervalS) *intervalS = ClampSeconds(c);
  return true;
}

int32_t CountAddedPlaces(const std::vector<DeviceSensorRow>& rows) {
  int32_t n = 0;
  for (const DeviceSensorRow& r : rows) n += r.primary_dpid > 0 ? 1 : 0;
  return n;
}

std::string AddedPlacesJsonField(const std::vector<DeviceSensorRow>& rows) {
  const int32_t n = CountAddedPlaces(rows);
  return n > 0 ? "\"added_places\":" + std::to_string(n) + "," : std::string();
}

std::string AddedPlacesCountNote(int32_t count) {
  if (count <= 0) return std::string();
  if (count == 1) return " (1 of them an added place)";
  return " (" + std::to_string(count) + " of them added places)";
}

std::string HistoryKeptText(int32_t days) {
  if (days < 0) return "its history is kept for the tsdbretentiondays horizon";
  if (days == 0) return "its history is kept with no age limit";
  return "its history is kept for " + std::to_string(days) + " day" + (days == 1 ? "" : "s");
}

std::string MonitoredCategoryOptionsHtml(bool builtinDevice) {
  std::string out = "<option value=\"\">All categories</option>";
  for (int i = 0; i < SensorCategoryCount(); ++i) {
    const SensorCategory& c = SensorCategoryAt(i);
    if (!c.shown && !builtinDevice) continue;
    out += std::string("<option value=\"") + c.code + "\">";
    HtmlEscapeAppend(&out, c.description);
    out += "</option>";
  }
  out += "<option value=\"none\">Uncategorized</option>";
  return out;
}

std::string NoDeviceSentence(int64_t did) {
  if (did <= 0) return "The link names no device (it has no device id above 0).";
  return "There is no device with id " + std::to_string(did) + ": it may have been removed, or the link may be wrong.";
}

void LoadDeviceSensorsView(DeviceSensorsView* view, CDBU* db, int64_t did, bool withAvailable) {
  if (!view) return;
  view->did = did;
  view->found = false;
  if (!db || did <= 0) return;
  const int64_t now = view->now > 0 ? view->now : static_cast<int64_t>(time(nullptr));
  struct nv_name_t {
    bool read = false;
    std::string name;
  } name;
  const std::string sql = "SELECT display_name FROM nrvn_s_device WHERE did=" + std::to_string(did);
  if (db->Select(sql.c_str(), -1, [](void* t, void* row, const unsigned long* lengths, int columns) {
    auto* n = static_cast<nv_name_t*>(t);
    if (columns < 1 || n->read) return 0;
    n->read = true;
    n->name = CDBU::ColumnText(row, lengths, 0);
    return 0;
  }, &name) < 0) {
    view->read.Fail(db);
    // The name the status roll-up last knew, for the page's title.
    std::shared_ptr<const std::vector<DeviceStatusRow>> kept;
    int64_t asOf = 0;
    if (DeviceRollupLastKnown(db, true, &kept, &asOf) == 0 && kept) {
      for (const DeviceStatusRow& r : *kept)
        if (r.did == did) view->display_name = r.display_name;
    }
    return;
  }
  if (!name.read) {
    view->display_name.clear();
    return;
  }
  view->found = true;
  view->display_name = name.name;
  LoadDeviceProbeFacts(db, &view->context, did);
  if (LoadDeviceSensorList(db, &view->rows, did) < 0) {
    view->read.Fail(db);
    return;
  }
  if (!view->rows.empty()) {
    std::vector<SensorCandidate> candidates;
    if (ListAvailabilitySources(&candidates, db, did, false, nullptr, nullptr) == 0) {
      for (DeviceSensorRow& r : view->rows) {
        for (const SensorCandidate& c : candidates) {
          if (c.pid != r.pid) continue;
          r.avail_candidate = 1;
          r.candidate_role = c.role;
          break;
        }
      }
    }
    LoadSlowNotes(db, view, now);
  }
  if (!withAvailable) return;
  std::vector<ParameterDefRow> catalog;
  if (LoadSensorCatalog(db, &catalog, did) < 0) {
    view->read.Fail(db);
    return;
  }
  std::set<int64_t> monitored;
  for (const DeviceSensorRow& r : view->rows) monitored.insert(r.pid);
  std::vector<ParameterDefRow> kept;
  for (ParameterDefRow& d : catalog) {
    if (!monitored.count(d.pid)) kept.push_back(std::move(d));
  }
  if (view->context.builtin_kind == 0) {
    view->context.capabilities_loaded = LoadDeviceCapabilities(db, &view->context.capabilities, did) >= 0;
  }
  if (!view->context.remote_probe_label.empty()) view->context.server_reached = ServerReachedDevice(db, did);
  view->counts = AvailableSensorCounts();
  view->available.clear();
  MarkAvailableSensors(kept, view->context, &view->available, &view->counts);
}

void DeviceSensorsPage(const DeviceSensorsView& view, const std::string& templateText, const std::string& tabsSuffix,
                       std::string* page, const std::vector<nv_template_value_t>& frameValues) {
  if (!page) return;
  MonitoredListOptions options;
  options.places = view.context.builtin_kind == 0 ? 1 : 0;
  std::string monitored;
  std::string banner;
  if (view.read.Failed()) {
    // Not read is never "no sensors": the table and the count say so.
    monitored = "<tr class=\"sensor-empty\"><td colspan=\"7\">Not known: the sensors of this device could not be "
                "read.</td></tr>";
    banner = DbReadFailureBannerHtml(view.read.Failure(),
                                     "The sensors of this device could not be read, so none are listed: this is not "
                                     "a device without sensors. Reload the page once the database answers.");
  } else if (!view.found) {
    // An id that names no device is said so, not shown as a device
    // without sensors.
    monitored = "<tr class=\"sensor-empty\"><td colspan=\"7\">" + NoDeviceSentence(view.did) + "</td></tr>";
  } else {
    MonitoredSensorRowsHtml(view.rows, tabsSuffix, &monitored, options,
                            view.now > 0 ? view.now : static_cast<int64_t>(time(nullptr)));
  }
  *page = templateText;
  const std::string did = std::to_string(view.did);
  std::string name;
  HtmlEscapeAppend(&name, view.display_name.empty() ? std::string("device") : view.display_name);
  const std::string count =
      view.read.Failed() || !view.found ? std::string("\u2014") : std::to_string(view.rows.size());
  const int32_t places = CountAddedPlaces(view.rows);
  std::string user;
  HtmlEscapeAppend(&user, view.user_name.empty() ? std::string("operator") : view.user_name);
  const std::string taxonomy = HtmlEscape(SensorTaxonomyJson());
  const std::string options_html = MonitoredCategoryOptionsHtml(view.context.builtin_kind > 0);
  // The two placeholders that do not start with "{{" become plain ones in
  // the template text first; then one pass fills every placeholder and
  // resumes after each inserted value, so no device or user name is ever
  // taken for a placeholder.
  if (places > 0) TemplateReplaceAll(page, "data-mon-count-sr>: {{MON_COUNT}}", "data-mon-count-sr>: {{MON_COUNT_SR}}");
  TemplateReplaceAll(page, "<!--{{DEVTABS_RESTORE}}-->", "{{DEVTABS_RESTORE}}");
  const std::string countSr = count + AddedPlacesCountNote(places);
  const std::string history = HistoryKeptText(view.retention_days);
  std::vector<nv_template_value_t> values = {{"{{DID}}", did},
                                             {"{{DEVICE_NAME}}", name},
                                             {"{{MON_COUNT_SR}}", countSr},
                                             {"{{MON_COUNT}}", count},
                                             {"{{MONITORED}}", monitored},
                                             {"{{DB_BANNER}}", banner},
                                             {"{{HISTORY_KEPT}}", history},
                                             {"{{USER}}", user},
                                             {"{{MON_CAT_OPTIONS}}", options_html},
                                             {"{{SENSOR_TAXONOMY_JSON}}", taxonomy},
                                             {"{{DEVTABS_RESTORE}}", view.found ? kTabRestoreScript : ""}};
  values.insert(values.end(), frameValues.begin(), frameValues.end());
  TemplateFill(page, values);
}

void DeviceSensorsJson(const DeviceSensorsView& view, const std::string& tabsSuffix, std::string* json,
                       bool withAvailable, const MonitoredListOptions* options) {
  if (!json) return;
  MonitoredListOptions o = options ? *options : MonitoredListOptions();
  o.places = view.context.builtin_kind == 0 ? 1 : 0;
  std::string monitored;
  MonitoredSensorRowsHtml(view.rows, tabsSuffix, &monitored, o,
                          view.now > 0 ? view.now : static_cast<int64_t>(time(nullptr)));
  *json += "{\"did\":" + std::to_string(view.did) + ",\"monitored_count\":" + std::to_string(view.rows.size()) + ",";
  *json += AddedPlacesJsonField(view.rows);
  if (withAvailable) {
    std::string available;
    AvailableSensorsHtml(view, &available);
    *json += "\"available_count\":" + std::to_string(view.available.size()) + ",\"monitored_html\":\"";
    JsonEscapeAppend(json, monitored);
    *json += "\",\"available_html\":\"";
    JsonEscapeAppend(json, available);
    *json += "\"}";
    return;
  }
  *json += "\"monitored_html\":\"";
  JsonEscapeAppend(json, monitored);
  *json += "\"}";
}

int32_t LoadCollectionMethods(CDBU* db, std::vector<CollectionMethodRow>* out) {
  if (!db || !out) return -1;
  static const char kSql[] =
      "SELECT code, mname, detail_kind, COALESCE(config_schema,'') FROM nrvn_s_collection_method "
      "ORDER BY is_builtin DESC, mname";
  return db->Select(kSql, -1, ReadMethodRow, out) < 0 ? -1 : 0;
}

void MethodSchemaJson(const std::vector<CollectionMethodRow>& methods, std::string* json) {
  if (!json) return;
  *json += '[';
  for (size_t i = 0; i < methods.size(); ++i) {
    if (i) *json += ',';
    *json += "{\"code\":\"";
    JsonEscapeAppend(json, methods[i].code);
    *json += "\",\"name\":\"";
    JsonEscapeAppend(json, methods[i].name);
    *json += "\",\"schema\":\"";
    JsonEscapeAppend(json, methods[i].config_schema);
    *json += "\"}";
  }
  *json += ']';
}
