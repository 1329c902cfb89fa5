// Device rows, evidence rows and map positions over the product database.
#include "inventory/devices/ingest_store.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "collect/settings/flat_json.h"
#include "inventory/catalog/device_types.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/devices/db_retry.h"
#include "inventory/devices/device_text_rules.h"
#include "inventory/devices/host_facts.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

struct first_int64_t {
  bool seen = false;
  int64_t value = 0;
};

int FirstInt64Row(void* user, void* row, const unsigned long*, int columns) {
  auto* r = static_cast<first_int64_t*>(user);
  if (!r->seen && columns > 0) {
    r->seen = true;
    r->value = CDBU::ColumnInt64(row, 0);
  }
  return 0;
}

void ResetFirstInt64(void* user) { *static_cast<first_int64_t*>(user) = first_int64_t(); }

int FirstTextRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* texts = static_cast<std::vector<std::string>*>(user);
  if (texts->empty() && columns > 0) texts->push_back(CDBU::ColumnText(row, lengths, 0));
  return 0;
}

void AddText(CDBUBindList* b, const std::string& text) { b->AddText(text.data(), static_cast<int32_t>(text.size())); }

void AddInt32(CDBUBindList* b, int32_t v) {
  CDBUBindValue* value = b->AddValue();
  value->kind = CDBUBindValue::kInt32;
  value->value = v;
}

// The first did of a bound lookup: did, 0 for no row, -1 on failure.
int64_t BoundFirstId(CDBU* db, const char* sql, CDBUBindList* binds) {
  first_int64_t r;
  const int rc = SelectBoundRetry(db, sql, -1, binds, FirstInt64Row, &r, ResetFirstInt64);
  if (rc < 0) return -1;
  return r.seen ? r.value : 0;
}

std::string LastErrorOrNone(CDBU* db) {
  const char* text = db->LastErrorText();
  return text && *text ? text : "(no message)";
}

int64_t RunDeviceInsert(CDBU* db, CDBUBindList* binds) {
  int64_t did = 0;
  if (db->InsertPrepared(kDeviceInsertSql, -1, binds, &did) < 1 || did <= 0) return 0;
  return did;
}

std::atomic<unsigned long> gGroupCounter{0};

}  // namespace

const char kDeviceInsertSql[] =
    "INSERT INTO nrvn_s_device (guid, display_name, primary_address, vendor, model, device_type_id, sys_object_id, "
    "status, is_monitored, is_custom, monitored_by_probe_id, first_discovered_at, last_seen_at, notes, "
    "parent_device_id, tree_sequence, node_kind, serial_number, firmware_version, os_name) VALUES (?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void DeviceInsertBinds(CDBUBindList* binds, const std::string& guid, const std::string& displayName,
                       const std::string& primaryAddress, const std::string& vendor, const std::string& model,
                       int64_t deviceTypeId, const std::string& sysObjectId, const std::string& status,
                       int32_t isCustom, int64_t monitoredByProbeId, int64_t firstDiscoveredAt, int64_t lastSeenAt,
                       const std::string& notes, int64_t parentDeviceId, int32_t treeSequence,
                       const std::string& nodeKind, const std::string& serialNumber,
                       const std::string& firmwareVersion, const std::string& osName) {
  binds->Clear();
  AddText(binds, guid);
  AddText(binds, displayName);
  AddText(binds, primaryAddress);
  AddText(binds, vendor);
  AddText(binds, model);
  binds->AddInt64(deviceTypeId);
  AddText(binds, sysObjectId);
  AddText(binds, status);
  AddInt32(binds, 0);  // never monitored when made
  AddInt32(binds, isCustom);
  binds->AddInt64(monitoredByProbeId);
  binds->AddInt64(firstDiscoveredAt);
  binds->AddInt64(lastSeenAt);
  AddText(binds, notes);
  binds->AddInt64(parentDeviceId);
  AddInt32(binds, treeSequence);
  AddText(binds, nodeKind);
  AddText(binds, serialNumber);
  AddText(binds, firmwareVersion);
  AddText(binds, osName);
}

