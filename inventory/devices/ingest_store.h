// The writer through which discovered hosts, hand-made devices and groups
// become nrvn_s_device rows, and discovery evidence lands in
// nrvn_s_discovered_endpoint; also the map-position table. The store keeps
// nothing but the database pointer: make one around a use and drop it.
// Not here: the ingest of a whole discovery run (discovered_ingest.cpp holds
// IngestDiscoveredHosts), the tree, groups' rules, names' validation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;
class CDBUBindList;

// One discovered host; address is the merge key.
struct ingest_host_t {
  std::string address;
  std::string mac;
  std::string sys_name;
  std::string sys_object_id;
  std::string vendor;
  std::string model;
  std::vector<std::string> methods;
  int32_t confidence = 0;
  int32_t sys_services = 0;
  int32_t capabilities = 0;
  std::string description;
  std::string serial_number;
  std::string firmware_version;
};

struct DeviceBrief {
  std::string display_name;
  std::string guid;
  std::string primary_address;
  int32_t is_custom = 0;
};

// One new row from discovery.
struct DeviceInsertValues {
  std::string guid, display_name, primary_address, vendor, model, sys_object_id, status, type_code, serial_number,
      firmware_version, os_name;
  int64_t monitored_by_probe_id = 0;
  int64_t first_discovered_at = 0;
  int64_t last_seen_at = 0;
};

// What one ingest run did.
struct IngestCounters {
  int32_t created = 0;               // new devices inserted
  int32_t touched = 0;               // existing devices refreshed
  int32_t endpoints = 0;             // evidence rows written
  int32_t names_replaced = 0;        // display names replaced by the discovered name
  int32_t replacements_refused = 0;  // a replacement was due but the rename did not take
  int32_t insert_failed = 0;         // new devices whose INSERT failed
  int32_t touch_failed = 0;          // refreshes whose UPDATE failed
  int32_t endpoint_failed = 0;       // evidence writes that failed
  int32_t address_refused = 0;       // hosts dropped: address not an IP literal
};

class IIngestStore {
 public:
  virtual ~IIngestStore() = default;
  // did; 0 none; -1 the lookup failed.
  virtual int64_t FindByPrimaryAddress(const std::string& address) = 0;
  // The largest tree_sequence among top-level rows (the Retired group left out); 0 when none.
  virtual int32_t NextRootSequence() = 0;
  // The new did; 0 failed.
  virtual int64_t InsertDevice(const DeviceInsertValues& values, int32_t treeSequence) = 0;
  // 0 done, 1 failed.
  virtual int TouchSeenDevice(int64_t did, int64_t now, const ingest_host_t& host) = 0;
  virtual int UpsertEndpoint(int64_t probeId, const ingest_host_t& host, const std::string& evidence, int64_t did,
                             int64_t now) = 0;
  // 0 found, -1 not (or the read failed).
  virtual int ReadDevice(int64_t did, DeviceBrief* out) { return -1; }
  virtual std::string LatestDiscoveredName(int64_t did) { return std::string(); }
  // 0 changed; -1 refused or no row changed; 1 the statement failed.
  virtual int RenameDevice(int64_t did, const std::string& name) { return -1; }
};

class CIngestStoreCDBU : public IIngestStore {
 public:
  explicit CIngestStoreCDBU(CDBU* db) : db_(db) {}

  int64_t FindByPrimaryAddress(const std::string& address) override;
  int32_t NextRootSequence() override;
  int64_t InsertDevice(const DeviceInsertValues& values, int32_t treeSequence) override;
  int TouchSeenDevice(int64_t did, int64_t now, const ingest_host_t& host) override;
  int UpsertEndpoint(int64_t probeId, const ingest_host_t& host, const std::string& evidence, int64_t did,
                     int64_t now) override;
  int ReadDevice(int64_t did, DeviceBrief* out) override;
  std::string LatestDiscoveredName(int64_t did) override;
  int RenameDevice(int64_t did, const std::string& name) override;

  // Merges one discovery run into the inventory; always 0. Takes the
  // database's sequence lock for the whole batch (callers may hold it).
  int IngestDiscoveredHosts(int64_t probeId, int64_t now, const std::vector<ingest_host_t>& hosts,
                            IngestCounters* counters);
  // The new did; 0 failed.
  int64_t InsertGroup(const std::string& name, int64_t parentDid, int32_t treeSequence);
  int64_t InsertCustomDevice(const std::string& guid, const std::string& displayName, const std::string& address,
                             const std::string& nodeKind, int32_t treeSequence);
  // 0 present or created, 1 failed (the database's last error says why).
  int EnsureMapPositionTable();
  // 0 saved, 1 failed.
  int SaveMapPosition(int64_t did, int32_t x, int32_t y);

 private:
  CDBU* db_;
};

// The shared device INSERT and its 20 values in column order.
extern const char kDeviceInsertSql[];
void DeviceInsertBinds(CDBUBindList* binds, const std::string& guid, const std::string& displayName,
                       const std::string& primaryAddress, const std::string& vendor, const std::string& model,
                       int64_t deviceTypeId, const std::string& sysObjectId, const std::string& status,
                       int32_t isCustom, int64_t monitoredByProbeId, int64_t firstDiscoveredAt, int64_t lastSeenAt,
                       const std::string& notes, int64_t parentDeviceId, int32_t treeSequence,
                       const std::string& nodeKind, const std::string& serialNumber,
                       const std::string& firmwareVersion, const std::string& osName);

// The CREATE and existence query of the map-position table in a dialect.
void MapPositionTableSql(int32_t dialect, std::string* create, std::string* exists);

// "SELECT COALESCE(MAX(tree_sequence),0) ..." of the children of a parent;
// at the top level the Retired group, which stays last, is left out.
std::string MaxChildSequenceSql(int64_t parentDid);
