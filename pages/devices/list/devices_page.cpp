// The devices page's request handling and template filling.
#include "pages/devices/list/devices_page.h"

#include "platform/net/packet_capture.h"
#include "pages/devices/list/device_rows.h"
#include "pages/devices/list/device_table.h"
#include "pages/devices/list/devices_banners.h"
#include "pages/devices/list/devices_bootstrap.h"
#include "pages/devices/list/devices_model.h"
#include "pages/devices/list/devices_page_cache.h"
#include "pages/devices/map_page.h"
#include "pages/frame/form_read.h"
#include "pages/frame/page_escape.h"
#include "web/format/template_fill.h"
#include "pages/tabs/device_tabs.h"
#include "web/server/gzip_answer.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

constexpr char kTemplate[] = "devices.tmpl.html";
constexpr char kMapTemplate[] = "map.tmpl.html";

bool AsksForMap(const char* view) {
  if (!view) return false;
  const std::string v = view;
  return v.size() == 3 && (v[0] | 0x20) == 'm' && (v[1] | 0x20) == 'a' && (v[2] | 0x20) == 'p';
}

// The map view: the focus group from "show=group:<gid>", else from "group"
// when no show text was given.
int SendMapPage(CWebRequest* request, const nv_devices_page_input_t& in) {
  std::string page;
  if (!WebAssetText(kMapTemplate, &page)) {
    const std::string missing = TemplateMissingText(kMapTemplate);
    request->SendHtml(missing.data(), static_cast<int>(missing.size()));
    return 1;
  }
  nv_map_page_input_t map;
  map.db = in.db;
  map.userName = in.userName;
  map.tier = in.tier;
  map.tabs = in.tabs;
  map.search = in.search;
  map.now = in.now;
  map.packetCapture = in.packetCapture;
  std::string show = in.show ? in.show : "";
  const DeviceListFilter filter = ParseDeviceListFilter(show.c_str());
  if (filter.kind == kShowGroup) {
    map.focusGid = filter.group_id;
  } else if (show.empty()) {
    const char* group = request->QueryVar("group");
    const int64_t gid = group ? ParseDecimalInt64(group) : 0;
    if (gid > 0) {
      map.focusGid = gid;
      show = "group:" + std::to_string(gid);
    }
  }
  map.show = show.empty() ? nullptr : show.c_str();
  const std::string body = MapPageHtml(page, map);
  request->SendHtml(body.data(), static_cast<int>(body.size()));
  return 0;
}

}  // namespace

std::string DevicesPageHtml(const std::string& templateText, const nv_devices_page_input_t& in) {
  DevicesPageFacts facts;
  LoadDevicesPageFacts(in.db, in.now, &facts);
  return DevicesPageHtml(templateText, in, facts, nullptr);
}

std::string DevicesPageHtml(const std::string& templateText, const nv_devices_page_input_t& in,
                            const DevicesPageFacts& facts, int64_t* changesAt) {
  DeviceListModel model;
  std::string options;
  LoadDevicesPageModel(in.db, facts, in.tabs, in.show, in.search.empty() ? nullptr : in.search.c_str(), in.now,
                       &model, &options);
  if (changesAt) *changesAt = DeviceRowsChangeAt(model);
  const std::string tree = DeviceTreeBodyHtml(model, model.read.Failed() ? 0 : RetiredGroupId(in.db));
  std::string banners;
  // What could not be read is said first; a page made so is never kept.
  if (model.read.Failed() || facts.read.Failed()) {
    if (changesAt) *changesAt = 0;
    DevicesReadFailureBannerHtml(model, facts.read, &banners);
  }
  DevicesBannersHtml(facts.observe, in.packetCapture, &banners);
  const std::string boot = DevicesBootstrapJson(model);
  std::vector<LabelledDeviceTab> labelled;
  for (int64_t did : model.open_tabs) {
    auto n = model.device_names.find(did);
    labelled.push_back({did, n == model.device_names.end() ? std::string() : n->second});
  }
  std::string tabsBar;
  DeviceTabsBarHtml(labelled, &tabsBar, 0, "/devices");
  const std::string showText = DeviceListFilterText(model.filter);
  const std::string showAmp = showText.empty() ? std::string() : "&amp;show=" + showText;
  const std::string qAmp = in.search.empty() ? std::string() : "&amp;q=" + PercentEncode(in.search);
  std::string qValue;
  HtmlEscapeAppend(&qValue, in.search);
  const std::string user = HtmlEscape(in.userName.empty() ? std::string("operator") : in.userName);
  const std::string count =
      model.last_known && model.rows.empty() ? std::string("\u2014") : std::to_string(model.device_count);
  const std::string tabsCsv = JoinDeviceTabs(model.open_tabs);
  const std::string rank = HtmlEscape(in.tier);
  const std::string asked = JoinDeviceTabs(in.tabs);
  const std::string tabsQq = in.tabs.empty() ? std::string() : "?tabs=" + asked;
  const std::string tabsAmp = in.tabs.empty() ? std::string() : "&amp;tabs=" + asked;
  std::string page = templateText;
  TemplateFill(&page, {{"{{TIER}}", rank},
                       {"{{TABS_QQ}}", tabsQq},
                       {"{{TABS_AMP}}", tabsAmp},
                       {"{{BRAND_INITIAL}}", "N"},
                       {"{{BRAND_NAME}}", "Norvane"},
                       {"{{BRAND_TAG}}", "PROD"},
                       {"{{USER}}", user},
                       {"{{DEVICE_COUNT}}", count},
                       {"{{DEVTABS}}", tabsBar},
                       {"{{TREE}}", tree},
                       {"{{BANNERS}}", banners},
                       {"{{BOOTSTRAP_JSON}}", boot},
                       {"{{SHOW_AMP}}", showAmp},
                       {"{{SHOW_OPTIONS}}", options},
                       {"{{SHOW_VALUE}}", showText},
                       {"{{Q_AMP}}", qAmp},
                       {"{{Q_VALUE}}", qValue},
                       {"{{TABS_CSV}}", tabsCsv}});
  return page;
}

int HandleDevicesPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier,
                      int64_t now) {
  std::string page;
  if (!WebAssetText(kTemplate, &page)) {
    const std::string missing = TemplateMissingText(kTemplate);
    request->SendHtml(missing.data(), static_cast<int>(missing.size()));
    return 1;
  }
  nv_devices_page_input_t in;
  in.db = db;
  in.userName = userName;
  in.tier = tier;
  ParseDeviceTabs(request->QueryVar("tabs"), &in.tabs);
  in.show = request->QueryVar("show");
  in.search = TrimCopy(request->QueryVar("q"));
  in.now = now;
  in.packetCapture = PcapAvailable();
  if (AsksForMap(request->QueryVar("view"))) return SendMapPage(request, in);
  // A browser that takes gzip gets the page kept from an earlier request
  // when it is made from the same (devices_page_cache.h).
  if (!request->IsHead() && WebAcceptsGzip(request)) {
    nv_devices_page_answer_t answer;
    DevicesPageAnswer(page, in, &answer);
    if (answer.gzip) {
      request->SendHtmlGzip(*answer.gzip);
    } else {
      request->SendHtml(answer.html.data(), static_cast<int>(answer.html.size()));
    }
    return 0;
  }
  const std::string body = DevicesPageHtml(page, in);
  request->SendHtml(body.data(), static_cast<int>(body.size()));
  return 0;
}
