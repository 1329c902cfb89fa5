// The roll-ups in memory: their load (the devices, one flat row per counted
// sensor, the dependency parents), the sums per device, the write-back's
// changes, the finished rows with the upstream walk, and the keeping of one
// roll-up per database and built-in choice.
#include "inventory/status/device_rollup.h"

#include <algorithm>
#include <ctime>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "collect/results/sensor_result_write.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/status/availability_counts.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_outside_writes.h"
#include "storage/dbu/dbu_write_watch.h"

namespace {

constexpr int kRollupUpstreamSteps = 32;
// The sums' stand-in for "no positive interval".
constexpr int64_t kRollupNoInterval = 2147483647;

// One counted sensor. code: 32 when its definition's method is one of the
// excluded ones, plus its status ranked (the worst-severity ranks 1-4 for
// "ok", "warning", "critical", "error", 5 for "suppressed", 0 any other)
// times 4, plus its role (1 "reach", 2 "reach_value", 0 any other).
struct RollupSensor {
  int64_t dpid = 0;
  int64_t polled = 0;    // last_polled_at, NULL read 0
  int64_t interval = 0;  // poll_interval, NULL read 0
  uint32_t device = 0;   // index among the roll-up's devices
  uint8_t code = 0;
};

// What a device's counted sensors sum to.
struct RollupSums {
  int32_t sev = 0;
  int64_t count = 0;
  int64_t failing = 0, answering = 0, suppressed = 0, reach = 0, reachFailing = 0;
  int64_t observed = 0;
  int64_t minIv = kRollupNoInterval;
  bool operator==(const RollupSums& o) const {
    return sev == o.sev && count == o.count && failing == o.failing && answering == o.answering &&
           suppressed == o.suppressed && reach == o.reach && reachFailing == o.reachFailing &&
           observed == o.observed && minIv == o.minIv;
  }
};

struct RollupDevice {
  int64_t did = 0;
  std::string name, address, stored;
  bool monitored = false;
  uint32_t first = 0, count = 0;  // its sensors in the roll-up's order
  RollupSums sums;
};

// The roll-up of one database and built-in choice as loaded and changed.
struct Rollup {
  std::vector<RollupDevice> devices;  // did order
  std::vector<RollupSensor> sensors;
  std::vector<uint32_t> order;  // sensor indices grouped by device
  std::unordered_map<int64_t, uint32_t> byDpid;
  std::map<int64_t, int64_t> parents;
  // load-time only
  std::unordered_map<int64_t, uint32_t> byDid;
  std::vector<int64_t> excluded;  // sorted (SQLite)
};

int StatusRankExact(const std::string& status) {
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

// The rank as the dialect's query ranks it: SQLite byte for byte; a server
// compares with its collation, here ASCII letters in either case and
// trailing blanks ignored; -1 for a text with other bytes, which only the
// server can rank.
int StatusRankFor(int32_t dialect, const std::string& status) {
  if (dialect == CDBU::kSqlite) return StatusRankExact(status);
  std::string folded;
  for (char c : status) {
    if (static_cast<unsigned char>(c) >= 0x80) return -1;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return StatusRankExact(folded);
}

int RoleRank(const std::string& role) {
  if (role == "reach") return 1;
  if (role == "reach_value") return 2;
  return 0;
}

RollupSums SumSensors(const Rollup& r, const RollupDevice& d) {
  RollupSums s;
  if (!d.monitored) return s;
  for (uint32_t i = d.first; i < d.first + d.count; ++i) {
    const RollupSensor& p = r.sensors[r.order[i]];
    const bool excluded = p.code >= 32;
    const int rank = p.code % 32 / 4, role = p.code % 4;
    const int32_t sev = rank >= 1 && rank <= 4 ? rank : 0;
    if (sev > s.sev) s.sev = sev;
    ++s.count;
    // A sensor in critical answered (beyond a threshold): only a failed
    // collection fails.
    if (rank == 4 && !excluded) ++s.failing;
    if ((rank == 3 || rank == 2 || rank == 1) && !excluded) ++s.answering;
    if (rank == 5) ++s.suppressed;
    if (role == 1 || role == 2) ++s.reach;
    if ((role == 1 && rank == 4) || (role == 2 && (rank == 4 || rank == 3))) ++s.reachFailing;
    if (p.polled > s.observed) s.observed = p.polled;
    const int64_t iv = p.interval > 0 ? p.interval : kRollupNoInterval;
    if (iv < s.minIv) s.minIv = iv;
  }
  return s;
}

// --- the load ---

int ReadRollupDevice(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  auto* r = static_cast<Rollup*>(user);
  RollupDevice d;
  d.did = CDBU::ColumnInt64(row, 0);
  d.name = CDBU::ColumnText(row, lengths, 1);
  d.address = CDBU::ColumnText(row, lengths, 2);
  d.stored = CDBU::ColumnText(row, lengths, 3);
  d.monitored = CDBU::ColumnInt64(row, 4) == 1;
  r->byDid.emplace(d.did, static_cast<uint32_t>(r->devices.size()));
  r->devices.push_back(std::move(d));
  return 0;
}

void AddSensor(Rollup* r, int64_t did, int64_t dpid, int code, int64_t polled, int64_t interval) {
  const auto at = r->byDid.find(did);
  if (at == r->byDid.end()) return;
  RollupSensor s;
  s.dpid = dpid;
  s.polled = polled;
  s.interval = interval;
  s.device = at->second;
  s.code = static_cast<uint8_t>(code);
  r->sensors.push_back(s);
}

// Columns: did, dpid, the code, last_polled_at, poll_interval.
int ReadRankedSensor(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 5) return 0;
  AddSensor(static_cast<Rollup*>(user), CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1),
            static_cast<int>(CDBU::ColumnInt64(row, 2)), CDBU::ColumnInt64(row, 3), CDBU::ColumnInt64(row, 4));
  return 0;
}

// Columns: did, dpid, pid, last_status, avail_role, last_polled_at,
// poll_interval; ranked here as the query's CASE would (SQLite compares
// these texts byte for byte: the columns name no collation of their own).
int ReadSqliteSensor(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 7) return 0;
  auto* r = static_cast<Rollup*>(user);
  const int64_t pid = CDBU::ColumnInt64(row, 2);
  const bool excluded = std::binary_search(r->excluded.begin(), r->excluded.end(), pid);
  const int code = (excluded ? 32 : 0) + StatusRankExact(CDBU::ColumnText(row, lengths, 3)) * 4 +
                   RoleRank(CDBU::ColumnText(row, lengths, 4));
  AddSensor(r, CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1), code, CDBU::ColumnInt64(row, 5),
            CDBU::ColumnInt64(row, 6));
  return 0;
}

