// The deletion verdict and the removal transaction.
#include "inventory/devices/lifecycle/device_removal.h"

#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "inventory/catalog/device_sensor_rows.h"
#include "inventory/credentials/credential_store.h"
#include "inventory/devices/builtin_devices.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"

namespace {

std::string Id(int64_t id) { return std::to_string(static_cast<long long>(id)); }

constexpr int kAvailabilityEventKind = 4;

// The removal listener; the mutex is held across a call so that removing the
// listener waits for it.
std::mutex gRemovedMu;
DeviceRemovedFn gRemovedFn = nullptr;
void* gRemovedUser = nullptr;

void NoteDeviceRemoved(const std::string& guid) {
  if (guid.empty()) return;
  std::lock_guard<std::mutex> lock(gRemovedMu);
  if (gRemovedFn) gRemovedFn(gRemovedUser, guid.c_str());
}

int Unreadable(DeviceDeleteVerdict* v) {
  v->code = DeviceDeleteVerdict::kUnreadable;
  v->message = "Nothing was deleted: this device's records could not be read from the database. Try again.";
  return -1;
}

int CollectFirstText(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* texts = static_cast<std::vector<std::string>*>(user);
  if (columns >= 1 && texts->empty()) texts->push_back(CDBU::ColumnText(row, lengths, 0));
  return 0;
}

void ResetTexts(void* user) { static_cast<std::vector<std::string>*>(user)->clear(); }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// n and the noun, with "s" unless n is exactly 1.
std::string Counted(int64_t n, const char* noun) {
  return std::to_string(static_cast<long long>(n)) + " " + noun + (n == 1 ? "" : "s");
}

std::string EnglishList(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
}

std::string MeasurementsSince(int64_t first) {
  const time_t t = static_cast<time_t>(first);
  struct tm local = {};
  char date[32] = {};
  if (!localtime_r(&t, &local) || strftime(date, sizeof date, "%d %b %Y", &local) == 0 || !date[0])
    return "stored measurements";
  return std::string("measurements since ") + date;
}

}  // namespace

int DeleteDevice(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t did, DeviceDeleteVerdict* verdict) {
  if (!verdict) return -1;
  DeviceDeleteVerdict& v = *verdict;
  v = DeviceDeleteVerdict();
  if (!db || did <= 0) {
    v.code = DeviceDeleteVerdict::kNoSuchDevice;
    return -1;
  }
  const std::string where = " FROM nrvn_s_device WHERE did = " + Id(did);
  std::string kind;
  const int kindRead = CDBU::SelectFirstText(db, "SELECT COALESCE(node_kind,'device')" + where, &kind);
  if (kindRead < 0) return Unreadable(&v);
  if (kindRead == 0 || kind.empty()) {
    v.code = DeviceDeleteVerdict::kNoSuchDevice;
    v.message = "That device no longer exists.";
    return 0;
  }
  if (kind != "device") {
    v.code = DeviceDeleteVerdict::kNoSuchDevice;
    v.message = "That is a group, not a device. Remove it from the group's own menu.";
    return 0;
  }
  std::string name;
  if (CDBU::SelectFirstText(db, "SELECT COALESCE(display_name, primary_address, '')" + where, &name) < 0)
    return Unreadable(&v);
  if (name.empty()) name = "this device";
  std::string guid;
  if (CDBU::SelectFirstText(db, "SELECT COALESCE(guid,'')" + where, &guid) < 0) return Unreadable(&v);
  if (IsBuiltinDeviceGuid(TrimTrailingSpaces(guid))) {
    v.code = DeviceDeleteVerdict::kBuiltin;
    v.message = "This is a built-in monitoring device and cannot be removed or un-monitored.";
    return 0;
  }
  int64_t monitored = 0;
  if (CDBU::SelectFirstInt64(db, "SELECT COALESCE(is_monitored,0)" + where, &monitored) < 0) return Unreadable(&v);
  if (monitored == 1) {
    v.code = DeviceDeleteVerdict::kMonitored;
    v.message = Quoted(name) +
                " is being monitored. Deleting monitored devices is not supported -- stop monitoring it first, and "
                "its history is kept either way.";
    return 0;
  }
  std::string status;
  if (CDBU::SelectFirstText(db, "SELECT COALESCE(status,'')" + where, &status) < 0) return Unreadable(&v);
  if (status == "retired") {
    v.code = DeviceDeleteVerdict::kRetiredOrMeasured;
    v.message = Quoted(name) +
                " is retired, so its history is being kept. Deleting devices that have data is not supported -- "
                "un-retire it if you want it back in the fleet.";
    return 0;
  }

  int64_t sensors = 0, polled = 0;
  const std::string sensorCount = "SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did = " + Id(did);
  if (CDBU::SelectFirstInt64(db, "SELECT COUNT(*) FROM nrvn_s_alert WHERE did = " + Id(did), &v.alerts) != 1 ||
      CDBU::SelectFirstInt64(db, sensorCount, &sensors) != 1 ||
      CDBU::SelectFirstInt64(db, sensorCount + " AND COALESCE(last_polled_at,0) > 0", &polled) != 1)
    return Unreadable(&v);
  v.sensors = static_cast<int32_t>(sensors);
  v.polledSensors = static_cast<int32_t>(polled);
  if (stores && did <= static_cast<int64_t>(UINT32_MAX)) {
    std::map<uint32_t, TsdbTimeRange> ranges;
    stores->DeviceTimeRanges(&ranges);
    const auto it = ranges.find(static_cast<uint32_t>(did));
    if (it != ranges.end()) v.firstMeasurement = it->second.first;
  }
  if (events) {
    // A closed store counts nothing (-1): there is nothing in it to lose.
    const int64_t n = events->CountEvents(0, kAvailabilityEventKind, 7, did, "", "");
    v.availabilityEvents = n > 0 ? n : 0;
  }

  std::vector<std::string> parts;
  if (v.firstMeasurement > 0) parts.push_back(MeasurementsSince(v.firstMeasurement));
  if (v.alerts > 0) parts.push_back(Counted(v.alerts, "alert"));
  if (v.availabilityEvents > 0) parts.push_back(Counted(v.availabilityEvents, "availability event"));
  if (v.polledSensors > 0) parts.push_back(Counted(v.polledSensors, "polled sensor"));
  if (parts.empty()) return 0;
  v.code = v.firstMeasurement > 0         ? DeviceDeleteVerdict::kRetiredOrMeasured
           : v.alerts > 0                 ? DeviceDeleteVerdict::kHasIncidents
           : v.availabilityEvents > 0     ? DeviceDeleteVerdict::kHasAvailabilityEvents
                                          : DeviceDeleteVerdict::kHasPolledSensors;
  v.message = Quoted(name) + " has collected history: " + EnglishList(parts) +
              ". Deleting devices that have data is not supported, so nothing was removed.";
  return 0;
}

