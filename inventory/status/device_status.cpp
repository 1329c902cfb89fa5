// The device status roll-up: one grouped query for a single device; for
// every device two flat reads summed here (the grouped query over every
// sensor cost half a second at 200,000 sensors), one dependency read, and the
// bounded walk upstream.
#include "inventory/status/device_status.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "inventory/devices/builtin_devices.h"
#include "inventory/status/availability_counts.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr int kUpstreamSteps = 32;
// The grouped query's stand-in for "no positive interval".
constexpr int64_t kNoInterval = 2147483647;

int ReadStatusRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 13) return 0;
  DeviceStatusRow r;
  r.did = CDBU::ColumnInt64(row, 0);
  r.display_name = CDBU::ColumnText(row, lengths, 1);
  r.primary_address = CDBU::ColumnText(row, lengths, 2);
  const std::string stored = CDBU::ColumnText(row, lengths, 3);
  const int64_t sev = CDBU::ColumnInt64(row, 4);
  const int64_t count = CDBU::ColumnInt64(row, 5);
  r.nparams = static_cast<int32_t>(count);
  r.status = DeviceStateWord(static_cast<int32_t>(sev), r.nparams, stored, CDBU::ColumnInt64(row, 6),
                             CDBU::ColumnInt64(row, 7), CDBU::ColumnInt64(row, 8), CDBU::ColumnInt64(row, 9),
                             CDBU::ColumnInt64(row, 10));
  const int64_t observed = CDBU::ColumnInt64(row, 11);
  const int64_t minIv = CDBU::ColumnInt64(row, 12);
  r.observed_at = observed > 0 ? observed : 0;
  r.min_iv = minIv > 0 ? static_cast<int32_t>(minIv) : 0;
  static_cast<std::vector<DeviceStatusRow>*>(user)->push_back(std::move(r));
  return 0;
}

int ReadParent(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 2)
    (*static_cast<std::map<int64_t, int64_t>*>(user))[CDBU::ColumnInt64(row, 0)] = CDBU::ColumnInt64(row, 1);
  return 0;
}

struct AvailCounts {
  bool found = false;
  int64_t v[6] = {};
};

int ReadAvailCounts(void* user, void* row, const unsigned long*, int columns) {
  auto* c = static_cast<AvailCounts*>(user);
  if (c->found || columns < 6) return 0;
  c->found = true;
  for (int i = 0; i < 6; ++i) c->v[i] = CDBU::ColumnInt64(row, i);
  return 0;
}

// The roll-up of every device in two reads the database answers without
// grouping or joining per sensor: the devices, and one row per counted
// sensor with its status, role and method already ranked by the database (so
// every comparison keeps the dialect's own collation, as the grouped query's
// would), summed here.
struct RollupDevice {
  DeviceStatusRow row;
  std::string stored;
  bool monitored = false;
  int32_t sev = 0;
  int64_t count = 0;
  int64_t failing = 0, answering = 0, suppressed = 0, reach = 0, reachFailing = 0;
  int64_t observed = 0;
  int64_t minIv = kNoInterval;
};

struct RollupRead {
  std::vector<RollupDevice> devices;
  std::unordered_map<int64_t, size_t> index;
  // The device of the previous sensor row: a device's sensors mostly come
  // one after the other, so most rows skip the map.
  int64_t lastDid = 0;
  RollupDevice* last = nullptr;
};

int ReadRollupDevice(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  auto* read = static_cast<RollupRead*>(user);
  RollupDevice d;
  d.row.did = CDBU::ColumnInt64(row, 0);
  d.row.display_name = CDBU::ColumnText(row, lengths, 1);
  d.row.primary_address = CDBU::ColumnText(row, lengths, 2);
  d.stored = CDBU::ColumnText(row, lengths, 3);
  d.monitored = CDBU::ColumnInt64(row, 4) == 1;
  read->index.emplace(d.row.did, read->devices.size());
  read->devices.push_back(std::move(d));
  return 0;
}

