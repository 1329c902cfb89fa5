// The maintenance windows API.
#include "pages/settings/maintenance_api.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "alerts/maintenance/maintenance_windows.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "poll/reach/vantage_view.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

struct MonitoredDevice {
  int64_t did = 0;
  std::string name;
};

int ReadMonitoredDevice(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<MonitoredDevice>*>(target)->push_back(
      {CDBU::ColumnInt64(row, 0), CDBU::ColumnText(row, lengths, 1)});
  return 0;
}

void Text(std::string* out, const char* name, const std::string& text) {
  out->append("\"").append(name).append("\":\"");
  JsonEscapeAppend(out, text);
  out->push_back('"');
}

std::string BadWindow(const char* message) {
  std::string out = "{\"ok\":false,\"error\":\"bad_window\",";
  Text(&out, "message", message);
  return out + "}";
}

std::string Refused(const char* error, const std::string& message) {
  std::string out = "{\"ok\":false,\"error\":\"";
  out += error;
  out += "\",";
  Text(&out, "message", message);
  return out + "}";
}

// A whole number field: true with *value (0 when blank), false when it
// holds anything but digits.
bool WholeField(CWebRequest* request, const char* name, int64_t* value) {
  const std::string text = GetFormFieldString(request, name);
  *value = 0;
  if (text.empty()) return true;
  if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = ParseDecimalInt64(text);
  return true;
}

}  // namespace

int HandleMaintenanceList(CWebRequest* request, const nv_settings_api_t& api) {
  std::vector<MaintenanceWindow> windows;
  std::vector<MonitoredDevice> devices;
  if (!api.db) return SendDbReadFailure(request, api.db);
  // A list that could not be read is not an empty one.
  if (MaintenanceWindowList(api.db, api.now, &windows) < 0) return SendDbReadFailure(request, api.db);
  static constexpr char kSql[] =
      "SELECT did, COALESCE(display_name, primary_address) FROM nrvn_s_device WHERE is_monitored=1 ORDER BY 2";
  if (api.db->Select(kSql, static_cast<int32_t>(strlen(kSql)), ReadMonitoredDevice, &devices) < 0) {
    return SendDbReadFailure(request, api.db);
  }
  std::map<int64_t, const std::string*> names;
  for (const auto& d : devices) names[d.did] = &d.name;
  std::string out = "{\"ok\":true,\"now\":" + std::to_string(api.now) + ",\"windows\":[";
  for (size_t i = 0; i < windows.size(); ++i) {
    const MaintenanceWindow& w = windows[i];
    std::string scope;
    if (w.did == 0) {
      scope = "All devices";
    } else if (auto n = names.find(w.did); n != names.end()) {
      scope = *n->second;
    } else {
      scope = "device " + std::to_string(w.did);
    }
    if (i) out += ',';
    out += "{\"mwid\":" + std::to_string(w.mwid) + ",";
    Text(&out, "name", w.name);
    out += ",\"did\":" + std::to_string(w.did) + ",";
    Text(&out, "scope", scope);
    out += ",\"starts_at\":" + std::to_string(w.starts_at) + ",\"ends_at\":" + std::to_string(w.ends_at) +
           ",\"active\":" + (w.starts_at <= api.now && api.now < w.ends_at ? "true" : "false") + "}";
  }
  out += "],\"devices\":[";
  for (size_t i = 0; i < devices.size(); ++i) {
    if (i) out += ',';
    out += "{\"did\":" + std::to_string(devices[i].did) + ",";
    Text(&out, "name", devices[i].name);
    out += '}';
  }
  out += "]}";
  return SendJsonString(request, out);
}

