// "/device": reads the query ("did", "range", "tabs"), loads the device's
// page model and the viewer (who is looking, the open-device tabs) and
// answers the page.
#pragma once

#include <cstdint>
#include <string>

#include "pages/device/data/device_page_model.h"

class CDBU;
class CEventStore;
class CTsdbStoreSet;
class CWebRequest;

// What the route reads from the request and the session.
struct DevicePageQuery {
  const char* did = nullptr;    // the "did" value, null when absent
  const char* range = nullptr;  // "range", null: "24h"
  const char* tabs = nullptr;   // "tabs"
  int64_t uid = 0;
  std::string tier;
  int64_t now = 0;
  int32_t retention_days = 0;
};

// The route's data steps: the model (found false for a did of 0 or less or
// one the database lacks) with its states and event timeline, and the
// viewer. The stores may be null.
void BuildDevicePage(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, const DevicePageQuery& query,
                     DevicePageModel* model, DevicePageViewer* viewer);
int DevicePageHandler(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, CEventStore* events,
                      int32_t retentionDays, int64_t uid, const std::string& tier, int64_t now);
