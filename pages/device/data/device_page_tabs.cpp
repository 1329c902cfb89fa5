// LoadDeviceTabs: the open-device list of the request with the device added,
// labelled from the inventory (from the last known status roll-up while the
// inventory cannot be read).
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inventory/status/device_rollup.h"
#include "pages/device/data/device_page_data.h"
#include "pages/frame/row_readers.h"
#include "pages/tabs/device_tabs.h"
#include "storage/dbu/dbu.h"

void LoadDeviceTabs(CDBU* db, const char* tabsValue, int64_t did, std::string* tabsBar, std::string* tabsParam,
                    const std::string& extraLink) {
  std::vector<int64_t> ids;
  std::string suffix;
  DeviceTabsParamWith(did, tabsValue, &suffix, &ids);
  if (tabsParam) *tabsParam = suffix;
  if (!tabsBar) return;
  tabsBar->clear();
  if (ids.empty()) return;
  std::map<int64_t, std::string> names;
  if (db) {
    // The ids are parsed integers: the statement takes them as they are.
    std::string sql = "SELECT did, COALESCE(display_name, primary_address, '') FROM nrvn_s_device WHERE did IN (";
    for (size_t i = 0; i < ids.size(); ++i) sql += (i ? "," : "") + std::to_string(ids[i]);
    sql += ")";
    if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), CollectIdNameRow, &names) < 0) {
      // The names the status roll-up last knew, while the devices cannot be
      // read.
      names.clear();
      std::shared_ptr<const std::vector<DeviceStatusRow>> kept;
      int64_t asOf = 0;
      if (DeviceRollupLastKnown(db, true, &kept, &asOf) == 0 && kept) {
        for (const DeviceStatusRow& r : *kept) {
          if (std::find(ids.begin(), ids.end(), r.did) == ids.end()) continue;
          names[r.did] = r.display_name.empty() ? r.primary_address : r.display_name;
        }
      }
    }
  }
  std::vector<LabelledDeviceTab> tabs;
  tabs.reserve(ids.size());
  for (int64_t id : ids) {
    const auto it = names.find(id);
    tabs.push_back(LabelledDeviceTab{id, it == names.end() ? std::string() : it->second});
  }
  DeviceTabsBarHtml(tabs, tabsBar, did, extraLink);
}
