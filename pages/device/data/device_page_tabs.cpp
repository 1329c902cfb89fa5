// LoadDeviceTabs: the open-device list of the request with the device added,
// labelled from the inventory.
#include <map>
#include <string>
#include <vector>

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
    db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), CollectIdNameRow, &names);
  }
  std::vector<LabelledDeviceTab> tabs;
  tabs.reserve(ids.size());
  for (int64_t id : ids) {
    const auto it = names.find(id);
    tabs.push_back(LabelledDeviceTab{id, it == names.end() ? std::string() : it->second});
  }
  DeviceTabsBarHtml(tabs, tabsBar, did, extraLink);
}