int ReadExcludedDefinition(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 1) static_cast<std::vector<int64_t>*>(user)->push_back(CDBU::ColumnInt64(row, 0));
  return 0;
}

int ReadParent(void* user, void* row, const unsigned long*, int columns) {
  if (columns >= 2) (*static_cast<std::map<int64_t, int64_t>*>(user))[CDBU::ColumnInt64(row, 0)] = CDBU::ColumnInt64(row, 1);
  return 0;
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

int LoadSensors(CDBU* db, Rollup* r) {
  if (db->Dialect() == CDBU::kSqlite) {
    const std::string excluded = ExcludedDefinitionsSql();
    if (db->Select(excluded.c_str(), static_cast<int32_t>(excluded.size()), ReadExcludedDefinition, &r->excluded) < 0)
      return -1;
    std::sort(r->excluded.begin(), r->excluded.end());
    const std::string sql =
        "SELECT p.did, p.dpid, p.pid, p.last_status, p.avail_role, p.last_polled_at, p.poll_interval FROM "
        "nrvn_s_device_parameter p WHERE " +
        std::string(kCountedSensorCondition);
    return db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadSqliteSensor, r);
  }
  // A server ranks with its own collation, as the grouped query would.
  const std::string sql =
      "SELECT p.did, p.dpid, CASE WHEN p.pid IN (" + ExcludedDefinitionsSql() +
      ") THEN 32 ELSE 0 END + CASE p.last_status WHEN 'ok' THEN 4 WHEN 'warning' THEN 8 WHEN 'critical' THEN 12 "
      "WHEN 'error' THEN 16 WHEN 'suppressed' THEN 20 ELSE 0 END + CASE p.avail_role WHEN 'reach' THEN 1 WHEN "
      "'reach_value' THEN 2 ELSE 0 END, p.last_polled_at, p.poll_interval FROM nrvn_s_device_parameter p WHERE " +
      std::string(kCountedSensorCondition);
  return db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadRankedSensor, r);
}

