// The device controller's handlers of the sensors tab: the page
// "/device/sensors", its refresh "/api/device/sensors" and the collection
// method list "/api/sensor/methods". They read the query and answer; the
// tab's content comes from pages/sensors/tab/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CDBU;
class CWebRequest;

// "&amp;tabs=" and the open-device tab list when the query's list is a
// plain comma list of ids, else empty.
std::string SensorsTabSuffix(std::string_view tabsQuery);
// retentionDays: negative when unknown, 0 for no age limit.
int HandleSensorsTabPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier,
                         int32_t retentionDays, int64_t now);
int HandleDeviceSensorsJson(CWebRequest* request, CDBU* db, int64_t now);
int HandleSensorMethods(CWebRequest* request, CDBU* db);