std::string MaxChildSequenceSql(int64_t parentDid) {
  std::string sql = "SELECT COALESCE(MAX(tree_sequence),0) FROM nrvn_s_device WHERE COALESCE(parent_device_id,0) = " +
                    std::to_string(static_cast<long long>(parentDid));
  if (parentDid == 0) sql += std::string(" AND COALESCE(guid,'') <> '") + kRetiredGroupGuid + "'";
  return sql;
}

int64_t CIngestStoreCDBU::FindByPrimaryAddress(const std::string& address) {
  if (!db_) return 0;
  CDBUBindList binds;
  AddText(&binds, address);
  return BoundFirstId(db_, "SELECT did FROM nrvn_s_device WHERE primary_address = ?", &binds);
}

int32_t CIngestStoreCDBU::NextRootSequence() {
  if (!db_) return 0;
  first_int64_t r;
  const std::string sql = MaxChildSequenceSql(0);
  if (db_->Select(sql.data(), static_cast<int32_t>(sql.size()), FirstInt64Row, &r) < 0) return 0;
  return static_cast<int32_t>(r.value);
}

int64_t CIngestStoreCDBU::InsertDevice(const DeviceInsertValues& v, int32_t treeSequence) {
  if (!db_) return 0;
  CDBUBindList binds;
  DeviceInsertBinds(&binds, v.guid, v.display_name, ClipUtf16Units(v.primary_address, 64), ClipUtf16Units(v.vendor, 256),
                    ClipUtf16Units(v.model, 256), DeviceTypeIdByName(db_, v.type_code),
                    ClipUtf16Units(v.sys_object_id, 256), v.status, 0, v.monitored_by_probe_id,
                    v.first_discovered_at, v.last_seen_at, "", 0, treeSequence, "device",
                    ClipUtf16Units(v.serial_number, 128), ClipUtf16Units(v.firmware_version, 128),
                    ClipUtf16Units(v.os_name, 64));
  const int64_t did = RunDeviceInsert(db_, &binds);
  if (did == 0)
    LogPrintf("[probe] device INSERT failed (addr=%s guid=%s): err %d: %s\n", v.primary_address.c_str(),
              v.guid.c_str(), db_->LastErrorCode(), LastErrorOrNone(db_).c_str());
  return did;
}

int CIngestStoreCDBU::TouchSeenDevice(int64_t did, int64_t now, const ingest_host_t& host) {
  if (!db_) return 1;
  device_class_t cls;
  ApplyVendorModelHints(host.mac, host.sys_object_id, host.vendor, host.model, &cls);
  const std::string code = HostTypeCode(host, cls.type, cls);
  const int64_t typeId = DeviceTypeIdByName(db_, code);
  const std::string model = HostModelText(host, cls);
  const host_os_facts_t os = HostOsFacts(host);
  static const char kSql[] =
      "UPDATE nrvn_s_device SET last_seen_at=?, "
      "vendor=CASE WHEN vendor IS NULL OR vendor='' THEN ? ELSE vendor END, "
      "model =CASE WHEN model  IS NULL OR model =''  THEN ? ELSE model  END, "
      "sys_object_id=CASE WHEN sys_object_id IS NULL OR sys_object_id='' THEN ? ELSE sys_object_id END, "
      "serial_number=CASE WHEN serial_number IS NULL OR serial_number='' THEN ? ELSE serial_number END, "
      "firmware_version=CASE WHEN firmware_version IS NULL OR firmware_version='' THEN ? ELSE firmware_version END, "
      "os_name=CASE WHEN os_name IS NULL OR os_name='' THEN ? ELSE os_name END, "
      "device_type_id=CASE WHEN (device_type_id IS NULL OR device_type_id=0) AND ?>0 THEN ? ELSE device_type_id END "
      "WHERE did=?";
  CDBUBindList binds;
  binds.AddInt64(now);
  AddText(&binds, ClipUtf16Units(cls.vendor, 256));
  AddText(&binds, ClipUtf16Units(model, 256));
  AddText(&binds, ClipUtf16Units(host.sys_object_id, 256));
  AddText(&binds, ClipUtf16Units(os.serial_number, 128));
  AddText(&binds, ClipUtf16Units(os.firmware_version, 128));
  AddText(&binds, ClipUtf16Units(os.os_name, 64));
  binds.AddInt64(typeId);
  binds.AddInt64(typeId);
  binds.AddInt64(did);
  return db_->UpdatePrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &binds) < 0 ? 1 : 0;
}