// The devices (no groups; built-in ones when asked), their counted sensors
// grouped per device, their sums, and the dependency parents.
int LoadRollup(CDBU* db, bool includeBuiltin, Rollup* r) {
  std::string condition = "COALESCE(d.node_kind,'device') != 'group'";
  if (!includeBuiltin) condition += " AND " + BuiltinDeviceFilterSql("d");
  const std::string devices =
      "SELECT d.did, d.display_name, d.primary_address, d.status, CASE WHEN COALESCE(d.is_monitored,0) = 1 THEN 1 "
      "ELSE 0 END FROM nrvn_s_device d WHERE " +
      condition + " ORDER BY d.did";
  if (db->Select(devices.c_str(), static_cast<int32_t>(devices.size()), ReadRollupDevice, r) < 0 ||
      LoadSensors(db, r) < 0)
    return -1;
  std::vector<uint32_t> counts(r->devices.size() + 1, 0);
  for (const RollupSensor& s : r->sensors) ++counts[s.device + 1];
  for (size_t d = 0; d < r->devices.size(); ++d) {
    counts[d + 1] += counts[d];
    r->devices[d].first = counts[d];
    r->devices[d].count = counts[d + 1] - counts[d];
  }
  r->order.assign(r->sensors.size(), 0);
  std::vector<uint32_t> next(counts.begin(), counts.end() - 1);
  r->byDpid.reserve(r->sensors.size());
  for (uint32_t i = 0; i < r->sensors.size(); ++i) {
    r->order[next[r->sensors[i].device]++] = i;
    r->byDpid[r->sensors[i].dpid] = i;
  }
  for (RollupDevice& d : r->devices) d.sums = SumSensors(*r, d);
  static const char kParents[] = "SELECT did, parent_did FROM nrvn_s_dependency";
  if (db->Select(kParents, static_cast<int32_t>(sizeof kParents - 1), ReadParent, &r->parents) < 0)
    r->parents.clear();
  r->byDid.clear();
  r->excluded.clear();
  return 0;
}

// Marks the rows behind a down device within 32 steps upstream.
void MarkUnreachable(std::vector<DeviceStatusRow>* rows, const std::map<int64_t, int64_t>& parents) {
  if (parents.empty()) return;
  std::unordered_map<int64_t, size_t> index;
  index.reserve(rows->size());
  for (size_t i = 0; i < rows->size(); ++i) index[(*rows)[i].did] = i;
  for (DeviceStatusRow& r : *rows) {
    if (r.status == "down") continue;
    auto p = parents.find(r.did);
    if (p == parents.end()) continue;
    int64_t parent = p->second;
    for (int step = 0; step < kRollupUpstreamSteps; ++step) {
      if (parent <= 0) break;
      auto at = index.find(parent);
      if (at == index.end()) break;
      if ((*rows)[at->second].status == "down") {
        r.status = "unreachable";
        break;
      }
      auto next = parents.find(parent);
      if (next == parents.end()) break;
      parent = next->second;
    }
  }
}

std::shared_ptr<const std::vector<DeviceStatusRow>> FinishRows(const Rollup& r) {
  auto rows = std::make_shared<std::vector<DeviceStatusRow>>();
  rows->reserve(r.devices.size());
  for (const RollupDevice& d : r.devices) {
    DeviceStatusRow row;
    row.did = d.did;
    row.display_name = d.name;
    row.primary_address = d.address;
    row.nparams = static_cast<int32_t>(d.sums.count);
    row.status = DeviceStateWord(d.sums.sev, row.nparams, d.stored, d.sums.failing, d.sums.answering,
                                 d.sums.suppressed, d.sums.reach, d.sums.reachFailing);
    row.observed_at = d.sums.observed > 0 ? d.sums.observed : 0;
    const int64_t minIv = d.sums.minIv == kRollupNoInterval ? 0 : d.sums.minIv;
    row.min_iv = minIv > 0 ? static_cast<int32_t>(minIv) : 0;
    rows->push_back(std::move(row));
  }
  MarkUnreachable(rows.get(), r.parents);
  return rows;
}

// --- changes reported by the write-back ---

struct RollupChange {
  int64_t dpid = 0;
  int64_t polled = 0;
  bool hasStatus = false;
  int rank = 0;
};

// True when a device's sums changed.
bool ApplyChange(Rollup* r, const RollupChange& c) {
  const auto at = r->byDpid.find(c.dpid);
  if (at == r->byDpid.end()) return false;
  RollupSensor& s = r->sensors[at->second];
  const uint8_t code = c.hasStatus ? static_cast<uint8_t>((s.code & 32) + c.rank * 4 + s.code % 4) : s.code;
  if (s.polled == c.polled && s.code == code) return false;
  s.polled = c.polled;
  s.code = code;
  RollupDevice& d = r->devices[s.device];
  const RollupSums sums = SumSensors(*r, d);
  if (sums == d.sums) return false;
  d.sums = sums;
  return true;
}

