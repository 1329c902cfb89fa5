// The vCenter inventory walk: the host list, each host's VM list, and the
// device and sensor rows they give, every text bound as a parameter.
#include "collectors/mgmt/vmware/vcenter_inventory.h"

#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "collect/settings/flat_json.h"
#include "collectors/mgmt/vmware/vmware_answers.h"
#include "collectors/mgmt/vmware/vmware_collector.h"
#include "inventory/catalog/device_sensor_rows.h"
#include "inventory/credentials/user_credential.h"
#include "service/config/sealed_value.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

constexpr int kMaxHosts = 1024;
constexpr int kMaxVmsPerHost = 4096;

// A look-up of one int64 by a SELECT with bound values (0 without a row).
struct FirstInt {
  bool found = false;
  int64_t value = 0;
};
int ReadFirstInt(void* user, void* row, const unsigned long*, int columns) {
  auto* r = static_cast<FirstInt*>(user);
  if (r->found || columns < 1) return 0;
  r->found = true;
  r->value = CDBU::ColumnIsNull(row, 0) ? 0 : CDBU::ColumnInt64(row, 0);
  return 0;
}
void ResetFirstInt(void* user) { *static_cast<FirstInt*>(user) = FirstInt(); }

int SelectInt64Bound(CDBU* db, const char* sql, const std::string& text, int64_t* out) {
  CDBUBindList binds;
  binds.AddText(text.c_str(), static_cast<int32_t>(text.size()));
  FirstInt row;
  if (CDBU::SelectBoundWithRetry(db, sql, -1, &binds, ReadFirstInt, &row, ResetFirstInt) < 0) return -1;
  *out = row.value;
  return row.found ? 1 : 0;
}

// The device-by-guid row: did, display_name, parent_device_id.
struct ChildRow {
  bool found = false;
  int64_t did = 0;
  std::string name;
  int64_t parent = 0;
};
int ReadChildRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* r = static_cast<ChildRow*>(user);
  if (r->found || columns < 3) return 0;
  r->found = true;
  r->did = CDBU::ColumnInt64(row, 0);
  r->name = CDBU::ColumnIsNull(row, 1) ? std::string() : CDBU::ColumnText(row, lengths, 1);
  r->parent = CDBU::ColumnIsNull(row, 2) ? 0 : CDBU::ColumnInt64(row, 2);
  return 0;
}
void ResetChildRow(void* user) { *static_cast<ChildRow*>(user) = ChildRow(); }

// The vCenter device row: primary_address, monitored_by_probe_id.
struct DeviceRow {
  bool found = false;
  std::string address;
  int64_t probe = 0;
};
int ReadDeviceRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* r = static_cast<DeviceRow*>(user);
  if (r->found || columns < 2) return 0;
  r->found = true;
  r->address = CDBU::ColumnIsNull(row, 0) ? std::string() : CDBU::ColumnText(row, lengths, 0);
  r->probe = CDBU::ColumnIsNull(row, 1) ? 0 : CDBU::ColumnInt64(row, 1);
  return 0;
}
void ResetDeviceRow(void* user) { *static_cast<DeviceRow*>(user) = DeviceRow(); }

// The override rows: dpid, collection_config_override (NULL read as empty).
struct OverrideRow {
  int64_t dpid = 0;
  std::string text;
};
int ReadOverrideRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  auto* rows = static_cast<std::vector<OverrideRow>*>(user);
  rows->push_back({CDBU::ColumnInt64(row, 0), CDBU::ColumnIsNull(row, 1) ? std::string()
                                                                          : CDBU::ColumnText(row, lengths, 1)});
  return 0;
}
void ResetOverrideRows(void* user) { static_cast<std::vector<OverrideRow>*>(user)->clear(); }

int Refuse(VcenterInventoryResult* r, const char* code, const std::string& reason) {
  r->error = code;
  r->reason = reason;
  return -1;
}

}  // namespace

