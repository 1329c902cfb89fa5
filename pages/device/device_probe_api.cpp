#include "pages/device/device_probe_api.h"

#include <atomic>
#include <map>
#include <vector>

#include "alerts/incidents/incident_store.h"
#include "inventory/catalog/device_sensor_rows.h"
#include "inventory/catalog/operator_texts.h"
#include "inventory/devices/builtin_devices.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "pages/frame/slot_guard.h"
#include "poll/reach/reach_check.h"
#include "poll/reach/vantage_view.h"
#include "probes/central/vantages/sensor_places.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

constexpr char kApplies[] = "\"applies\":\"plans update automatically\"";
constexpr char kReachNotFound[] =
    "{\"ok\":false,\"error\":\"not_found\",\"message\":\"There is no device with that id. It may have been "
    "deleted.\"}";
constexpr char kIsGroup[] =
    "{\"ok\":false,\"error\":\"is_group\",\"message\":\"That id names a group, not a device: a group has no "
    "polling place of its own.\"}";
constexpr int32_t kReachCheckSlots = 2;
std::atomic<int32_t> g_reachChecks{0};

int64_t QueryId(CWebRequest* request, const char* name) {
  const char* v = request->QueryVar(name);
  return v ? ParseDecimalInt64(v) : 0;
}

struct DeviceProbeRow {
  std::string guid;
  int64_t monitoredBy = 0;
  std::string nodeKind = "device";
};

// 1 found, 0 no row, -1 a failed read.
int ReadDeviceProbeRow(CDBU* db, DeviceProbeRow* out, int64_t did) {
  struct Rows {
    bool found = false;
    DeviceProbeRow row;
  } rows;
  const std::string sql =
      "SELECT COALESCE(guid,''), COALESCE(monitored_by_probe_id,0), COALESCE(node_kind,'device') FROM nrvn_s_device "
      "WHERE did=" +
      std::to_string(did);
  if (!db) return -1;
  const int rc = db->Select(
      sql.c_str(), -1,
      [](void* user, void* row, const unsigned long* lengths, int columns) {
        auto* r = static_cast<Rows*>(user);
        if (r->found || columns < 3) return 0;
        r->found = true;
        r->row.guid = CDBU::ColumnText(row, lengths, 0);
        r->row.monitoredBy = CDBU::ColumnInt64(row, 1);
        r->row.nodeKind = CDBU::ColumnText(row, lengths, 2);
        return 0;
      },
      &rows);
  if (rc < 0) return -1;
  if (!rows.found) return 0;
  *out = rows.row;
  return 1;
}

std::string PlaceWords(int64_t pbid) { return pbid <= 1 ? std::string("this server") : "probe " + std::to_string(pbid); }

std::string ProbeName(CDBU* db, int64_t pbid) {
  std::string name;
  CDBU::SelectFirstText(db, "SELECT COALESCE(pbname,'') FROM nrvn_s_probe WHERE pbid=" + std::to_string(pbid), &name);
  return name;
}

}  // namespace

std::string VantagesRemovedNote(int64_t count, int64_t pbid) {
  if (count <= 0) return std::string();
  return "; " + FormatCountNoun(count, "added vantage", "added vantages") + " on " + PlaceWords(pbid) +
         " removed (it now polls the device)";
}

int64_t RemoveVantagesAtNewPlace(CDBU* db, int64_t did, int64_t pbid, int64_t now) {
  std::vector<int64_t> dpids;
  if (ListProbeVantageCopies(db, &dpids, did, pbid) < 0) return -1;
  int64_t removed = 0;
  std::vector<int64_t> kept;
  for (int64_t dpid : dpids) {
    if (ClearSensorAlerts(db, dpid, now) < 0) {
      LogPrintf("[db] reassign of device %lld: the alerts of its added vantage (sensor %lld) could not be cleared -- "
                "that vantage is kept (stopped) until it is removed",
                static_cast<long long>(did), static_cast<long long>(dpid));
      kept.push_back(dpid);
      continue;
    }
    if (DeviceSensorRemove(db, dpid) != 0) {
      LogPrintf("[db] reassign of device %lld: its added vantage (sensor %lld) could not be removed -- it is kept "
                "(stopped) until it is removed",
                static_cast<long long>(did), static_cast<long long>(dpid));
      kept.push_back(dpid);
      continue;
    }
    ++removed;
  }
  if (!kept.empty() && HoldSensorAlerts(db, kept, PlaceWords(pbid) + " now polls the whole device", now) < 0) {
    LogPrintf("[db] reassign of device %lld: the open incidents of its kept added places could not be marked held",
              static_cast<long long>(did));
  }
  return removed;
}

