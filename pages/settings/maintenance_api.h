// The maintenance windows of the settings page: "/api/maintenance/list"
// (the windows not ended yet and the monitored devices),
// "/api/maintenance/add" and "/api/maintenance/delete" (which ends a window
// in force at once). The rows are the alert store's (MaintenanceWindowList,
// AddMaintenanceWindow). Every answer has status 200.
#pragma once

#include <cstdint>

#include "pages/settings/settings_api.h"

class CWebRequest;

constexpr int64_t kMaintenanceNameUnits = 128;
constexpr int64_t kMaintenanceMaxMinutes = 527040;  // 366 days
// How far from now a window may start, either way.
constexpr int64_t kMaintenanceStartReach = 10LL * 366 * 86400;

int HandleMaintenanceList(CWebRequest* request, const nv_settings_api_t& api);
int HandleMaintenanceAdd(CWebRequest* request, const nv_settings_api_t& api);
int HandleMaintenanceDelete(CWebRequest* request, const nv_settings_api_t& api);