void SetDeviceRemovedListener(DeviceRemovedFn fn, void* user) {
  std::lock_guard<std::mutex> lock(gRemovedMu);
  gRemovedFn = fn;
  gRemovedUser = fn ? user : nullptr;
}

int RemoveDeviceRow(CDBU* db, std::string* failure, int64_t did) {
  if (failure) failure->clear();
  if (!db || did <= 0) return -1;
  CDBUTransaction tx(db);
  bool ok = false;
  std::vector<std::string> guid;
  do {
    if (tx.Begin() != 0) break;
    const std::string id = Id(did);
    std::vector<std::string> kind;
    if (tx.Select("SELECT COALESCE(node_kind,'device') FROM nrvn_s_device WHERE did = " + id, CollectFirstText, &kind,
                  ResetTexts, "reading the device") < 0)
      break;
    if (kind.empty() || kind[0] != "device") {
      tx.Fail("the device no longer exists, or is a group");
      break;
    }
    if (tx.Select("SELECT COALESCE(guid,'') FROM nrvn_s_device WHERE did = " + id, CollectFirstText, &guid,
                  ResetTexts, "reading the device's guid") < 0)
      break;
    int64_t parent = 0;
    const int parentRead = tx.SelectFirstInt64(
        "SELECT COALESCE(parent_device_id,0) FROM nrvn_s_device WHERE did = " + id, &parent, "reading the parent");
    if (parentRead < 0) break;
    if (parentRead == 0) {
      tx.Fail("reading the parent failed");
      break;
    }
    if (tx.Update("UPDATE nrvn_s_device SET parent_device_id = " + Id(parent) +
                      " WHERE COALESCE(parent_device_id,0) = " + id,
                  "moving the child devices up") < 0 ||
        tx.Update("UPDATE nrvn_s_dependency SET parent_did = " + Id(parent) + " WHERE parent_did = " + id,
                  "moving the dependencies up") < 0 ||
        tx.Delete("DELETE FROM nrvn_s_dependency WHERE did = " + id, "removing the device's dependency") < 0)
      break;
    std::vector<int64_t> dpids;
    if (tx.SelectInt64List("SELECT dpid FROM nrvn_s_device_parameter WHERE did = " + id, &dpids,
                           "reading the device's sensors") < 0)
      break;
    bool sensorsGone = true;
    for (int64_t dpid : dpids) {
      if (tx.NoteResult(DeviceSensorRemove(db, dpid), "removing a sensor and its thresholds") < 0) {
        sensorsGone = false;
        break;
      }
    }
    if (!sensorsGone) break;
    if (tx.Delete("DELETE FROM nrvn_s_group_rule WHERE rule_kind = 'manual' AND rule_value = '" + id + "'",
                  "removing the device's group pins") < 0 ||
        tx.Delete("DELETE FROM nrvn_s_device_address WHERE did = " + id, "removing the device's addresses") < 0 ||
        tx.Delete("DELETE FROM nrvn_s_device_reach WHERE did = " + id, "removing the device's reach records") < 0)
      break;
    // Rows of the device that would otherwise outlive it: its credentials
    // (sealed secrets included), identifiers, interfaces, maintenance windows
    // and map position.
    if (CredentialsRemoveForDevice(db, &tx, did) < 0 ||
        tx.Delete("DELETE FROM nrvn_s_device_identifier WHERE did = " + id, "removing the device's identifiers") < 0 ||
        tx.Delete("DELETE FROM nrvn_s_device_interface WHERE did = " + id, "removing the device's interfaces") < 0 ||
        tx.Delete("DELETE FROM nrvn_s_maint_window WHERE did = " + id, "removing the device's maintenance windows") <
            0 ||
        tx.Delete("DELETE FROM nrvn_s_device_map_position WHERE did = " + id, "removing the device's map position") <
            0)
      break;
    if (tx.Delete("DELETE FROM nrvn_s_device WHERE did = " + id + " AND COALESCE(node_kind,'device')='device'",
                  "removing the device") < 0)
      break;
    ok = tx.Commit() == 0;
  } while (false);
  if (ok) {
    if (!guid.empty()) {
      NoteDeviceRemoved(guid[0]);
      const std::string trimmed = TrimTrailingSpaces(guid[0]);
      if (trimmed != guid[0]) NoteDeviceRemoved(trimmed);
    }
    return 0;
  }
  if (failure) *failure = tx.FailureText();
  return -1;
}