int CIngestStoreCDBU::UpsertEndpoint(int64_t probeId, const ingest_host_t& host, const std::string& evidence,
                                     int64_t did, int64_t now) {
  if (!db_) return 1;
  CDBUBindList key;
  key.AddInt64(probeId);
  AddText(&key, host.address);
  const int64_t epid =
      BoundFirstId(db_, "SELECT epid FROM nrvn_s_discovered_endpoint WHERE pbid = ? AND ip_address = ?", &key);
  if (epid < 0) return 1;
  CDBUBindList binds;
  if (epid == 0) {
    static const char kInsert[] =
        "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
        "discovered_at) VALUES (?, ?, ?, ?, ?)";
    binds.AddInt64(probeId);
    AddText(&binds, host.address);
    AddText(&binds, evidence);
    binds.AddInt64(did);
    binds.AddInt64(now);
    return db_->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &binds, nullptr) < 1 ? 1 : 0;
  }
  static const char kUpdate[] =
      "UPDATE nrvn_s_discovered_endpoint SET raw_identifiers=?, resolved_device_id=?, discovered_at=? WHERE epid=?";
  AddText(&binds, evidence);
  binds.AddInt64(did);
  binds.AddInt64(now);
  binds.AddInt64(epid);
  return UpdatePreparedRetry(db_, kUpdate, static_cast<int32_t>(sizeof kUpdate - 1), &binds) < 0 ? 1 : 0;
}

int CIngestStoreCDBU::ReadDevice(int64_t did, DeviceBrief* out) {
  if (!db_ || did <= 0) return -1;
  struct read_t {
    bool seen = false;
    DeviceBrief brief;
  } r;
  const std::string sql =
      "SELECT COALESCE(display_name,''), COALESCE(guid,''), COALESCE(primary_address,''), COALESCE(is_custom,0) "
      "FROM nrvn_s_device WHERE did=" +
      std::to_string(static_cast<long long>(did));
  const auto row = [](void* user, void* row, const unsigned long* lengths, int columns) -> int {
    auto* r = static_cast<read_t*>(user);
    if (r->seen || columns < 4) return 0;
    r->seen = true;
    r->brief.display_name = CDBU::ColumnText(row, lengths, 0);
    r->brief.guid = CDBU::ColumnText(row, lengths, 1);
    r->brief.primary_address = CDBU::ColumnText(row, lengths, 2);
    r->brief.is_custom = static_cast<int32_t>(CDBU::ColumnInt64(row, 3));
    return 0;
  };
  if (db_->Select(sql.data(), static_cast<int32_t>(sql.size()), row, &r) < 0) return -1;
  if (!r.seen || r.brief.guid.empty()) return -1;
  if (out) *out = r.brief;
  return 0;
}

std::string CIngestStoreCDBU::LatestDiscoveredName(int64_t did) {
  if (!db_ || did <= 0) return std::string();
  const std::string sql = "SELECT " + CDBU::TopClause(db_, 1) +
                          "COALESCE(raw_identifiers,'') FROM nrvn_s_discovered_endpoint WHERE resolved_device_id=" +
                          std::to_string(static_cast<long long>(did)) +
                          " AND COALESCE(raw_identifiers,'') LIKE '%\"sys!_name\":\"%' ESCAPE '!' ORDER BY "
                          "discovered_at DESC" +
                          CDBU::LimitClause(db_, 1);
  std::vector<std::string> texts;
  if (db_->Select(sql.data(), static_cast<int32_t>(sql.size()), FirstTextRow, &texts) < 0 || texts.empty() ||
      texts[0].empty())
    return std::string();
  return CollapseWhitespace(JsonFieldGet(texts[0], "sys_name", ""));
}

int CIngestStoreCDBU::RenameDevice(int64_t did, const std::string& name) {
  if (!db_ || did <= 0) return -1;
  if (name.empty() || Utf16Length(name) > kDeviceNameMaxUnits) return -1;
  static const char kSql[] =
      "UPDATE nrvn_s_device SET display_name=? WHERE did=? AND COALESCE(node_kind,'device')<>'group'";
  CDBUBindList binds;
  AddText(&binds, name);
  binds.AddInt64(did);
  const int rc = db_->UpdatePrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &binds);
  if (rc < 0) return 1;
  return rc == 0 ? -1 : 0;
}

