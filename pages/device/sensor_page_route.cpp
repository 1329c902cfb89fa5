// "/sensor": reads the query, loads and prepares the sensor's view, the
// user's display name and the open-device tabs, and answers the page.
#include "pages/device/sensor_page_route.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pages/frame/row_readers.h"
#include "pages/sensors/page/sensor_page.h"
#include "pages/sensors/view/readings_table.h"
#include "pages/sensors/view/sensor_view.h"
#include "pages/tabs/device_tabs.h"
#include "storage/dbu/dbu.h"
#include "web/access/signed_in_name.h"
#include "web/access/audit_trail.h"
#include "web/server/web_request.h"

namespace {

int64_t QueryInt(CWebRequest* request, const char* name, int64_t fallback) {
  const char* text = request->QueryVar(name);
  if (!text) return fallback;
  char* end = nullptr;
  const long long value = strtoll(text, &end, 10);
  return end == text ? fallback : static_cast<int64_t>(value);
}

std::string QueryText(CWebRequest* request, const char* name, const char* fallback) {
  const char* text = request->QueryVar(name);
  return text ? std::string(text) : std::string(fallback);
}

// The display name, or the user name when the display name is empty (a
// local account made without one), or "operator".
std::string UserDisplayName(CDBU* db, int64_t uid) {
  const std::string name = SignedInName(db, uid);
  return name.empty() ? std::string("operator") : name;
}

// The tab strip of the open devices (ids parsed as integers, so the query
// takes them as they are) and the "&amp;tabs=" suffix of the page's links.
void LoadSensorTabs(CDBU* db, CWebRequest* request, int64_t did, const std::string& pageLink, std::string* bar,
                    std::string* suffix) {
  std::vector<int64_t> ids;
  DeviceTabsParamWith(did, request->QueryVar("tabs"), suffix, &ids);
  std::map<int64_t, std::string> names;
  if (db && !ids.empty()) {
    std::string sql = "SELECT did, display_name FROM nrvn_s_device WHERE did IN (";
    for (size_t i = 0; i < ids.size(); ++i) sql += (i ? "," : "") + Int64ToText(ids[i]);
    sql += ")";
    db->Select(sql.c_str(), -1, CollectIdNameRow, &names);
  }
  std::vector<LabelledDeviceTab> tabs;
  for (int64_t id : ids) tabs.push_back(LabelledDeviceTab{id, names.count(id) ? names[id] : std::string()});
  DeviceTabsBarHtml(tabs, bar, did, pageLink);
}

}  // namespace

int SensorPageHandler(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, int64_t uid, int64_t now) {
  const int64_t dpid = QueryInt(request, "dpid", 0);
  const int64_t did = QueryInt(request, "did", 0);
  const std::string range = QueryText(request, "range", "24h");
  const std::string res = QueryText(request, "res", "");
  SensorView view;
  // the chart of a long window keeps its instances' lines as buckets
  view.fold_instance_lines = true;
  view.keep_instance = QueryText(request, "inst", "");
  LoadSensorView(stores, db, now, dpid, range, res, &view, QueryInt(request, "from", 0), QueryInt(request, "to", 0),
                 QueryInt(request, "anchor", 0));
  SelectSensorInstance(&view, QueryText(request, "inst", ""));
  view.page = QueryInt(request, "page", 1);
  view.at = QueryInt(request, "at", 0);

  ReadingsPage page;
  SensorPageOptionsInit(&page);
  PlotSeries plot;
  PickPlotSeries(view, &plot);
  std::vector<ReadingBucket> buckets;
  std::vector<ReadingRow> rows;
  PrepareReadingsTable(view, plot, now, &buckets, &rows, &page);
  view.page = page.page;
  view.pages = page.pages;
  view.rows_total = page.rows_total;
  view.row_first = page.row_first;
  view.row_last = page.row_last;
  view.at_found_at = page.at_found_at;

  const std::string user = UserDisplayName(db, uid);
  const int64_t tabsDid = view.found && view.did > 0 ? view.did : did;
  std::string bar, suffix;
  LoadSensorTabs(db, request, tabsDid, SensorPageUrl(view), &bar, &suffix);

  std::string html;
  SensorPageReadings readings;
  readings.plot = &plot;
  readings.buckets = &buckets;
  readings.rows = &rows;
  readings.page = &page;
  SensorPage(user, view, suffix, &html, bar, now, readings);
  request->SendHtml(html.data(), static_cast<int>(html.size()));
  return 0;
}
