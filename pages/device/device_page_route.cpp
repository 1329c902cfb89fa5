// The device page route's data steps.
#include "pages/device/device_page_route.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pages/device/data/device_page_data.h"
#include "pages/device/render/device_page_render.h"
#include "pages/events/event_timeline.h"
#include "pages/frame/row_readers.h"
#include "inventory/status/device_rollup.h"
#include "poll/engine/retention_cutoff.h"
#include "storage/dbu/dbu.h"
#include "web/access/signed_in_name.h"
#include "web/access/accounts/tiers.h"
#include "web/server/web_request.h"

namespace {

constexpr int64_t kTimelineWindowS = 2592000;
constexpr int kMonitoringPermission = 6;
constexpr int kDevicesPermission = 7;

// Leading blanks and a sign allowed, digits up to the first other
// character; no digits read 0.
int64_t DeviceIdOf(const char* text) {
  if (!text) return 0;
  return static_cast<int64_t>(strtoll(text, nullptr, 10));
}

}  // namespace

void BuildDevicePage(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, const DevicePageQuery& query,
                     DevicePageModel* model, DevicePageViewer* viewer) {
  const int64_t did = DeviceIdOf(query.did);
  const int64_t now = query.now;
  model->asked_id = query.did ? query.did : "";
  if (did > 0) {
    if (LoadDevicePageData(db, model, did) < 0) {
      model->read.Fail(db);
      // What the status roll-up last knew of the device, said as of then.
      std::shared_ptr<const std::vector<DeviceStatusRow>> kept;
      int64_t asOf = 0;
      if (!model->found && DeviceRollupLastKnown(db, true, &kept, &asOf) == 0 && kept) {
        for (const DeviceStatusRow& s : *kept) {
          if (s.did != did) continue;
          model->display_name = s.display_name;
          model->primary_address = s.primary_address;
          model->status = s.status;
          model->last_known_at = asOf;
        }
      }
    }
    const std::string range = query.range ? query.range : "24h";
    if (model->found) {
      LoadDevicePageStates(db, stores, events, now, range, model, RetentionCutoff(query.retention_days, now));
      EventFilter filter;
      filter.did = did;
      filter.range = kTimelineWindowS;
      std::vector<EventStreamRow> rows;
      EventTimelineSummary summary;
      if (db && BuildEventTimeline(db, events, filter, now, &rows, &summary) == 0 && summary.truncated)
        model->timeline_received_cap = summary.eventCount;
      for (const EventStreamRow& r : rows) model->timeline.push_back(TimelineRow{r.time, r.tag, r.title, r.aid});
    }
  }
  viewer->tier = query.tier;
  viewer->may_configure_monitoring = IsPermitted(query.tier, kMonitoringPermission);
  viewer->may_edit_devices = IsPermitted(query.tier, kDevicesPermission);
  viewer->display_name = SignedInName(db, query.uid);
  if (viewer->display_name.empty()) viewer->display_name = "operator";
  viewer->now = now;
  LoadDeviceTabs(db, query.tabs, did, &viewer->tabs_bar_html, &viewer->tabs_param, std::string());
}

int DevicePageHandler(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, CEventStore* events,
                      int32_t retentionDays, int64_t uid, const std::string& tier, int64_t now) {
  DevicePageQuery query;
  query.did = request->QueryVar("did");
  query.range = request->QueryVar("range");
  query.tabs = request->QueryVar("tabs");
  query.uid = uid;
  query.tier = tier;
  query.now = now;
  query.retention_days = retentionDays;
  DevicePageModel model;
  DevicePageViewer viewer;
  BuildDevicePage(db, stores, events, query, &model, &viewer);
  std::string page;
  RenderDevicePage(model, viewer, &page);
  request->SendHtmlStatus(page.data(), static_cast<int>(page.size()), 200);
  return 1;
}
