// The enabling of a flow source and its POST handler.
#include "pages/flows/flow_enable.h"

#include <string>

#include "alerts/events/event_alert_write.h"
#include "flows/gate/flow_gate.h"
#include "inventory/devices/host_facts.h"
#include "inventory/provisioning/monitoring_enable.h"
#include "pages/flows/flow_address.h"
#include "pages/flows/flows_handlers.h"
#include "pages/frame/form_read.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/server/request_timing.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

constexpr char kBadAddr[] = "{\"ok\":false,\"error\":\"bad_addr\"}";
constexpr char kReadFailed[] =
    "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"Nothing was "
    "enabled: the device list could not be read "
    "from the database. Try again.\"}";
constexpr char kInsertFailed[] =
    "{\"ok\":false,\"error\":\"insert_failed\",\"message\":\"Nothing was "
    "enabled: the device could not be added to "
    "the database. Try again.\"}";
constexpr char kTopSequence[] = "SELECT COALESCE(MAX(tree_sequence),0) FROM "
                                "nrvn_s_device WHERE parent_device_id=0";
constexpr char kInsertDevice[] =
    "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, "
    "is_monitored, is_custom, "
    "device_type_id, monitored_by_probe_id, first_discovered_at, last_seen_at, "
    "parent_device_id, tree_sequence, "
    "node_kind) VALUES (?, ?, ?, 'discovered', 0, 0, 0, 0, ?, ?, 0, ?, "
    "'device')";

// Releases the connection lock once, however the look-up ends.
class ConnectionHold {
public:
  explicit ConnectionHold(CDBU *db) : db_(db) { db_->LockConnection(); }
  ~ConnectionHold() { Release(); }
  ConnectionHold(const ConnectionHold &) = delete;
  ConnectionHold &operator=(const ConnectionHold &) = delete;
  void Release() {
    if (held_)
      db_->UnlockConnection();
    held_ = false;
  }

private:
  CDBU *db_;
  bool held_ = true;
};

void WriteAudit(CDBU *db, const char *action, int64_t uid, int64_t did,
                const std::string &detail, int64_t now) {
  db->LockConnection();
  AuditLogWrite(db, action, uid, "device", std::to_string(did), detail, now);
  db->UnlockConnection();
}

void SenderIsSourceNow(const std::string &address) {
  MonitoredSetChanged().store(1);
  FlowGateForgetSender(address.c_str());
}

// 1 found or created (*did, *created set), or -1 with *reply set; 2 found
// and already monitored.
int FindOrAddDevice(CDBU *db, const std::string &address, int64_t now,
                    int64_t *did, bool *created, std::string *reply) {
  ConnectionHold hold(db);
  const int found = FindDeviceByAddress(db, address, did);
  if (found < 0) {
    *reply = kReadFailed;
    return -1;
  }
  if (found == 1) {
    const int monitored = DeviceIsMonitored(db, *did);
    if (monitored < 0) {
      *reply = kReadFailed;
      return -1;
    }
    return monitored == 1 ? 2 : 1;
  }
  int64_t top = 0;
  if (CDBU::SelectFirstInt64(db, kTopSequence, &top) != 1) {
    *reply = kReadFailed;
    return -1;
  }
  CDBUBindList values;
  values.AddText(NewDeviceGuid().c_str());
  values.AddText(address.c_str());
  values.AddText(address.c_str());
  values.AddInt64(now);
  values.AddInt64(now);
  values.AddInt64(top + 10);
  int64_t newId = 0;
  if (db->InsertPrepared(kInsertDevice, -1, &values, &newId) < 0 ||
      newId == 0) {
    LogPrintf(
        "[flow] Enable for %s: the device row could not be written: err %d\n",
        address.c_str(), static_cast<int>(db->LastErrorCode()));
    *reply = kInsertFailed;
    return -1;
  }
  *did = newId;
  *created = true;
  return 1;
}

} // namespace

std::string FlowEnableSource(CDBU *db, int64_t uid, const std::string &address,
                             int64_t now) {
  if (!IsUsableAddressText(address))
    return kBadAddr;
  if (db == nullptr)
    return kReadFailed;
  int64_t did = 0;
  bool created = false;
  std::string reply;
  const int found = FindOrAddDevice(db, address, now, &did, &created, &reply);
  if (found < 0)
    return reply;
  if (found == 2) {
    SenderIsSourceNow(address);
    return "{\"ok\":true,\"did\":" + std::to_string(did) + ",\"already\":true}";
  }
  const int attached = EnableDeviceMonitoring(db, did);
  if (attached < 0) {
    if (created)
      WriteAudit(db, "device.add", uid, did,
                 "flow source added, not monitored: " + address +
                     " (enable failed)",
                 now);
    return "{\"ok\":false,\"error\":\"enable_failed\",\"did\":" +
           std::to_string(did) + ",\"message\":" +
           JsonQuote(DbWriteFailureSentence(
               db, created ? "The flow source was added, but monitoring was not turned on"
                           : "Monitoring was not turned on")) +
           "}";
  }
  const std::string bump =
      "UPDATE nrvn_s_probe SET "
      "desired_config_version=COALESCE(desired_config_version,0)+1 WHERE "
      "is_local=0 AND "
      "pbid>1 AND pbid=(SELECT COALESCE(monitored_by_probe_id,0) FROM "
      "nrvn_s_device WHERE did=" +
      std::to_string(did) + ")";
  if (db->Update(bump.c_str(), static_cast<int32_t>(bump.size())) < 0)
    LogPrintf("[flow] Enable for %s: the remote probe plan bump for device "
              "%lld failed -- push the probe config\n",
              address.c_str(), static_cast<long long>(did));
  SenderIsSourceNow(address);
  WriteAudit(db, "device.monitor.enable", uid, did,
             "flow source enabled: " + address, now);
  return "{\"ok\":true,\"did\":" + std::to_string(did) +
         ",\"created\":" + (created ? "true" : "false") +
         ",\"attached\":" + std::to_string(attached) + "}";
}

int PostFlowEnable(CWebRequest *request, CDBU *db, int64_t uid) {
  if (request->ReadFormRefused())
    return 0;
  const std::string address = GetFormFieldString(request, "addr");
  const std::string reply = FlowEnableSource(db, uid, address, UnixTimeNow());
  return request->SendJson(reply.data(), static_cast<int>(reply.size()));
}
