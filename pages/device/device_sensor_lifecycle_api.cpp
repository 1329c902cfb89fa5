#include "pages/device/device_sensor_lifecycle_api.h"

#include <vector>

#include "alerts/incidents/incident_store.h"
#include "collect/settings/flat_json.h"
#include "inventory/catalog/device_sensor_rows.h"
#include "inventory/catalog/operator_texts.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/provisioning/availability_sources.h"
#include "inventory/provisioning/builtin_sensor_defaults.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "pages/sensors/tab/method_notes.h"
#include "pages/sensors/tab/sensor_catalog.h"
#include "pages/sensors/tab/sensor_text.h"
#include "pages/sensors/tab/sensors_view.h"
#include "probes/central/vantages/sensor_places.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

std::string Ok() { return "{\"ok\":true}"; }

// The sentence of a refusal that names none of its own.
const char* DefaultSentence(const std::string& error) {
  if (error == "bad_dpid") return "No sensor was named: the request has no sensor id.";
  if (error == "bad_args") return "The request was incomplete: reload the page and try again.";
  if (error == "bad_role") return "That is not an availability role: choose one the list offers.";
  if (error == "no_such_sensor") return "There is no such sensor on this device: it may have been removed.";
  if (error == "unknown_probe") return "That probe is not known: it may have been removed.";
  return nullptr;
}

std::string Refusal(const char* error, const char* message = nullptr) {
  if (!message) message = DefaultSentence(error);
  std::string json = "{\"ok\":false,\"error\":\"";
  json += error;
  json += '"';
  if (message) {
    json += ",\"message\":\"";
    JsonEscapeAppend(&json, message);
    json += '"';
  }
  json += '}';
  return json;
}

int64_t FormId(CWebRequest* request, const char* name) {
  return ParseDecimalInt64(GetFormFieldString(request, name));
}

// 1 a device, 2 a group, 0 no row, -1 a failed read.
int DeviceRowKind(CDBU* db, int64_t did) {
  int64_t kind = 0;
  const int rc = CDBU::SelectFirstInt64(
      db, "SELECT CASE WHEN node_kind='group' THEN 2 ELSE 1 END FROM nrvn_s_device WHERE did=" + std::to_string(did),
      &kind);
  if (rc < 0) return -1;
  return rc == 0 ? 0 : static_cast<int>(kind);
}

std::string MethodName(CDBU* db, const std::string& method) {
  std::vector<CollectionMethodRow> methods;
  LoadCollectionMethods(db, &methods);
  for (const CollectionMethodRow& m : methods) {
    if (m.code == method) return m.name;
  }
  return std::string();
}

struct OverrideRow {
  bool found = false;
  std::string override;
  std::string name;
};

int ReadOverrideAndNameRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* out = static_cast<OverrideRow*>(user);
  if (out->found || columns < 2) return 0;
  out->found = true;
  out->override = CDBU::ColumnText(row, lengths, 0);
  out->name = CDBU::ColumnText(row, lengths, 1);
  return 0;
}

}  // namespace

std::string SensorAddAnswer(CDBU* db, int64_t did, int64_t pid, int64_t uid, int64_t now) {
  if (did <= 0 || pid <= 0) return Refusal("bad_args");
  std::string method;
  const int32_t found = GetParameterMethodCode(db, &method, pid);
  if (found == 0) {
    return Refusal("not_found",
                   "Nothing was added: this sensor is not in the catalog (it may have been removed). Reload the page.");
  }
  if (found < 0) {
    return Refusal("read_failed",
                   "Nothing was added: the sensor's definition could not be read from the database. Try again.");
  }
  // A did that names no device, or a group, gets no sensor row.
  const int kind = DeviceRowKind(db, did);
  if (kind < 0) {
    return Refusal("read_failed", "Nothing was added: the device could not be read from the database. Try again.");
  }
  if (kind == 0) return Refusal("not_found", "Nothing was added: this device no longer exists. Reload the page.");
  if (kind == 2) return Refusal("is_group", "Nothing was added: sensors belong to devices, not to groups.");
  if (!MethodFitsDevice(db, method, did)) {
    return Refusal("sensor_not_for_device",
                   "This sensor measures the Norvane service itself, not this device. It is already attached to the "
                   "built-in monitoring device under the Monitoring group.");
  }
  if (DeviceSensorAdd(db, 0, did, pid, 0, nullptr) < 0) return DbWriteFailureJson("add_failed", db, "Nothing was added");
  ApplyBuiltinDefaultThresholds(db, did, pid);
  BumpProbePlanForDevice(db, did);
  AuditLogWrite(db, "device.update", uid, "device", std::to_string(did), "attached sensor pid " + std::to_string(pid),
                now);
  DeviceSensorContext context;
  LoadDeviceSensorContext(db, &context, did);
  const std::string notice = SensorAddNotice(context, method, MethodName(db, method));
  if (notice.empty()) return Ok();
  std::string json = "{\"ok\":true,\"notice\":\"";
  JsonEscapeAppend(&json, notice);
  json += "\"}";
  return json;
}