// --- one roll-up per database and built-in choice ---

struct RollupEntry {
  uint64_t database = 0;
  bool builtin = false;
  std::unique_ptr<Rollup> state;  // null until loaded
  uint64_t watchCount = 0, failures = 0;  // when the load began
  uint64_t connection = 0;                // SQLite: the connection whose data version it read
  int64_t dataVersion = 0;
  bool loading = false;
  std::vector<RollupChange> journal;  // changes during the load
  std::shared_ptr<const std::vector<DeviceStatusRow>> rows;  // null: to finish
  // The rows last given and when they were last known current, kept for
  // the pages while a later load fails.
  std::shared_ptr<const std::vector<DeviceStatusRow>> given;
  int64_t givenAt = 0;
};

struct RollupRegistry {
  std::mutex mu;  // taken alone, never while waiting for a connection
  std::vector<std::unique_ptr<RollupEntry>> entries;  // the newest used last
  DeviceStatusReadCounts counts;
};

constexpr size_t kRollupEntries = 8;
std::atomic<uint64_t> g_rollupFailures{0};

RollupRegistry& Registry() {
  static RollupRegistry* registry = new RollupRegistry();
  return *registry;
}

int RollupWatch() {
  static const int watch = DbuWatchTables({"nrvn_s_device", "nrvn_s_device_parameter", "nrvn_s_parameter_def",
                                           "nrvn_s_collection_method", "nrvn_s_dependency"});
  return watch;
}

// Under the registry's lock.
RollupEntry* EntryFor(RollupRegistry& reg, uint64_t database, bool builtin) {
  for (size_t i = 0; i < reg.entries.size(); ++i) {
    if (reg.entries[i]->database != database || reg.entries[i]->builtin != builtin) continue;
    std::unique_ptr<RollupEntry> e = std::move(reg.entries[i]);
    reg.entries.erase(reg.entries.begin() + static_cast<std::ptrdiff_t>(i));
    reg.entries.push_back(std::move(e));
    return reg.entries.back().get();
  }
  if (reg.entries.size() >= kRollupEntries) {
    auto idle = std::find_if(reg.entries.begin(), reg.entries.end(), [](const auto& e) { return !e->loading; });
    if (idle != reg.entries.end()) reg.entries.erase(idle);
  }
  auto e = std::make_unique<RollupEntry>();
  e->database = database;
  e->builtin = builtin;
  reg.entries.push_back(std::move(e));
  return reg.entries.back().get();
}

// The connection lock held for a scope.
class CRollupConnectionHold {
 public:
  explicit CRollupConnectionHold(CDBU* db) : db_(db) { db_->LockConnection(); }
  ~CRollupConnectionHold() { db_->UnlockConnection(); }
  CRollupConnectionHold(const CRollupConnectionHold&) = delete;
  CRollupConnectionHold& operator=(const CRollupConnectionHold&) = delete;

 private:
  CDBU* db_;
};

}  // namespace