int LoadRollupDevices(CDBU* db, const std::string& condition, RollupRead* read) {
  const std::string sql =
      "SELECT d.did, d.display_name, d.primary_address, d.status, CASE WHEN COALESCE(d.is_monitored,0) = 1 THEN 1 "
      "ELSE 0 END FROM nrvn_s_device d WHERE " +
      condition + " ORDER BY d.did";
  return db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadRollupDevice, read);
}

// One counted sensor as one number: 32 when its definition's method is one
// of the excluded ones, plus its status ranked (the worst-severity ranks 1-4,
// 5 for "suppressed", 0 any other) times 4, plus its role (1 "reach", 2
// "reach_value", 0 any other); polled NULL reads 0.
int CountSensor(RollupRead* read, int64_t did, int64_t code, int64_t polled, int64_t interval) {
  if (!read->last || did != read->lastDid) {
    const auto at = read->index.find(did);
    read->lastDid = did;
    read->last = at == read->index.end() ? nullptr : &read->devices[at->second];
    if (!read->last) return 0;
  }
  RollupDevice& d = *read->last;
  if (!d.monitored) return 0;
  const bool excluded = code >= 32;
  const int64_t rank = code % 32 / 4, role = code % 4;
  const int32_t sev = rank >= 1 && rank <= 4 ? static_cast<int32_t>(rank) : 0;
  if (sev > d.sev) d.sev = sev;
  ++d.count;
  if ((rank == 4 || rank == 3) && !excluded) ++d.failing;
  if ((rank == 2 || rank == 1) && !excluded) ++d.answering;
  if (rank == 5) ++d.suppressed;
  if (role == 1 || role == 2) ++d.reach;
  if ((role == 1 && rank == 4) || (role == 2 && (rank == 4 || rank == 3))) ++d.reachFailing;
  if (polled > d.observed) d.observed = polled;
  const int64_t iv = interval > 0 ? interval : kNoInterval;
  if (iv < d.minIv) d.minIv = iv;
  return 0;
}

// Columns: did, the code above, last_polled_at, poll_interval.
int ReadCountedSensor(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 4) return 0;
  return CountSensor(static_cast<RollupRead*>(user), CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1),
                     CDBU::ColumnInt64(row, 2), CDBU::ColumnInt64(row, 3));
}

// The counted sensors are the enabled availability sources; the condition
// is the availability-source one written without COALESCE (the same rows, at
// half the cost on SQLite).
const char kCountedSensorCondition[] =
    "p.enabled = 1 AND (p.primary_dpid IS NULL OR p.primary_dpid = 0 OR p.avail_role IN ('reach','reach_value'))";

// A definition has at most one method, so "its method's code is excluded"
// is the grouped query's joined code test.
std::string ExcludedDefinitionsSql() {
  return "SELECT nvavd_.pid FROM nrvn_s_parameter_def nvavd_ JOIN nrvn_s_collection_method nvavm_ ON nvavm_.mid = "
         "nvavd_.mid WHERE nvavm_.code IN " +
         AvailExcludedMethodsSql();
}

int LoadCountedSensorsRanked(CDBU* db, RollupRead* read) {
  const std::string sql =
      "SELECT p.did, CASE WHEN p.pid IN (" + ExcludedDefinitionsSql() +
      ") THEN 32 ELSE 0 END + CASE p.last_status WHEN 'ok' THEN 4 WHEN 'warning' THEN 8 WHEN 'critical' THEN 12 "
      "WHEN 'error' THEN 16 WHEN 'suppressed' THEN 20 ELSE 0 END + CASE p.avail_role WHEN 'reach' THEN 1 WHEN "
      "'reach_value' THEN 2 ELSE 0 END, p.last_polled_at, p.poll_interval FROM nrvn_s_device_parameter p WHERE " +
      std::string(kCountedSensorCondition);
  return db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadCountedSensor, read);
}

// SQLite compares these texts byte for byte (the columns name no collation
// of their own), so there the sensors' status and role are read as stored
// and ranked here as the query's CASE would, and the excluded definitions
// are read once: the ranking in the query was most of the scan's cost.
struct SqliteSensorRead {
  RollupRead* read;
  std::vector<int64_t> excluded;  // sorted
};