int HandleMaintenanceAdd(CWebRequest* request, const nv_settings_api_t& api) {
  if (request->ReadForm() != 0 && request->Status() != 0) return 0;
  const std::string name = GetFormFieldString(request, "name");
  if (FormTextUnits(name) > static_cast<size_t>(kMaintenanceNameUnits)) {
    return SendJsonString(request, TooLongJson("maintenance window name", kMaintenanceNameUnits));
  }
  int64_t did = 0, startsAt = 0, minutes = 0;
  if (!WholeField(request, "duration_min", &minutes) || minutes < 1 || minutes > kMaintenanceMaxMinutes) {
    return SendJsonString(request, Refused("bad_duration",
                                           "No window was added: the duration is a whole number of "
                                           "minutes from 1 to " +
                                               std::to_string(kMaintenanceMaxMinutes) + "."));
  }
  if (!WholeField(request, "did", &did))
    return SendJsonString(request, Refused("bad_device",
                                           "No window was added: the device is named by its id, a "
                                           "whole number (0 or none for all devices)."));
  if (!WholeField(request, "starts_at", &startsAt))
    return SendJsonString(request, Refused("bad_start",
                                           "No window was added: the start is a time in seconds since "
                                           "1970 (or none for now)."));
  if (startsAt <= 0) startsAt = api.now;
  if (did > 0) {
    // A window for a device that is not there would be listed and never
    // hold anything back.
    const int isDevice = api.db ? DeviceIsDeviceNode(api.db, did) : -1;
    if (isDevice < 0) {
      return SendJsonString(request, WriteFailureJson("add_failed", std::string("No maintenance window was added: the "
                                                                                "device could not be read (") +
                                                                        DbReadFailureReason(api.db) + "). Try again."));
    }
    if (isDevice == 0)
      return SendJsonString(request, Refused("bad_device", "No window was added: there is no device with id " +
                                                               std::to_string(did) + "."));
  }
  // The start is bounded before the end is computed, so the sum cannot
  // overflow; a window over already is refused rather than stored unseen.
  if (startsAt < api.now - kMaintenanceStartReach || startsAt > api.now + kMaintenanceStartReach) {
    return SendJsonString(request, BadWindow("The window must start within ten years of now."));
  }
  const int64_t endsAt = startsAt + 60 * minutes;
  if (endsAt <= api.now) {
    return SendJsonString(request,
                          BadWindow("This window has already ended. Choose a start so that it ends in the future."));
  }
  int64_t mwid = 0;
  if (!api.db || AddMaintenanceWindow(api.db, name, did, startsAt, endsAt, api.uid, &mwid) != 0 || mwid <= 0) {
    return SendJsonString(request, DbWriteFailureJson("add_failed", api.db, "No maintenance window was added"));
  }
  AuditLogWrite(api.db, "maint.save", api.uid, "maint", std::to_string(mwid),
                "maintenance window \"" + name + "\" on device " + std::to_string(did) + ", " +
                    std::to_string(minutes) + " min",
                api.now);
  const bool active = startsAt <= api.now && api.now < endsAt;
  return SendJsonString(request, "{\"ok\":true,\"mwid\":" + std::to_string(mwid) +
                                     ",\"active\":" + (active ? "true" : "false") + "}");
}

int HandleMaintenanceDelete(CWebRequest* request, const nv_settings_api_t& api) {
  if (request->ReadForm() != 0 && request->Status() != 0) return 0;
  const int64_t mwid = ParseDecimalInt64(GetFormFieldString(request, "mwid"));
  if (mwid <= 0) return SendJsonString(request, Refused("bad_args", "Nothing was deleted: no window was named."));
  if (!api.db) return SendJsonString(request, DbWriteFailureJson("delete_failed", api.db, "Nothing was deleted"));
  CDBUBindList values;
  values.AddInt64(mwid);
  static constexpr char kSql[] = "DELETE FROM nrvn_s_maint_window WHERE mwid=?";
  if (api.db->DeletePrepared(kSql, static_cast<int32_t>(strlen(kSql)), &values) < 0) {
    return SendJsonString(request, DbWriteFailureJson("delete_failed", api.db, "Nothing was deleted"));
  }
  AuditLogWrite(api.db, "maint.delete", api.uid, "maint", std::to_string(mwid),
                "deleted maintenance window " + std::to_string(mwid), api.now);
  return SendJsonString(request, "{\"ok\":true}");
}
