#include "pages/device/device_monitor_api.h"

#include <string>
#include <vector>

#include "inventory/catalog/device_sensor_rows.h"
#include "inventory/catalog/operator_texts.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/provisioning/availability_sources.h"
#include "inventory/provisioning/device_capabilities.h"
#include "inventory/provisioning/enable_preview.h"
#include "inventory/provisioning/monitoring_enable.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "poll/engine/local_probe.h"
#include "poll/sensor_test/sensor_test_result.h"
#include "probes/central/vantages/sensor_places.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

constexpr char kBuiltinReason[] =
    "This is a built-in monitoring device and cannot be removed or un-monitored. It is exempt from reports.";

// The query's did, or 0 when missing, empty or not above 0.
int64_t QueryDid(CWebRequest* request) {
  const char* v = request->QueryVar("did");
  if (!v || !*v) return 0;
  const int64_t did = ParseDecimalInt64(v);
  return did > 0 ? did : 0;
}

void AppendString(std::string* json, const char* key, const std::string& value) {
  *json += ",\"";
  *json += key;
  *json += "\":\"";
  JsonEscapeAppend(json, value);
  *json += '"';
}

void AppendCandidate(std::string* json, const SensorCandidate& c) {
  *json += "{\"pid\":" + std::to_string(c.pid);
  AppendString(json, "code", c.code);
  AppendString(json, "name", c.name);
  AppendString(json, "method", c.method);
  *json += ",\"interval\":" + std::to_string(c.interval);
  AppendString(json, "source", c.source);
  *json += std::string(",\"is_avail\":") + (c.is_avail ? "true" : "false");
  *json += std::string(",\"checked\":") + (c.checked ? "true" : "false");
  AppendString(json, "probe", c.probe);
  AppendString(json, "role", c.role);
  *json += std::string(",\"undetected\":") + (c.undetected ? "true" : "false");
  AppendString(json, "note", c.note);
  *json += '}';
}

}  // namespace

std::set<int64_t> FormIdSet(std::string_view text) {
  const std::vector<int64_t> ids = ParseIdList(text);
  return std::set<int64_t>(ids.begin(), ids.end());
}

bool EnableWordTurnsOn(std::string_view text) { return text == "1" || text == "true" || text == "on"; }

int32_t TestCandidateSensor(void* context, int64_t did, int64_t pid) {
  auto* probe = static_cast<CLocalProbe*>(context);
  if (!probe) return -1;
  SensorTestResult result;
  if (probe->TestSensor(did, pid, &result, 0) < 0 || !result.read) return -1;
  if (result.outcome == "not_found" || result.outcome == "remote_probe" || result.outcome == "remote_no_reading")
    return -1;
  return result.ok ? 1 : 0;
}

int HandleMonitorRead(CWebRequest* request, CDBU* db) {
  const int64_t did = QueryDid(request);
  if (did <= 0)
    return SendJsonString(
        request,
        "{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}");
  const int monitored = DeviceIsMonitored(db, did);
  if (monitored < 0)
    return SendNotFoundUnlessUnread(
        request, db, did,
        "{\"ok\":false,\"error\":\"not_found\",\"message\":\"There is no such device: it may have been removed.\"}");
  std::string json = std::string("{\"ok\":true,\"is_monitored\":") + (monitored == 1 ? "true" : "false");
  if (IsBuiltinDevice(db, did)) {
    json += ",\"builtin\":true";
    AppendString(&json, "builtin_reason", kBuiltinReason);
  }
  json += '}';
  return SendJsonString(request, json);
}

int HandleMonitorPreview(CWebRequest* request, CDBU* db, CLocalProbe* probe) {
  const int64_t did = QueryDid(request);
  if (did <= 0)
    return SendJsonString(
        request,
        "{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}");
  std::vector<SensorCandidate> list;
  std::set<std::string> roles;
  uint32_t already = 0;
  if (ListEnableCandidates(&list, db, did, &roles, &already, probe ? TestCandidateSensor : nullptr, probe) != 0) {
    return SendNotFoundUnlessUnread(
        request, db, did,
        "{\"ok\":false,\"error\":\"not_found\",\"message\":\"There is no such device: it may have been removed.\"}");
  }
  std::string json = "{\"ok\":true,\"already\":" + std::to_string(already) + ",\"sensors\":[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) json += ',';
    AppendCandidate(&json, list[i]);
  }
  json += "],\"roles\":[";
  bool first = true;
  for (const std::string& role : roles) {
    if (!first) json += ',';
    first = false;
    json += '"';
    JsonEscapeAppend(&json, role);
    json += '"';
  }
  json += ']';
  DeviceCapabilities caps;
  if (LoadDeviceCapabilities(db, &caps, did) == 0) {
    const std::string sentence = ExplainNotDetected("wmi", "WMI", caps);
    if (!sentence.empty()) {
      AppendString(&json, "detect_note",
                   sentence +
                       ", so this review scanned no Windows roles or hardware. Re-detect roles (Add sensor… > "
                       "Discover > Windows roles) scans the host when you ask.");
    }
  }
  json += '}';
  return SendJsonString(request, json);
}