int ReadExcludedDefinition(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 1) static_cast<std::vector<int64_t>*>(user)->push_back(CDBU::ColumnInt64(row, 0));
  return 0;
}

int64_t StatusRank(const std::string& status) {
  switch (status.size()) {
    case 2:
      return status == "ok" ? 1 : 0;
    case 5:
      return status == "error" ? 4 : 0;
    case 7:
      return status == "warning" ? 2 : 0;
    case 8:
      return status == "critical" ? 3 : 0;
    case 10:
      return status == "suppressed" ? 5 : 0;
    default:
      return 0;
  }
}

int64_t RoleRank(const std::string& role) {
  if (role == "reach") return 1;
  if (role == "reach_value") return 2;
  return 0;
}

// Columns: did, pid, last_status, avail_role, last_polled_at, poll_interval.
int ReadSqliteSensor(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 6) return 0;
  auto* read = static_cast<SqliteSensorRead*>(user);
  const int64_t pid = CDBU::ColumnInt64(row, 1);
  const bool excluded = std::binary_search(read->excluded.begin(), read->excluded.end(), pid);
  const int64_t code = (excluded ? 32 : 0) + StatusRank(CDBU::ColumnText(row, lengths, 2)) * 4 +
                       RoleRank(CDBU::ColumnText(row, lengths, 3));
  return CountSensor(read->read, CDBU::ColumnInt64(row, 0), code, CDBU::ColumnInt64(row, 4),
                     CDBU::ColumnInt64(row, 5));
}

int LoadCountedSensorsSqlite(CDBU* db, RollupRead* read) {
  SqliteSensorRead sensors{read, {}};
  const std::string excluded = ExcludedDefinitionsSql();
  if (db->Select(excluded.c_str(), static_cast<int32_t>(excluded.size()), ReadExcludedDefinition,
                 &sensors.excluded) < 0)
    return -1;
  std::sort(sensors.excluded.begin(), sensors.excluded.end());
  const std::string sql =
      "SELECT p.did, p.pid, p.last_status, p.avail_role, p.last_polled_at, p.poll_interval FROM "
      "nrvn_s_device_parameter p WHERE " +
      std::string(kCountedSensorCondition);
  return db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadSqliteSensor, &sensors);
}

int LoadCountedSensors(CDBU* db, RollupRead* read) {
  return db->Dialect() == CDBU::kSqlite ? LoadCountedSensorsSqlite(db, read) : LoadCountedSensorsRanked(db, read);
}

DeviceStatusRow FinishRollupRow(RollupDevice* d) {
  DeviceStatusRow r = std::move(d->row);
  r.nparams = static_cast<int32_t>(d->count);
  r.status = DeviceStateWord(d->sev, r.nparams, d->stored, d->failing, d->answering, d->suppressed, d->reach,
                             d->reachFailing);
  r.observed_at = d->observed > 0 ? d->observed : 0;
  const int64_t minIv = d->minIv == kNoInterval ? 0 : d->minIv;
  r.min_iv = minIv > 0 ? static_cast<int32_t>(minIv) : 0;
  return r;
}

// Marks the rows behind a down device within 32 steps upstream.
void MarkUnreachable(std::vector<DeviceStatusRow>* rows, const std::map<int64_t, int64_t>& parents) {
  std::map<int64_t, size_t> index;
  for (size_t i = 0; i < rows->size(); ++i) index[(*rows)[i].did] = i;
  for (DeviceStatusRow& r : *rows) {
    if (r.status == "down") continue;
    auto p = parents.find(r.did);
    if (p == parents.end()) continue;
    int64_t parent = p->second;
    for (int step = 0; step < kUpstreamSteps; ++step) {
      if (parent <= 0) break;
      auto at = index.find(parent);
      if (at == index.end()) break;
      const DeviceStatusRow& up = (*rows)[at->second];
      if (up.status == "down") {
        r.status = "unreachable";
        break;
      }
      auto next = parents.find(parent);
      if (next == parents.end()) break;
      parent = next->second;
    }
  }
}

}  // namespace

