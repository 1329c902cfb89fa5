// The vCenter inventory: a vCenter device's hosts become its child devices
// (guid "vmwh:" + host id), each host's virtual machines children of the
// host (guid "vmwv:" + VM id), each with the sensor that watches it, and
// the vCenter gets its three overview sensors. Runs again update names and
// parents and add what is new; nothing is removed. The poll engine runs it
// on a detached thread (CLocalProbe::StartVcenterInventory). Not the
// collector (vmware_collector.h).
#pragma once

#include <cstdint>
#include <set>
#include <string>

class CDBU;
struct UserCredential;
struct VmwareCollectorContext;

struct VcenterInventoryResult {
  int32_t hosts = 0;
  int32_t vms = 0;
  int32_t devices_inserted = 0;
  int32_t devices_updated = 0;
  int32_t sensors_added = 0;
  std::string error;   // empty, or the refusal's code
  std::string reason;  // the refusal in one sentence (no secret)
};

// 0 when the run reached its end, -1 when refused (result->error says why
// and nothing was written). context may be null (a fresh one is used).
int EnumerateVcenterInventory(CDBU* db, VmwareCollectorContext* context, int64_t did, VcenterInventoryResult* result);
using VcenterWalkFn = int (*)(CDBU* db, VmwareCollectorContext* context, int64_t did, VcenterInventoryResult* result);

// The run's log line, "[vmware] vCenter inventory of device ...".
void LogVcenterInventoryOutcome(int64_t did, int rc, const VcenterInventoryResult& result);

// The child with the guid: inserted when missing, its name and parent set
// when they differ. Its did, 0 when it could not be read or written.
int64_t UpsertChildDevice(CDBU* db, const std::string& guid, const std::string& name, const std::string& address,
                          int64_t parentDid, int64_t deviceTypeId, int64_t probeId, int64_t firstSeen,
                          int32_t* inserted, int32_t* updated);
// Puts the catalog sensor code on the device and stamps its override with
// the object id ("moid"), a port other than 443 and, on a child, the
// vCenter's address ("vcenter") its collections go to. 1 when the sensor is
// on the device, 0 otherwise.
int AddVcenterSensor(CDBU* db, const std::string& code, int64_t did, const std::string& objectId, int32_t port,
                     const std::string& vcenter = std::string());
// Gives the children the vCenter's own vmware credential (their sensors log
// in as the vCenter's do); a stored copy that differs is replaced. 0 or -1.
int ShareVcenterCredential(CDBU* db, const std::set<int64_t>& children, const UserCredential& vcenterCredential);
// prefix[index].member, or [index].member without a prefix.
std::string JsonArrayItemPath(const std::string& prefix, int index, const char* member);