int HandleDeviceProbeRead(CWebRequest* request, CDBU* db) {
  const int64_t did = QueryId(request, "did");
  if (did <= 0)
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the "
                          "page and try again.\"}");
  int64_t v = 0;
  // Not read is never "this server".
  if (!db || CDBU::SelectFirstInt64(db, "SELECT COALESCE(monitored_by_probe_id,1) FROM nrvn_s_device WHERE did=" +
                                            std::to_string(did),
                                    &v) < 0) {
    return SendDbReadFailure(request, db);
  }
  std::string name = "This server";
  if (v > 1) {
    if (CDBU::SelectFirstText(db, "SELECT COALESCE(pbname,'') FROM nrvn_s_probe WHERE pbid=" + std::to_string(v),
                              &name) < 0) {
      return SendDbReadFailure(request, db);
    }
    if (name.empty()) name = "(deleted probe)";
  }
  std::string json = "{\"ok\":true,\"pbid\":" + std::to_string(v > 0 ? v : 1) + ",\"name\":\"";
  JsonEscapeAppend(&json, name);
  return SendJsonString(request, json + "\"}");
}

int HandleDeviceProbeAssign(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadFormRefused()) return 0;
  const bool bulk = request->FindFormField("dids", false, nullptr) != nullptr;
  const int64_t pbid = ParseDecimalInt64(GetFormFieldString(request, "pbid"));
  std::vector<int64_t> ids;
  if (bulk) {
    ids = UniqueIds(ParseIdList(GetFormFieldString(request, "dids")));
    if (ids.empty())
      return SendJsonString(request, "{\"ok\":false,\"error\":\"no_devices\",\"message\":\"No device was chosen.\"}");
    if (pbid <= 0)
      return SendJsonString(request,
                            "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the "
                            "page and try again.\"}");
  } else {
    const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
    if (did <= 0 || pbid <= 0)
      return SendJsonString(request,
                            "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the "
                            "page and try again.\"}");
    ids.push_back(did);
  }
  if (pbid > 1) {
    int64_t count = 0;
    if (CDBU::SelectFirstInt64(db,
                               "SELECT COUNT(*) FROM nrvn_s_probe WHERE pbid=" + std::to_string(pbid) +
                                   " AND is_local=0 AND status!='disabled'",
                               &count) < 0) {
      // not read is not unknown
      return SendJsonString(request, WriteFailureJson("read_failed", std::string("Nothing was changed: the probe could "
                                                                                 "not be read (") +
                                                                         DbReadFailureReason(db) + "). Try again."));
    }
    if (count <= 0)
      return SendJsonString(request,
                            "{\"ok\":false,\"error\":\"unknown_probe\",\"message\":\"That probe is not known: it may "
                            "have been removed.\"}");
  }
  // One device's failure: its read (the sentence of that read) or its save.
  const auto notRead = [db] {
    return WriteFailureJson("save_failed", std::string("Nothing was changed: the device could not be read (") +
                                               DbReadFailureReason(db) + "). Try again.");
  };
  const auto notSaved = [db] { return DbWriteFailureJson("save_failed", db, "Nothing was changed"); };
  std::string stopSentence;
  int64_t changed = 0, unchanged = 0, refused = 0, removed = 0, stopDid = 0;
  std::string refusedList, stopReason;
  for (int64_t did : ids) {
    DeviceProbeRow row;
    const int found = ReadDeviceProbeRow(db, &row, did);
    if (found < 0) {
      if (!bulk) return SendJsonString(request, notRead());
      stopDid = did;
      stopReason = "read";
      stopSentence = DbReadFailureReason(db);
      break;
    }
    if (!bulk && found == 0) return SendJsonString(request, kReachNotFound);
    if (!bulk && row.nodeKind == "group") return SendJsonString(request, kIsGroup);
    const char* why = nullptr;
    if (found == 1 && pbid > 1 && IsBuiltinDeviceGuid(row.guid)) {
      if (!bulk)
        return SendJsonString(request,
                              "{\"ok\":false,\"error\":\"built_in\",\"message\":\"A built-in device is watched by this "
                              "server itself and cannot be given to a remote probe.\"}");
      why = "built_in";
    } else if (bulk && (found == 0 || row.nodeKind == "group")) {
      why = "unknown";
    }
    if (why) {
      refusedList += (refused ? "," : "") + std::string("{\"did\":") + std::to_string(did) + ",\"why\":\"" + why + "\"}";
      ++refused;
      continue;
    }
    if (bulk && (row.monitoredBy <= 1 ? 1 : row.monitoredBy) == pbid) {
      ++unchanged;
      continue;
    }
    const int first = BumpProbePlanForDevice(db, did);
    const int64_t gone = RemoveVantagesAtNewPlace(db, did, pbid, now);
    if (gone < 0) {
      if (!bulk) return SendJsonString(request, notSaved());
      stopDid = did;
      stopReason = "saved";
      stopSentence = DbWriteFailureOf(db).reason;
      break;
    }
    removed += gone;
    const std::string update = "UPDATE nrvn_s_device SET monitored_by_probe_id=" + std::to_string(pbid) +
                               " WHERE did=" + std::to_string(did);
    if (!db || db->Update(update.c_str(), -1) < 0) {
      if (!bulk) return SendJsonString(request, notSaved());
      stopDid = did;
      stopReason = "saved";
      stopSentence = DbWriteFailureOf(db).reason;
      break;
    }
    BumpProbePlanForDevice(db, did);
    if (first < 0) BumpProbePlanAll(db);
    ++changed;
  }
  if (!bulk) {
    AuditLogWrite(db, "device.update", uid, "device", std::to_string(ids[0]),
                  "polled by probe " + std::to_string(pbid) + VantagesRemovedNote(removed, pbid), now);
    if (removed > 0) {
      return SendJsonString(request, std::string("{\"ok\":true,") + kApplies +
                                         ",\"vantages_removed\":" + std::to_string(removed) + "}");
    }
    return SendJsonString(request, std::string("{\"ok\":true,") + kApplies + "}");
  }
  const bool stopped = stopDid != 0;
  if (changed > 0 || !stopped) {
    std::string place = "this server";
    if (pbid > 1) {
      const std::string name = ProbeName(db, pbid);
      place = name.empty() ? "probe " + std::to_string(pbid) : "probe " + name + " (" + std::to_string(pbid) + ")";
    }
    std::string detail = "polled by " + place + ": " + FormatCountNoun(changed, "device", "devices") + " changed, " +
                         std::to_string(unchanged) + " unchanged, " + std::to_string(refused) + " refused";
    if (stopped) {
      detail += "; stopped at device " + std::to_string(stopDid) +
                (stopReason == "read" ? " (it could not be read)" : " (it could not be saved)");
    }
    detail += VantagesRemovedNote(removed, pbid);
    AuditLogWrite(db, "device.update", uid, "device", std::string(), detail, now);
  }
  std::string body = "\"pbid\":" + std::to_string(pbid) + ",\"changed\":" + std::to_string(changed) +
                     ",\"unchanged\":" + std::to_string(unchanged) + ",\"refused\":[" + refusedList + "]";
  if (removed > 0) body += ",\"vantages_removed\":" + std::to_string(removed);
  if (!stopped) return SendJsonString(request, "{\"ok\":true," + body + "," + kApplies + "}");
  const std::string why = stopReason + " (" + stopSentence + ")";
  const std::string message = "Stopped at device " + std::to_string(stopDid) + ": it could not be " + why + "; " +
                              FormatCountNoun(changed, "device was", "devices were") +
                              " changed before it. Try again for the rest.";
  return SendJsonString(request, "{\"ok\":false,\"error\":\"save_failed\"," + body + ",\"failed\":" +
                                     std::to_string(stopDid) + ",\"why\":" + JsonQuote(why) +
                                     ",\"message\":" + JsonQuote(message) + "}");
}

