// Quick maintenance. A window is only stored for an id that names a device:
// a window for a group or a missing row would silence nothing anyone chose.
#include "pages/device/device_maintenance_api.h"

#include <string>

#include "alerts/maintenance/maintenance_windows.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "poll/reach/vantage_view.h"
#include "storage/audit_log_write.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

int DeviceMaintenanceHandler(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadForm() != 0 && request->Status() != 0) return 0;
  // Read as atoll reads: the leading digits ("90.5" is 90), none read 0.
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  const int64_t minutes = ParseDecimalInt64(GetFormFieldString(request, "minutes"));
  if (did <= 0 || minutes < 1 || minutes > kQuickMaintenanceMaxMinutes) {
    return SendJsonString(request, WriteFailureJson("bad_args",
                                                    "No maintenance window was added: it needs a device "
                                                    "and a duration of 1 to " +
                                                        std::to_string(kQuickMaintenanceMaxMinutes) + " minutes."));
  }
  const int isDevice = DeviceIsDeviceNode(db, did);
  if (isDevice < 0) {
    return SendJsonString(request, WriteFailureJson("add_failed", std::string("No maintenance window was added: the "
                                                                              "device could not be read (") +
                                                                      DbReadFailureReason(db) + "). Try again."));
  }
  if (isDevice == 0) {
    return SendJsonString(request, WriteFailureJson("not_found", "No maintenance window was added: no device has that "
                                                                 "id (a group takes none)."));
  }
  const int64_t endsAt = now + minutes * 60;
  int64_t mwid = 0;
  if (AddMaintenanceWindow(db, "Quick maintenance", did, now, endsAt, uid, &mwid) != 0 || mwid <= 0) {
    return SendJsonString(request, DbWriteFailureJson("add_failed", db, "No maintenance window was added"));
  }
  AuditLogWrite(db, "maint.save", uid, "device", std::to_string(did),
                "quick maintenance " + std::to_string(minutes) + " min", now);
  return SendJsonString(request, "{\"ok\":true,\"mwid\":" + std::to_string(mwid) +
                                     ",\"ends_at\":" + std::to_string(endsAt) + "}");
}