int HandleSensorAdd(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadFormRefused()) return 0;
  return SendJsonString(request, SensorAddAnswer(db, FormId(request, "did"), FormId(request, "pid"), uid, now));
}

int HandleSensorRemove(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadFormRefused()) return 0;
  const int64_t dpid = FormId(request, "dpid");
  if (dpid <= 0) return SendJsonString(request, Refusal("bad_dpid"));
  static const char kReadFailed[] = "Nothing was removed: the sensor could not be read from the database. Try again.";
  int64_t primary = 0, pbid = 0;
  const int exists = ReadSensorLink(db, dpid, &primary, &pbid);
  if (exists < 0) return SendJsonString(request, Refusal("read_failed", kReadFailed));
  std::vector<int64_t> vantages;
  if (exists == 1 && primary == 0 && ListVantageCopies(db, &vantages, dpid) < 0) {
    return SendJsonString(request, Refusal("read_failed", kReadFailed));
  }
  const int bumped = exists == 1 ? BumpProbePlanForSensor(db, dpid) : 0;
  // Every place goes, the sensor itself too: no sensor is left afterwards
  // to clear its incidents, so they are closed before the rows go.
  bool clearFailed = false;
  if (exists == 1 && ClearSensorAlerts(db, dpid, now) < 0) clearFailed = true;
  for (int64_t v : vantages) {
    if (ClearSensorAlerts(db, v, now) < 0) clearFailed = true;
  }
  if (clearFailed) {
    LogPrintf("[db] remove of sensor %lld: the live alerts of its added vantage(s) could not be cleared -- nothing "
              "was removed",
              static_cast<long long>(dpid));
    return SendJsonString(request, Refusal("remove_failed",
                                           "Nothing was removed: the alerts of the places this sensor is monitored "
                                           "from could not be cleared in the database. Try again."));
  }
  const int removed = DeviceSensorRemove(db, dpid);
  if (bumped < 0 && (primary > 0 || !vantages.empty())) BumpProbePlanAll(db);
  if (removed < 0) {
    // Statement by statement: what went before the failure stays removed.
    return SendJsonString(request, DbWriteFailureJson("remove_failed", db, "The sensor was not wholly removed"));
  }
  std::string detail = "removed sensor dpid " + std::to_string(dpid);
  if (primary > 0) {
    detail += " (an added vantage of sensor dpid " + std::to_string(primary) + ")";
  } else if (!vantages.empty()) {
    detail += " and its " +
              FormatCountNoun(static_cast<long long>(vantages.size()), "added vantage", "added vantages") + " (dpid";
    for (size_t i = 0; i < vantages.size(); ++i) detail += (i ? ", " : " ") + std::to_string(vantages[i]);
    detail += ")";
  }
  AuditLogWrite(db, "device.update", uid, "sensor", std::to_string(dpid), detail, now);
  if (vantages.empty()) return SendJsonString(request, Ok());
  const long long n = static_cast<long long>(vantages.size());
  std::string json = "{\"ok\":true,\"vantages_removed\":" + std::to_string(n) + ",\"message\":\"";
  JsonEscapeAppend(&json, "Removed the sensor and the " + FormatCountNoun(n, "other place", "other places") +
                              " it was also monitored from.");
  json += "\"}";
  return SendJsonString(request, json);
}

int HandleSensorPause(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadFormRefused()) return 0;
  const int64_t dpid = FormId(request, "dpid");
  // A missing "enabled" reads 0: pause.
  const int64_t enabled = ParseDecimalInt64(GetFormFieldString(request, "enabled").substr(0, 62));
  if (dpid <= 0) return SendJsonString(request, Refusal("bad_dpid"));
  const int set = SetDeviceSensorEnabled(db, enabled != 0, dpid);
  if (set == -2) {
    return SendJsonString(request, Refusal("not_found", "Nothing was changed: there is no sensor with that id. It may "
                                                        "have been removed."));
  }
  if (set != 0) {
    return SendJsonString(request, DbWriteFailureJson("failed", db, enabled != 0 ? "The sensor was not resumed"
                                                                                 : "The sensor was not paused"));
  }
  BumpProbePlanForSensor(db, dpid);
  AuditLogWrite(db, "device.update", uid, "sensor", std::to_string(dpid),
                enabled != 0 ? "resumed sensor" : "paused sensor", now);
  return SendJsonString(request, Ok());
}