std::string BulkReachSummaryJson(CDBU* db, const std::string& dids, int64_t now) {
  const std::vector<int64_t> ids = UniqueIds(ParseIdList(dids));
  if (ids.empty()) return "{\"ok\":false,\"error\":\"no_devices\",\"message\":\"No device was chosen.\"}";
  if (ids.size() > 500)
    return "{\"ok\":false,\"error\":\"too_many\",\"message\":\"Too many devices were chosen: 500 at most at once.\"}";
  struct Tally {
    std::string name;
    int64_t reached = 0;
    int64_t notReached = 0;
  };
  std::map<int64_t, Tally> tallies;
  tallies[1].name = "this server";
  int64_t n = 0;
  std::string unknown;
  for (int64_t did : ids) {
    DeviceReach reach;
    const int rc = ReadDeviceReach(&reach, db, did, now);
    if (rc < 0) {
      return WriteFailureJson("read_failed", std::string("The reach of device ") + std::to_string(did) +
                                                 " could not be read (" + DbReadFailureReason(db) + ").");
    }
    if (rc == 0) {
      unknown += (unknown.empty() ? "" : ",") + std::to_string(did);
      continue;
    }
    ++n;
    for (const VantageRow& v : reach.rows) {
      Tally& t = tallies[v.pbid <= 1 ? 1 : v.pbid];
      if (!v.name.empty()) t.name = v.name;
      if (v.verdict == "reached") ++t.reached;
      if (v.verdict == "not reached") ++t.notReached;
    }
  }
  std::string json = "{\"ok\":true,\"n\":" + std::to_string(n) + ",\"unknown\":[" + unknown + "],\"vantages\":[";
  bool first = true;
  for (const auto& [pbid, t] : tallies) {
    if (!first) json += ',';
    first = false;
    json += "{\"pbid\":" + std::to_string(pbid) + ",\"name\":\"" + JsonEscapeHtmlSafe(t.name) +
            "\",\"reached\":" + std::to_string(t.reached) + ",\"not_reached\":" + std::to_string(t.notReached) +
            ",\"never_tried\":" + std::to_string(n - t.reached - t.notReached) + "}";
  }
  return json + "]}";
}