int HandleMonitorSet(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadFormRefused()) return 0;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  const bool enable = EnableWordTurnsOn(GetFormFieldString(request, "enable"));
  if (did <= 0)
    return SendJsonString(
        request,
        "{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}");
  // Only a device that exists, and not a group, is switched: nothing is
  // written or audited for another id.
  std::string kind;
  const int kindFound =
      CDBU::SelectFirstText(db, "SELECT COALESCE(node_kind,'device') FROM nrvn_s_device WHERE did=" + std::to_string(did),
                            &kind);
  if (kindFound < 0) return SendJsonString(request, "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"The device "
                                                    "could not be read from the database. Try again.\"}");
  if (kindFound == 0)
    return SendJsonString(
        request,
        "{\"ok\":false,\"error\":\"not_found\",\"message\":\"There is no such device: it may have been removed.\"}");
  if (kind == "group")
    return SendJsonString(
        request,
        "{\"ok\":false,\"error\":\"is_group\",\"message\":\"That is a group: a group has no monitoring of its own.\"}");
  const std::set<int64_t> unticked = FormIdSet(GetFormFieldString(request, "remove_pids"));
  const std::set<int64_t> avail = FormIdSet(GetFormFieldString(request, "avail_pids"));
  const std::set<int64_t> ticked = FormIdSet(GetFormFieldString(request, "add_pids"));
  int64_t attached = 0;
  uint32_t sources = 0;
  int64_t notRemoved = 0, notAdded = 0;
  if (enable) {
    std::vector<int64_t> before;
    const std::string existing = "SELECT dpid FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did);
    const bool beforeRead = CDBU::SelectInt64List(db, existing, &before) >= 0;
    if (!unticked.empty() && !beforeRead) {
      return SendJsonString(request,
                            "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"Nothing was enabled: the device's "
                            "current sensors could not be read from the database. Try again.\"}");
    }
    const std::set<int64_t> had(before.begin(), before.end());
    const int n = EnableDeviceMonitoring(db, did);
    if (n < 0) return SendJsonString(request, DbWriteFailureJson("enable_failed", db, "Monitoring was not turned on"));
    attached = n;
    if (!unticked.empty()) {
      std::vector<int64_t> rows;
      const std::string sql = "SELECT dpid FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did) +
                              " AND pid IN (";
      std::string in;
      for (int64_t pid : unticked) in += (in.empty() ? "" : ",") + std::to_string(pid);
      if (CDBU::SelectInt64List(db, sql + in + ") ORDER BY dpid", &rows) < 0) {
        notRemoved = static_cast<int64_t>(unticked.size());
      } else {
        int64_t removed = 0;
        for (int64_t dpid : rows) {
          if (had.count(dpid)) continue;  // carried before this enable: kept
          if (DeviceSensorRemove(db, dpid) == 0) {
            ++removed;
          } else {
            ++notRemoved;
          }
        }
        if (notRemoved > 0) {
          LogPrintf("[device] monitoring enabled on device %lld, but %d unticked sensor(s) could not be removed "
                    "(database)",
                    static_cast<long long>(did), static_cast<int>(notRemoved));
        }
        attached = attached > removed ? attached - removed : 0;
      }
    }
    if (!ticked.empty()) {
      uint32_t added = 0;
      if (AttachTickedTypeSensors(db, ticked, did, &added) != 0) {
        notAdded = static_cast<int64_t>(ticked.size());
        LogPrintf("[device] monitoring enabled on device %lld, but %d ticked sensor(s) could not be added (database)",
                  static_cast<long long>(did), static_cast<int>(notAdded));
      } else {
        attached += added;
      }
    }
    if (!avail.empty()) ApplyAvailabilitySources(db, avail, did, &sources);
    // What the answer says was attached is what the device holds now that
    // it did not before, the availability sources the review ticked too.
    std::vector<int64_t> after;
    if (beforeRead && CDBU::SelectInt64List(db, existing, &after) >= 0) {
      attached = 0;
      for (int64_t dpid : after) attached += had.count(dpid) ? 0 : 1;
    }
  } else {
    if (IsBuiltinDevice(db, did)) {
      std::string json = "{\"ok\":false,\"error\":\"builtin_device\"";
      AppendString(&json, "message", kBuiltinReason);
      return SendJsonString(request, json + "}");
    }
    if (DisableDeviceMonitoring(db, did) < 0) {
      return SendJsonString(request, DbWriteFailureJson("disable_failed", db, "Monitoring was not turned off"));
    }
  }
  BumpProbePlanForDevice(db, did);
  std::string detail = "disabled monitoring";
  if (enable) {
    detail = "enabled monitoring, " + FormatCountNoun(attached, "sensor", "sensors");
    if (sources > 0) detail += ", " + FormatCountNoun(sources, "availability source", "availability sources");
  }
  AuditLogWrite(db, enable ? "device.monitor.enable" : "device.monitor.disable", uid, "device", std::to_string(did),
                detail, now);
  std::string json = std::string("{\"ok\":true,\"is_monitored\":") + (enable ? "true" : "false") +
                     ",\"attached\":" + std::to_string(attached);
  if (notRemoved > 0) {
    json += ",\"not_removed\":" + std::to_string(notRemoved);
    AppendString(&json, "message",
                 "Monitoring is on, but " + FormatCountNoun(notRemoved, "unticked sensor", "unticked sensors") +
                     " could not be removed. Remove them from the sensor list.");
  } else if (notAdded > 0) {
    json += ",\"not_added\":" + std::to_string(notAdded);
    AppendString(&json, "message",
                 "Monitoring is on, but the ticked sensors marked “not detected” could not be added. Add them with "
                 "Add sensor…");
  }
  json += '}';
  return SendJsonString(request, json);
}