int HandleSensorInstances(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadFormRefused()) return 0;
  const int64_t dpid = FormId(request, "dpid");
  if (dpid <= 0) return SendJsonString(request, Refusal("bad_args"));
  size_t count = 0;
  const std::string list = CleanInstanceList(GetFormFieldString(request, "instances"), &count);
  {
    // The read and the write of the override as one step: a concurrent
    // change of another key of it is kept.
    CDBUSequenceHold hold(db);
    OverrideRow row;
    const std::string sql =
        "SELECT COALESCE(dp.collection_config_override,''), COALESCE(pd.pname,'') FROM nrvn_s_device_parameter dp "
        "LEFT JOIN nrvn_s_parameter_def pd ON pd.pid=dp.pid WHERE dp.dpid=" +
        std::to_string(dpid);
    if (!db || db->Select(sql.c_str(), -1, ReadOverrideAndNameRow, &row) < 0) {
      return SendJsonString(request, WriteFailureJson("read_failed", std::string("Nothing was saved: the sensor could "
                                                                                 "not be read (") +
                                                                         DbReadFailureReason(db) + "). Try again."));
    }
    if (!row.found) {
      return SendJsonString(request, Refusal("not_found", "Nothing was saved: there is no sensor with that id. It may "
                                                          "have been removed."));
    }
    std::string updated;
    if (!JsonSetField(row.override, "instances", list, &updated)) {
      std::string json = "{\"ok\":false,\"error\":\"override_not_json\",\"message\":\"";
      JsonEscapeAppend(&json, OverrideNotJsonMessage(row.name, dpid, "the instance filter"));
      json += "\"}";
      return SendJsonString(request, json);
    }
    CDBUBindList b;
    b.AddText(updated.c_str(), static_cast<int32_t>(updated.size()));
    b.AddInt64(dpid);
    if (db->UpdatePrepared("UPDATE nrvn_s_device_parameter SET collection_config_override=?, rate_state='' WHERE "
                           "dpid=?",
                           -1, &b) < 0) {
      return SendJsonString(request, DbWriteFailureJson("save_failed", db, "The instance filter was not saved"));
    }
  }
  // The filter is a collection setting: the probes polling it re-plan.
  BumpProbePlanForSensor(db, dpid);
  AuditLogWrite(db, "device.update", uid, "sensor", std::to_string(dpid),
                "set " + std::to_string(count) + " monitored instances", now);
  return SendJsonString(request, "{\"ok\":true,\"instances\":" + std::to_string(count) + "}");
}

int HandleAvailRole(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadFormRefused()) return 0;
  const int64_t dpid = FormId(request, "dpid");
  const std::string role = GetFormFieldString(request, "role");
  if (dpid <= 0) return SendJsonString(request, Refusal("bad_dpid"));
  switch (SetSensorAvailRole(db, role.c_str(), dpid)) {
    case 0:
      break;
    case -2:
      return SendJsonString(request, Refusal("bad_role"));
    case -3:
      return SendJsonString(request, Refusal("no_such_sensor"));
    case -4:
      return SendJsonString(request,
                            "{\"ok\":false,\"error\":\"not_availability_source\",\"message\":\"This sensor is "
                            "collected on the Norvane server, so it keeps reporting OK after the device stops "
                            "answering. Choose a sensor that reaches the device \\u2014 ping, SNMP, or a port "
                            "check.\"}");
    default:
      // -1: a failed read of the sensor or the write itself.
      return SendJsonString(request, Refusal("failed", "The availability role was not set: the product database did "
                                                       "not take the sensor's read or its change. Try again."));
  }
  AuditLogWrite(db, "availrole.set", uid, "sensor", std::to_string(dpid),
                "role " + role + " on dpid " + std::to_string(dpid), now);
  return SendJsonString(request, Ok());
}

namespace {

constexpr char kPlacesReadFailed[] =
    "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"Nothing changed: the sensor's places could not be "
    "read from the database. Try again.\"}";
constexpr char kPlacesNotFound[] =
    "{\"ok\":false,\"error\":\"not_found\",\"message\":\"There is no sensor with that id. It may have been "
    "removed.\"}";
constexpr char kSeats[] = "A device counts once, however many places monitor it.";

// The sensor's places, or the refusal answer when they may not change.
std::string LoadEditableSensorPlaces(CDBU* db, int64_t dpid, SensorPlaces* places) {
  PlaceProbes probes;
  const int rc = BuildSensorPlaces(db, places, dpid, &probes);
  if (rc == 0) return kPlacesNotFound;
  if (rc != 1) return kPlacesReadFailed;
  if (places->node_kind == "group") {
    return "{\"ok\":false,\"error\":\"group\",\"message\":\"A group is not polled from anywhere; its devices "
           "are.\"}";
  }
  if (IsBuiltinDeviceGuid(places->guid)) {
    return "{\"ok\":false,\"error\":\"built_in\",\"message\":\"The built-in devices are monitored by this "
           "server only.\"}";
  }
  return std::string();
}

}  // namespace