int HandleDeviceReachRead(CWebRequest* request, CDBU* db, int64_t now) {
  if (const char* dids = request->QueryVar("dids")) return SendJsonString(request, BulkReachSummaryJson(db, dids, now));
  const int64_t did = QueryId(request, "did");
  if (did <= 0)
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the "
                          "page and try again.\"}");
  DeviceReach reach;
  const int rc = ReadDeviceReach(&reach, db, did, now);
  if (rc < 0) return SendJsonString(request, ReachReadFailedJson());
  if (rc == 0) return SendJsonString(request, kReachNotFound);
  return SendJsonString(request, DeviceReachJson(reach));
}

int HandleDeviceReachCheck(CWebRequest* request, CDBU* db, int64_t uid, int64_t now, const std::string& community) {
  if (request->ReadFormRefused()) return 0;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  if (did <= 0)
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the "
                          "page and try again.\"}");
  const int node = DeviceIsDeviceNode(db, did);
  if (node < 0) return SendJsonString(request, ReachReadFailedJson());
  if (node == 0) return SendJsonString(request, kReachNotFound);
  SlotGuard slot(&g_reachChecks, kReachCheckSlots);
  if (!slot.Held()) {
    return SendJsonString(request,
                          "{\"ok\":false,\"error\":\"busy\",\"message\":\"Two reach checks are already running on this "
                          "server. Try again when one finishes.\"}");
  }
  ReachCheckOptions options;
  ReachCheckOptionsInit(&options);
  if (!community.empty()) options.community = community;
  ReachCheckResult result;
  ReachCheckResultInit(&result);
  if (CheckDeviceReachNow(db, &result, did, &options) < 0) return SendJsonString(request, ReachReadFailedJson());
  if (result.checked != 1 && DeviceIsDeviceNode(db, did) == 0) return SendJsonString(request, kReachNotFound);
  const std::string verdict = result.checked == 1 ? (result.reached ? "reached (" + result.how + ")" : "not reached")
                                                  : result.note;
  AuditLogWrite(db, "device.update", uid, "device", std::to_string(did), "reach check from this server: " + verdict,
                now);
  DeviceReach reach;
  const int rc = ReadDeviceReach(&reach, db, did, UnixTimeNow());
  if (rc < 0) return SendJsonString(request, ReachReadFailedJson());
  if (rc == 0) return SendJsonString(request, kReachNotFound);
  std::string json = "{\"ok\":true,\"did\":" + std::to_string(did) + ",\"check\":{\"checked\":" +
                     (result.checked == 1 ? "true" : "false") + ",\"reached\":" + (result.reached ? "true" : "false") +
                     ",\"how\":\"" + JsonEscapeHtmlSafe(result.how) + "\",\"detail\":\"" +
                     JsonEscapeHtmlSafe(result.note) + "\",\"took_ms\":" + std::to_string(result.elapsed_ms) +
                     "},\"vantages\":" + VantagesJson(reach) + "}";
  return SendJsonString(request, json);
}
