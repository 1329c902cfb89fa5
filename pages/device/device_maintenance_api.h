// "/api/device/maintenance": puts one device into a maintenance window that
// starts now and lasts the posted number of minutes (1 to 44640, 31 days),
// the quick-maintenance buttons of the device page. The window row is the
// alert store's (AddMaintenanceWindow). Every answer has status 200.
#pragma once

#include <cstdint>

class CDBU;
class CWebRequest;

constexpr int64_t kQuickMaintenanceMaxMinutes = 44640;

// Posted "did" and "minutes" (leading digits count: "90.5" is 90).
// {"ok":true,"mwid":<id>,"ends_at":<unix seconds>}, or "bad_args",
// "not_found" (no device of that id, or a group) or "add_failed".
int DeviceMaintenanceHandler(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