int DeviceRollupRows(CDBU* db, bool includeBuiltin, std::shared_ptr<const std::vector<DeviceStatusRow>>* rows) {
  if (!db || !rows) return -1;
  RollupRegistry& reg = Registry();
  const int watch = RollupWatch();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    ++reg.counts.calls;
  }
  // Inside a transaction the caller must see its own writes, and nobody else
  // may see them: read alone.
  const auto readAlone = [&]() {
    Rollup r;
    {
      std::lock_guard<std::mutex> lock(reg.mu);
      ++reg.counts.reads;
    }
    if (LoadRollup(db, includeBuiltin, &r) < 0) return -1;
    *rows = FinishRows(r);
    return 0;
  };
  if (CDBU::TransactionHeldOnThisThread(db) || watch < 0) return readAlone();
  // Loads of one connection follow one another under its connection lock;
  // the counts and data version are read before what they guard.
  CRollupConnectionHold hold(db);
  const uint64_t watchCount = DbuWatchCount(watch), failures = g_rollupFailures.load();
  const bool sqlite = db->Dialect() == CDBU::kSqlite;
  const int64_t dataVersion = DbuOutsideWriteVersion(db);
  const uint64_t database = db->DatabaseSerial(), connection = db->ConnectionSerial();
  RollupEntry* entry = nullptr;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    entry = EntryFor(reg, database, includeBuiltin);
    const bool current = entry->state && !entry->loading && entry->watchCount == watchCount &&
                         entry->failures == failures && dataVersion >= 0 && entry->dataVersion == dataVersion &&
                         (!sqlite || entry->connection == connection);
    if (current) {
      if (!entry->rows) entry->rows = FinishRows(*entry->state);
      *rows = entry->rows;
      entry->given = entry->rows;
      entry->givenAt = static_cast<int64_t>(time(nullptr));
      return 0;
    }
    if (!entry->loading) {
      entry->loading = true;
      entry->journal.clear();
      ++reg.counts.reads;
    } else {
      entry = nullptr;  // another connection to the database loads it
    }
  }
  if (!entry) return readAlone();
  auto fresh = std::make_unique<Rollup>();
  const int rc = LoadRollup(db, includeBuiltin, fresh.get());
  std::lock_guard<std::mutex> lock(reg.mu);
  // The entry may have been dropped meanwhile only when it was not loading.
  entry->loading = false;
  if (rc < 0) {
    entry->journal.clear();
    return -1;
  }
  for (const RollupChange& c : entry->journal) ApplyChange(fresh.get(), c);
  entry->journal.clear();
  entry->state = std::move(fresh);
  entry->watchCount = watchCount;
  entry->failures = failures;
  entry->connection = connection;
  entry->dataVersion = dataVersion;
  entry->rows = FinishRows(*entry->state);
  *rows = entry->rows;
  entry->given = entry->rows;
  entry->givenAt = static_cast<int64_t>(time(nullptr));
  return 0;
}

int DeviceRollupLastKnown(CDBU* db, bool includeBuiltin, std::shared_ptr<const std::vector<DeviceStatusRow>>* rows,
                          int64_t* asOf) {
  if (rows) rows->reset();
  if (asOf) *asOf = 0;
  if (!db || !rows) return -1;
  RollupRegistry& reg = Registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  for (const auto& e : reg.entries) {
    if (e->database != db->DatabaseSerial() || e->builtin != includeBuiltin || !e->given) continue;
    *rows = e->given;
    if (asOf) *asOf = e->givenAt;
    return 0;
  }
  return -1;
}

int DeviceRollupWarm(CDBU* db) {
  std::shared_ptr<const std::vector<DeviceStatusRow>> rows;
  return DeviceRollupRows(db, true, &rows) == 0 && DeviceRollupRows(db, false, &rows) == 0 ? 0 : -1;
}

DeviceStatusReadCounts DeviceStatusSharedReadCounts() {
  RollupRegistry& reg = Registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  return reg.counts;
}

CDeviceRollupWriteBack::CDeviceRollupWriteBack(CDBU* db)
    : database_(db ? db->DatabaseSerial() : 0),
      dialect_(db ? db->Dialect() : 0),
      scope_(std::make_unique<CDbuReportedWrites>()) {
  RollupWatch();  // registered before the first write it must not count
}

CDeviceRollupWriteBack::~CDeviceRollupWriteBack() {
  // Writes that were never reported (the write-back left early): the
  // roll-ups cannot know them.
  if (!reported_) g_rollupFailures.fetch_add(1);
}

void CDeviceRollupWriteBack::Report(const std::vector<SensorResultRow>& rows, bool allStored) {
  reported_ = true;
  if (!allStored || database_ == 0) {
    g_rollupFailures.fetch_add(1);
    return;
  }
  RollupRegistry& reg = Registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  std::vector<RollupEntry*> entries;
  for (const auto& e : reg.entries)
    if (e->database == database_ && (e->state || e->loading)) entries.push_back(e.get());
  if (entries.empty()) return;
  std::vector<RollupChange> changes;
  changes.reserve(rows.size());
  for (const SensorResultRow& row : rows) {
    RollupChange c;
    c.dpid = row.dpid;
    c.polled = row.last_polled_at;
    if (!row.state_only) {
      c.hasStatus = true;
      c.rank = StatusRankFor(dialect_, row.last_status);
      if (c.rank < 0) {
        g_rollupFailures.fetch_add(1);
        return;
      }
    }
    changes.push_back(c);
  }
  for (RollupEntry* e : entries) {
    bool changed = false;
    if (e->state)
      for (const RollupChange& c : changes) changed = ApplyChange(e->state.get(), c) || changed;
    if (e->loading) e->journal.insert(e->journal.end(), changes.begin(), changes.end());
    if (changed) e->rows.reset();
  }
}