int HandleSensorVantageRead(CWebRequest* request, CDBU* db, int64_t now) {
  const char* q = request->QueryVar("dpid");
  const int64_t dpid = q ? ParseDecimalInt64(q) : 0;
  if (dpid <= 0) return SendJsonString(request, Refusal("bad_args"));
  SensorPlaces places;
  const std::string refusal = LoadEditableSensorPlaces(db, dpid, &places);
  if (!refusal.empty()) return SendJsonString(request, refusal);
  std::vector<PlaceOption> options;
  std::string word;
  if (SensorPlaceOptions(db, places, now, &options, &word) != 1) return SendJsonString(request, kPlacesReadFailed);
  // The page's own line on seats follows the places and candidates.
  std::string json = SensorVantageJson(places, options, word);
  json.pop_back();
  json += ",\"seats\":\"";
  JsonEscapeAppend(&json, kSeats);
  return SendJsonString(request, json + "\"}");
}

int HandleSensorVantageAdd(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadFormRefused()) return 0;
  const int64_t dpid = FormId(request, "dpid");
  const int64_t pbid = FormId(request, "pbid");
  if (dpid <= 0 || pbid <= 0) return SendJsonString(request, Refusal("bad_args"));
  SensorPlaces places;
  const std::string refusal = LoadEditableSensorPlaces(db, dpid, &places);
  if (!refusal.empty()) return SendJsonString(request, refusal);
  if (pbid > 1) {
    int64_t count = 0;
    const int rc = CDBU::SelectFirstInt64(db,
                                          "SELECT COUNT(*) FROM nrvn_s_probe WHERE pbid=" + std::to_string(pbid) +
                                              " AND is_local=0 AND status!='disabled'",
                                          &count);
    if (rc < 0) return SendJsonString(request, kPlacesReadFailed);
    if (count <= 0) return SendJsonString(request, Refusal("unknown_probe"));
  }
  PlaceChangeOutcome outcome;
  switch (AddSensorPlace(db, &outcome, places.dpid, pbid, now)) {
    case 1: {
      BumpProbePlanForDevice(db, places.did);
      const std::string place =
          pbid <= 1 ? std::string("this server") : "probe " + outcome.name + " (" + std::to_string(pbid) + ")";
      AuditLogWrite(db, "device.update", uid, "sensor", std::to_string(places.dpid),
                    "also monitored from " + place + ": sensor dpid " + std::to_string(places.dpid) +
                        " (new sensor dpid " + std::to_string(outcome.new_dpid) + ")",
                    now);
      std::string json = "{\"ok\":true,\"dpid\":" + std::to_string(places.dpid) +
                         ",\"sibling\":" + std::to_string(outcome.new_dpid) + ",\"pbid\":" + std::to_string(pbid) +
                         ",\"name\":\"";
      JsonEscapeAppend(&json, outcome.name);
      json += "\",\"places\":" + std::to_string(outcome.places) + ",\"cap\":" + std::to_string(kSensorPlaceCap) +
              ",\"applies\":\"plans update automatically\",\"seats\":\"" + kSeats + "\"}";
      return SendJsonString(request, json);
    }
    case -5: {
      std::string json = "{\"ok\":false,\"error\":\"not_offered\",\"why\":\"";
      JsonEscapeAppend(&json, outcome.code);
      json += "\",\"message\":\"";
      JsonEscapeAppend(&json, "Not added: " + outcome.message + ".");
      return SendJsonString(request, json + "\"}");
    }
    case -4:
      return SendJsonString(request, "{\"ok\":false,\"error\":\"cap_reached\",\"cap\":" +
                                         std::to_string(kSensorPlaceCap) + ",\"places\":" +
                                         std::to_string(outcome.places) +
                                         ",\"message\":\"This sensor is already monitored from " +
                                         std::to_string(outcome.places) +
                                         " places, the most one sensor can have. Remove one of them first.\"}");
    case -3:
      return SendJsonString(request, kPlacesReadFailed);
    case -2:
      return SendJsonString(request, kPlacesNotFound);
    default:
      return SendJsonString(request,
                            "{\"ok\":false,\"error\":\"save_failed\",\"message\":\"Nothing was added: the new "
                            "place could not be saved in the database. Try again.\"}");
  }
}
