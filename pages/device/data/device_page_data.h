// The device page's loaders: the inventory, the sensors and their
// thresholds (LoadDevicePageData); the range, group, incidents, observed
// time, downtime and the sensor series (LoadDevicePageStates); and the
// open-device tabs (LoadDeviceTabs). Reads only. The route that runs them in
// order is device_page_route.h; the series are device_page_series.h.
#pragma once

#include <cstdint>
#include <string>

#include "pages/device/data/device_page_model.h"

class CDBU;
class CEventStore;
class CTsdbStoreSet;

// 0, or -1 without a database or model, or when the device or sensor query
// failed (the model keeps what was read). A missing device is no failure: 0
// with found false. Holds the database's sequence lock throughout.
int LoadDevicePageData(CDBU* db, DevicePageModel* model, int64_t did);
// Range "7d" or "30d", anything else "24h"; then the group, the newest open
// incident, each sensor's latest error incident, the coverage of the last
// 30 days with its downtime and outages, and (with a store set) the sensor
// series. 0, or -1 only without a database or model.
int LoadDevicePageStates(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t now, const std::string& range,
                         DevicePageModel* model, int64_t retentionCutoff);
// The open devices of the "tabs" query value with did added: tabsParam the
// links' "&amp;tabs=" suffix; tabsBar (optional) the tab strip, extraLink the
// page link a closed tab returns to (empty on the device page).
void LoadDeviceTabs(CDBU* db, const char* tabsValue, int64_t did, std::string* tabsBar, std::string* tabsParam,
                    const std::string& extraLink);