std::string DeviceStateWord(int32_t worstSeverity, int32_t sensorCount, const std::string& storedStatus,
                            int64_t failing, int64_t answering, int64_t suppressed, int64_t reach,
                            int64_t reachFailing) {
  if (AvailabilityIsDown(failing, answering, suppressed, reach, reachFailing)) return "down";
  if (worstSeverity >= 3) return "degraded";
  if (worstSeverity == 2) return "warning";
  if (sensorCount < 1) return storedStatus.empty() ? "discovered" : storedStatus;
  return "monitored";
}

std::string DeviceStatusSql(const std::string& condition) {
  return "SELECT d.did, d.display_name, d.primary_address, d.status, COALESCE(MAX(CASE p.last_status   WHEN "
         "'error' THEN 4 WHEN 'critical' THEN 3 WHEN 'warning' THEN 2 WHEN 'ok' THEN 1 ELSE 0 END), 0) AS sev, "
         "COALESCE(SUM(CASE WHEN p.dpid IS NULL THEN 0 ELSE 1 END), 0) AS nparams, " +
         AvailSqlColumns("p") +
         ", MAX(COALESCE(p.last_polled_at, 0)) AS observed_at, COALESCE(NULLIF(MIN(CASE WHEN p.poll_interval > 0 "
         "THEN p.poll_interval ELSE 2147483647 END), 2147483647), 0) AS min_iv FROM nrvn_s_device d LEFT JOIN "
         "nrvn_s_device_parameter p ON p.did = d.did AND p.enabled = 1 AND COALESCE(d.is_monitored,0) = 1 AND " +
         AvailabilitySourceSql("p") + " " + AvailSqlJoins("p") + "WHERE " + condition +
         " GROUP BY d.did, d.display_name, d.primary_address, d.status ORDER BY d.did";
}

int LoadDeviceStatus(CDBU* db, DeviceStatusRow* out, int64_t did) {
  if (!db || !out || did <= 0) return -1;
  const std::string sql = DeviceStatusSql("d.did = " + std::to_string(did));
  std::vector<DeviceStatusRow> rows;
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadStatusRow, &rows) < 0) return -1;
  if (rows.empty()) return 0;
  *out = std::move(rows[0]);
  return 1;
}

namespace {

// Reads the roll-up of every device into rows (appending).
int ReadDeviceStatuses(CDBU* db, std::vector<DeviceStatusRow>* rows, bool includeBuiltin) {
  std::string condition = "COALESCE(d.node_kind,'device') != 'group'";
  if (!includeBuiltin) condition += " AND " + BuiltinDeviceFilterSql("d");
  RollupRead read;
  int rc = LoadRollupDevices(db, condition, &read);
  if (rc >= 0) rc = LoadCountedSensors(db, &read);
  if (rc < 0) return -1;
  std::vector<DeviceStatusRow> loaded;
  loaded.reserve(read.devices.size());
  for (RollupDevice& d : read.devices) loaded.push_back(FinishRollupRow(&d));
  std::map<int64_t, int64_t> parents;
  static const char kParents[] = "SELECT did, parent_did FROM nrvn_s_dependency";
  if (db->Select(kParents, static_cast<int32_t>(sizeof kParents - 1), ReadParent, &parents) > 0)
    MarkUnreachable(&loaded, parents);
  for (DeviceStatusRow& r : loaded) rows->push_back(std::move(r));
  return 0;
}

// The newest successful read per handle and built-in flag, numbered in the
// order reads began (over every handle), so a caller can tell whether a read
// began after it called.
struct SharedStatusRead {
  const CDBU* db = nullptr;
  bool includeBuiltin = false;
  uint64_t seq = 0;
  std::shared_ptr<const std::vector<DeviceStatusRow>> rows;
};

struct SharedStatusReads {
  std::mutex mu;  // taken alone, never while waiting for a connection
  uint64_t begun = 0;
  std::vector<SharedStatusRead> newest;  // at most kSharedHandles
  DeviceStatusReadCounts counts;
};

constexpr size_t kSharedHandles = 8;

SharedStatusReads& Shared() {
  static SharedStatusReads* shared = new SharedStatusReads();
  return *shared;
}

}  // namespace