int64_t CIngestStoreCDBU::InsertGroup(const std::string& name, int64_t parentDid, int32_t treeSequence) {
  if (!db_) return 0;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  char guid[64];
  snprintf(guid, sizeof guid, "group-%lld-%lu", static_cast<long long>(now), ++gGroupCounter);
  CDBUBindList binds;
  DeviceInsertBinds(&binds, guid, name, "", "", "", 0, "", "discovered", 1, 0, now, now, "", parentDid, treeSequence,
                    "group", "", "", "");
  return RunDeviceInsert(db_, &binds);
}

int64_t CIngestStoreCDBU::InsertCustomDevice(const std::string& guid, const std::string& displayName,
                                             const std::string& address, const std::string& nodeKind,
                                             int32_t treeSequence) {
  if (!db_) return 0;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  CDBUBindList binds;
  DeviceInsertBinds(&binds, guid, displayName, address, "", "", 0, "", "discovered", 1, 0, now, now, "", 0,
                    treeSequence, nodeKind.empty() ? "device" : nodeKind, "", "", "");
  const int64_t did = RunDeviceInsert(db_, &binds);
  if (did == 0) {
    printf("[web] custom device INSERT failed (addr=%s guid=%s): err %d: %s\n", address.c_str(), guid.c_str(),
           db_->LastErrorCode(), LastErrorOrNone(db_).c_str());
    fflush(stdout);
  }
  return did;
}

void MapPositionTableSql(int32_t dialect, std::string* create, std::string* exists) {
  if (dialect == CDBU::kMysql) {
    *exists =
        "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
        "'nrvn_s_device_map_position'";
    *create =
        "CREATE TABLE nrvn_s_device_map_position ( did BIGINT PRIMARY KEY, pos_x INT NOT NULL, pos_y INT NOT NULL ) "
        "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
  } else if (dialect == CDBU::kMssql) {
    *exists = "SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device_map_position'";
    *create = "CREATE TABLE nrvn_s_device_map_position ( did BIGINT PRIMARY KEY, pos_x INT NOT NULL, pos_y INT NOT NULL )";
  } else {
    *exists = "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'nrvn_s_device_map_position'";
    *create =
        "CREATE TABLE nrvn_s_device_map_position ( did INTEGER PRIMARY KEY, pos_x INTEGER NOT NULL, pos_y INTEGER NOT "
        "NULL )";
  }
}

int CIngestStoreCDBU::EnsureMapPositionTable() {
  if (!db_) return 1;
  std::string create, exists;
  MapPositionTableSql(db_->Dialect(), &create, &exists);
  return db_->CreateTable(create.data(), static_cast<int32_t>(create.size()), exists.data(),
                          static_cast<int32_t>(exists.size())) == 1
             ? 1
             : 0;
}

int CIngestStoreCDBU::SaveMapPosition(int64_t did, int32_t x, int32_t y) {
  if (!db_ || did <= 0) return 1;
  first_int64_t r;
  const std::string sql =
      "SELECT did FROM nrvn_s_device_map_position WHERE did=" + std::to_string(static_cast<long long>(did));
  if (CDBU::SelectWithRetry(db_, sql.data(), static_cast<int32_t>(sql.size()), FirstInt64Row, &r, ResetFirstInt64) < 0)
    return 1;
  CDBUBindList binds;
  if (r.seen) {
    static const char kUpdate[] = "UPDATE nrvn_s_device_map_position SET pos_x=?, pos_y=? WHERE did=?";
    binds.AddInt64(x);
    binds.AddInt64(y);
    binds.AddInt64(did);
    return UpdatePreparedRetry(db_, kUpdate, static_cast<int32_t>(sizeof kUpdate - 1), &binds) < 0 ? 1 : 0;
  }
  static const char kInsert[] = "INSERT INTO nrvn_s_device_map_position (did, pos_x, pos_y) VALUES (?, ?, ?)";
  binds.AddInt64(did);
  binds.AddInt64(x);
  binds.AddInt64(y);
  return db_->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &binds, nullptr) < 1 ? 1 : 0;
}
