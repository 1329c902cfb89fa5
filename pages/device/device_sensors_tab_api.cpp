#include "pages/device/device_sensors_tab_api.h"

#include "inventory/catalog/sensor_categories.h"
#include "pages/device/data/device_page_data.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "pages/frame/page_escape.h"
#include "service/text/json_text.h"
#include "web/format/template_fill.h"
#include "pages/sensors/tab/sensors_view.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

constexpr char kTemplate[] = "sensors.tmpl.html";

std::string QueryText(CWebRequest* request, const char* name) {
  const char* v = request->QueryVar(name);
  return v ? std::string(v) : std::string();
}

// Digits and commas only, at most 65 ids of up to ten digits.
std::string PlainTabList(std::string_view text) {
  if (text.empty() || text.size() > 65 * 11) return std::string();
  for (char c : text) {
    if ((c < '0' || c > '9') && c != ',') return std::string();
  }
  return std::string(text);
}

}  // namespace

std::string SensorsTabSuffix(std::string_view tabsQuery) {
  const std::string list = PlainTabList(tabsQuery);
  return list.empty() ? std::string() : "&amp;tabs=" + list;
}

int HandleSensorsTabPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier,
                         int32_t retentionDays, int64_t now) {
  std::string templ;
  if (!WebAssetText(kTemplate, &templ)) {
    const std::string missing = TemplateMissingText(kTemplate);
    request->SendHtml(missing.data(), static_cast<int>(missing.size()));
    return 1;
  }
  const int64_t did = ParseDecimalInt64(QueryText(request, "did"));
  // The open-device tab strip, as the device page builds it; a closed tab
  // comes back to this tab.
  std::string bar, tabsParam;
  LoadDeviceTabs(db, request->QueryVar("tabs"), did, &bar, &tabsParam,
                 did > 0 ? "/device/sensors?did=" + std::to_string(did) : std::string());
  const std::string tabsQ = tabsParam.size() > 5 ? "?" + tabsParam.substr(5) : std::string();
  const std::string rank = HtmlEscape(tier);
  DeviceSensorsView view;
  view.now = now;
  view.user_name = userName;
  view.retention_days = retentionDays;
  LoadDeviceSensorsView(&view, db, did, false);
  std::string page;
  DeviceSensorsPage(view, templ, tabsParam, &page,
                    {{"{{DEVTABS}}", bar}, {"{{TABS_PARAM}}", tabsParam}, {"{{TABS_Q}}", tabsQ}, {"{{TIER}}", rank}});
  request->SendHtml(page.data(), static_cast<int>(page.size()));
  return 0;
}

int HandleDeviceSensorsJson(CWebRequest* request, CDBU* db, int64_t now) {
  const int64_t did = ParseDecimalInt64(QueryText(request, "did"));
  const bool withAvailable = QueryText(request, "parts") != "mon";
  MonitoredListOptions options;
  if (QueryText(request, "sort") == "category") options.sort = "category";
  const std::string cat = QueryText(request, "cat");
  if (cat == "none" || SensorCategoryIndex(cat) >= 0) options.cat = cat;
  DeviceSensorsView view;
  view.now = now;
  LoadDeviceSensorsView(&view, db, did, withAvailable);
  if (view.read.Failed()) return SendDbReadFailure(request, view.read.Failure());
  if (!view.found) {
    std::string body =
        std::string("{\"ok\":false,\"error\":\"") + (did <= 0 ? "bad_did" : "not_found") + "\",\"message\":\"";
    JsonEscapeAppend(&body, NoDeviceSentence(did));
    body += "\"}";
    return request->SendJsonStatus(body.data(), static_cast<int>(body.size()), 404, nullptr);
  }
  std::string json;
  DeviceSensorsJson(view, SensorsTabSuffix(QueryText(request, "tabs")), &json, withAvailable, &options);
  return SendJsonString(request, json);
}

int HandleSensorMethods(CWebRequest* request, CDBU* db) {
  std::vector<CollectionMethodRow> methods;
  if (LoadCollectionMethods(db, &methods) < 0) return SendDbReadFailure(request, db);
  std::string json;
  MethodSchemaJson(methods, &json);
  return SendJsonString(request, json);
}