std::string JsonArrayItemPath(const std::string& prefix, int index, const char* member) {
  return VmwareListPath(prefix, index, member);
}

int64_t UpsertChildDevice(CDBU* db, const std::string& guid, const std::string& name, const std::string& address,
                          int64_t parentDid, int64_t deviceTypeId, int64_t probeId, int64_t firstSeen,
                          int32_t* inserted, int32_t* updated) {
  if (!db || guid.empty()) return 0;
  static const char kFind[] =
      "SELECT did, display_name, parent_device_id FROM nrvn_s_device WHERE guid=?";
  ChildRow found;
  {
    CDBUBindList binds;
    binds.AddText(guid.c_str(), static_cast<int32_t>(guid.size()));
    if (CDBU::SelectBoundWithRetry(db, kFind, -1, &binds, ReadChildRow, &found, ResetChildRow) < 0) return 0;
  }
  if (!found.found) {
    static const char kInsert[] =
        "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
        "device_type_id, monitored_by_probe_id, first_discovered_at, node_kind, parent_device_id) "
        "VALUES (?, ?, ?, 'unknown', 1, 0, ?, ?, ?, 'device', ?)";
    CDBUBindList binds;
    binds.AddText(guid.c_str(), static_cast<int32_t>(guid.size()));
    binds.AddText(name.c_str(), static_cast<int32_t>(name.size()));
    binds.AddText(address.c_str(), static_cast<int32_t>(address.size()));
    binds.AddInt64(deviceTypeId);
    binds.AddInt64(probeId);
    binds.AddInt64(firstSeen);
    binds.AddInt64(parentDid);
    int64_t newId = 0;
    if (db->InsertPrepared(kInsert, -1, &binds, &newId) != 1) return 0;
    if (inserted) ++*inserted;
    int64_t did = 0;
    if (SelectInt64Bound(db, "SELECT did FROM nrvn_s_device WHERE guid=?", guid, &did) != 1) return 0;
    return did;
  }
  if (found.name != name || found.parent != parentDid) {
    static const char kUpdate[] = "UPDATE nrvn_s_device SET display_name=?, parent_device_id=? WHERE did=?";
    CDBUBindList binds;
    binds.AddText(name.c_str(), static_cast<int32_t>(name.size()));
    binds.AddInt64(parentDid);
    binds.AddInt64(found.did);
    db->UpdatePrepared(kUpdate, -1, &binds);
    if (updated) ++*updated;
  }
  return found.did;
}

namespace {

int64_t SensorTypeOf(CDBU* db, const std::string& code) {
  int64_t pid = 0;
  return SelectInt64Bound(db, "SELECT pid FROM nrvn_s_parameter_def WHERE code=?", code, &pid) < 0 ? 0 : pid;
}

// AddVcenterSensor with the type's pid already read (0: not in the catalog).
int AddSensorOfType(CDBU* db, const std::string& code, int64_t pid, int64_t did, const std::string& objectId,
                    int32_t port, const std::string& vcenter) {
  if (!db || did <= 0 || pid <= 0) return 0;
  if (DeviceSensorAdd(db, 0, did, pid, 0, nullptr) < 0) return 0;
  const std::string portText = port < 1 || port == 443 ? std::string() : std::to_string(port);
  if (objectId.empty() && portText.empty() && vcenter.empty()) return 1;
  std::vector<OverrideRow> rows;
  const std::string select = "SELECT dpid, collection_config_override FROM nrvn_s_device_parameter WHERE did=" +
                             std::to_string(did) + " AND +pid=" + std::to_string(pid);  // by the device's index
  if (CDBU::SelectWithRetry(db, select.c_str(), static_cast<int32_t>(select.size()), ReadOverrideRow, &rows,
                            ResetOverrideRows) < 0)
    return 1;
  for (const OverrideRow& row : rows) {
    std::string stamped, withPort, withVcenter;
    if (!JsonSetField(row.text, "moid", objectId, &stamped) || !JsonSetField(stamped, "port", portText, &withPort) ||
        !JsonSetField(withPort, "vcenter", vcenter, &withVcenter)) {
      LogPrintf("[vmware] sensor %lld (%s): its per-device override is not JSON, so the vCenter object id was not "
                "stamped (it is left as it is)\n",
                static_cast<long long>(row.dpid), code.c_str());
      continue;
    }
    if (withVcenter == row.text) continue;
    CDBUBindList binds;
    binds.AddText(withVcenter.c_str(), static_cast<int32_t>(withVcenter.size()));
    binds.AddInt64(row.dpid);
    db->UpdatePrepared("UPDATE nrvn_s_device_parameter SET collection_config_override=? WHERE dpid=?", -1, &binds);
  }
  return 1;
}

}  // namespace