int LoadDeviceStatuses(CDBU* db, std::vector<DeviceStatusRow>* rows, bool includeBuiltin) {
  if (!db || !rows) return -1;
  SharedStatusReads& shared = Shared();
  // Inside a transaction the caller must see its own writes, and nobody else
  // may see them: read alone.
  if (CDBU::TransactionHeldOnThisThread(db)) {
    {
      std::lock_guard<std::mutex> lock(shared.mu);
      ++shared.counts.calls;
      ++shared.counts.reads;
    }
    return ReadDeviceStatuses(db, rows, includeBuiltin);
  }
  uint64_t arrival = 0;
  {
    std::lock_guard<std::mutex> lock(shared.mu);
    ++shared.counts.calls;
    arrival = shared.begun;
  }
  // Reads of one handle follow one another under its connection lock; a
  // caller that waited there takes the newest read when that read began
  // after the call, and otherwise reads itself.
  db->LockConnection();
  std::shared_ptr<const std::vector<DeviceStatusRow>> reuse;
  uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(shared.mu);
    for (const SharedStatusRead& r : shared.newest)
      if (r.db == db && r.includeBuiltin == includeBuiltin && r.seq > arrival) reuse = r.rows;
    if (!reuse) {
      seq = ++shared.begun;
      ++shared.counts.reads;
    }
  }
  if (reuse) {
    db->UnlockConnection();
    rows->insert(rows->end(), reuse->begin(), reuse->end());
    return 0;
  }
  auto fresh = std::make_shared<std::vector<DeviceStatusRow>>();
  const int rc = ReadDeviceStatuses(db, fresh.get(), includeBuiltin);
  if (rc == 0) {
    std::lock_guard<std::mutex> lock(shared.mu);
    auto at = shared.newest.begin();
    while (at != shared.newest.end() && !(at->db == db && at->includeBuiltin == includeBuiltin)) ++at;
    if (at != shared.newest.end()) shared.newest.erase(at);
    if (shared.newest.size() >= kSharedHandles) shared.newest.erase(shared.newest.begin());
    shared.newest.push_back(SharedStatusRead{db, includeBuiltin, seq, fresh});
  }
  db->UnlockConnection();
  rows->insert(rows->end(), fresh->begin(), fresh->end());
  return rc;
}

DeviceStatusReadCounts DeviceStatusSharedReadCounts() {
  SharedStatusReads& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mu);
  return shared.counts;
}

int DeviceAvailabilityDown(CDBU* db, int64_t did) {
  if (!db || did <= 0) return -1;
  const std::string sql = "SELECT COUNT(*), " + AvailSqlColumns("dp") + " FROM nrvn_s_device_parameter dp" +
                          AvailSqlJoins("dp") + " WHERE dp.did = " + std::to_string(did) +
                          " AND dp.enabled = 1 AND " + AvailabilitySourceSql("dp");
  AvailCounts c;
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadAvailCounts, &c) < 0 || !c.found ||
      c.v[0] <= 0)
    return -1;
  return AvailabilityIsDown(c.v[1], c.v[2], c.v[3], c.v[4], c.v[5]) ? 1 : 0;
}

bool DeviceStatusIsStale(const DeviceStatusRow& row, int32_t defaultIntervalS, int64_t now) {
  if (row.observed_at <= 0) return false;
  const int64_t interval = row.min_iv > 0 ? row.min_iv : defaultIntervalS > 0 ? defaultIntervalS : 30;
  return now - row.observed_at > 3 * interval;
}

std::string FormatHourMinute(int64_t time) {
  if (time <= 0) return std::string();
  const time_t t = static_cast<time_t>(time);
  struct tm local;
  if (!localtime_r(&t, &local)) return std::string();
  char text[16];
  if (strftime(text, sizeof text, "%H:%M", &local) == 0) return std::string();
  return text;
}