int AddVcenterSensor(CDBU* db, const std::string& code, int64_t did, const std::string& objectId, int32_t port,
                     const std::string& vcenter) {
  if (!db || did <= 0) return 0;
  return AddSensorOfType(db, code, SensorTypeOf(db, code), did, objectId, port, vcenter);
}

int ShareVcenterCredential(CDBU* db, const std::set<int64_t>& children, const UserCredential& from) {
  if (!db || children.empty()) return 0;
  // One read for all children; only a missing or differing copy is written.
  std::map<int64_t, UserCredential> stored;
  if (VmwareCredentialLoadMany(db, children, &stored) < 0) return -1;
  UserCredential copy;
  copy.user = from.user;
  copy.password = from.password;
  copy.tlsVerify = from.tlsVerify;
  int rc = 0;
  for (int64_t did : children) {
    auto it = stored.find(did);
    if (it != stored.end() && it->second.user == from.user && it->second.password == from.password &&
        it->second.tlsVerify == from.tlsVerify)
      continue;
    if (VmwareCredentialSave(db, did, copy) < 0) rc = -1;
  }
  return rc;
}

int EnumerateVcenterInventory(CDBU* db, VmwareCollectorContext* context, int64_t did, VcenterInventoryResult* r) {
  if (!db || !r) return -1;
  *r = VcenterInventoryResult();
  VmwareCollectorContext own;
  VmwareCollectorContext* ctx = context ? context : &own;

  DeviceRow device;
  const std::string deviceSql =
      "SELECT primary_address, monitored_by_probe_id FROM nrvn_s_device WHERE did=" + std::to_string(did);
  if (did <= 0 || CDBU::SelectWithRetry(db, deviceSql.c_str(), static_cast<int32_t>(deviceSql.size()),
                                        ReadDeviceRow, &device, ResetDeviceRow) < 0 ||
      !device.found || device.address.empty())
    return Refuse(r, "device_not_found", "the device is missing or has no address");

  UserCredential cred;
  if (VmwareCredentialLoadEffective(db, did, &cred) < 0 || !cred.found)
    return Refuse(r, "no_vmware_credential", "neither the device nor the defaults hold a vmware credential");

  const int64_t now = static_cast<int64_t>(time(nullptr));
  int64_t hypervisorType = 0, vmType = 0;
  if (CDBU::SelectFirstInt64(db, "SELECT dtid FROM nrvn_s_device_type WHERE dtname='hypervisor'", &hypervisorType) <
          0 ||
      CDBU::SelectFirstInt64(db, "SELECT dtid FROM nrvn_s_device_type WHERE dtname='vm'", &vmType) < 0) {
    LogPrintf("[db] vCenter enumeration of device %lld refused: the device types could not be read (nothing was "
              "changed)\n",
              static_cast<long long>(did));
    return Refuse(r, "read_failed", "the device types could not be read");
  }

  VmwareTarget target;
  target.host = device.address;
  target.port = 443;
  target.user = cred.user;
  target.password = cred.password;
  target.verify = ctx->verify && cred.tlsVerify;
  struct Wipe {
    VmwareTarget* t;
    ~Wipe() { WipeString(&t->password); }
  } wipe{&target};

  std::string body, reason;
  if (!VmwareGet(ctx, target, "/api/vcenter/host", &body, &reason, kVmwareListCap))
    return Refuse(r, "vcenter_unreachable_or_auth", reason);
  std::vector<VmwareObjectRow> hosts;
  if (!VmwareListRows(body, "host", nullptr, kMaxHosts, &hosts))
    return Refuse(r, "unexpected_host_response", "the host list is neither a JSON array nor a \"value\" list");

  // The children's sensors log in as the vCenter's: with the global default
  // they find it themselves, a credential of the vCenter's own is shared.
  const bool share = !cred.fromGlobal;
  // The two child sensor types, read once for the run.
  const int64_t hostSensor = SensorTypeOf(db, "vmw_host_conn"), vmSensor = SensorTypeOf(db, "vmw_vm_power");
  std::set<int64_t> children;
  for (const VmwareObjectRow& host : hosts) {
    const std::string name = host.name.empty() ? host.id : host.name;
    ++r->hosts;
    const int64_t hostDid = UpsertChildDevice(db, "vmwh:" + host.id, name, name, did, hypervisorType, device.probe,
                                              now, &r->devices_inserted, &r->devices_updated);
    if (hostDid <= 0) continue;
    children.insert(hostDid);
    r->sensors_added += AddSensorOfType(db, "vmw_host_conn", hostSensor, hostDid, host.id, 443, device.address);
    std::string vmBody, vmReason;
    std::vector<VmwareObjectRow> vms;
    if (!VmwareGet(ctx, target, "/api/vcenter/vm?hosts=" + VmwarePathEncode(host.id), &vmBody, &vmReason,
                   kVmwareListCap)) {
      LogPrintf("[vmware] vCenter inventory of device %lld: the VMs of host %s were skipped: %s\n",
                static_cast<long long>(did), host.id.c_str(), vmReason.c_str());
      continue;
    }
    if (!VmwareListRows(vmBody, "vm", nullptr, kMaxVmsPerHost, &vms)) {
      LogPrintf("[vmware] vCenter inventory of device %lld: the VMs of host %s were skipped: the answer is not a "
                "list\n",
                static_cast<long long>(did), host.id.c_str());
      continue;
    }
    for (const VmwareObjectRow& vm : vms) {
      ++r->vms;
      const int64_t vmDid = UpsertChildDevice(db, "vmwv:" + vm.id, vm.name.empty() ? vm.id : vm.name, std::string(),
                                              hostDid, vmType, device.probe, now, &r->devices_inserted,
                                              &r->devices_updated);
      if (vmDid <= 0) continue;
      children.insert(vmDid);
      r->sensors_added += AddSensorOfType(db, "vmw_vm_power", vmSensor, vmDid, vm.id, 443, device.address);
    }
  }
  if (share) ShareVcenterCredential(db, children, cred);
  for (const char* code : {"vmw_ds_free_pct", "vmw_vm_count", "vmw_vm_on"})
    r->sensors_added += AddVcenterSensor(db, code, did, std::string(), 443);
  return 0;
}

void LogVcenterInventoryOutcome(int64_t did, int rc, const VcenterInventoryResult& r) {
  if (rc == 0) {
    LogPrintf("[vmware] vCenter inventory of device %lld: %d hosts, %d VMs, %d devices added, %d updated, %d "
              "sensors\n",
              static_cast<long long>(did), r.hosts, r.vms, r.devices_inserted, r.devices_updated, r.sensors_added);
    return;
  }
  LogPrintf("[vmware] vCenter inventory of device %lld refused: %s (%s)\n", static_cast<long long>(did),
            r.error.empty() ? "unknown" : r.error.c_str(), r.reason.c_str());
}
