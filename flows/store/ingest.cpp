// The write path of the flow store: records into minute buckets, and the
// flush that writes each finished minute in one transaction, keeping the
// biggest talkers and conversations and at most 256 application rows per
// exporter.
#include <sqlite3.h>

#include <algorithm>
#include <tuple>

#include "flows/apps/flow_apps.h"
#include "flows/flow_store.h"
#include "flows/store/bucket_keys.h"
#include "service/history_pause.h"
#include "service/log.h"

namespace {

int64_t MinuteOf(int64_t t) { return t / 60 * 60; }

// Prepares sql and runs fill for each row, stepping once per row; the steps
// that completed. A statement that fails to prepare writes nothing.
template <typename Fill>
int InsertRows(sqlite3* db, const char* sql, size_t rows, Fill fill) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return 0;
  int done = 0;
  for (size_t i = 0; i < rows; ++i) {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    fill(st, i);
    if (sqlite3_step(st) == SQLITE_DONE) ++done;
  }
  sqlite3_finalize(st);
  return done;
}

void BindText(sqlite3_stmt* st, int column, const std::string& text) {
  sqlite3_bind_text(st, column, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void BindView(sqlite3_stmt* st, int column, std::string_view text) {
  sqlite3_bind_text(st, column, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// The n entries of most bytes, in descending order of bytes and then of
// their keys (so among equal bytes the greater texts come first).
template <typename Map, typename View>
std::vector<std::pair<const std::string*, const FlowTraffic*>> TopEntries(const Map& map, size_t n, View view) {
  std::vector<std::pair<const std::string*, const FlowTraffic*>> all;
  all.reserve(map.size());
  for (const auto& [key, traffic] : map) all.emplace_back(&key, &traffic);
  const auto before = [&view](const auto& a, const auto& b) {
    if (a.second->bytes != b.second->bytes) return a.second->bytes > b.second->bytes;
    return view(*b.first) < view(*a.first);
  };
  const size_t keep = std::min(n, all.size());
  std::partial_sort(all.begin(), all.begin() + keep, all.end(), before);
  all.resize(keep);
  return all;
}

// The rows of a map keyed by (exporter, number), in key order.
template <typename Number, typename Map>
auto ByExporterAndNumber(const Map& map, void (*unpack)(std::string_view, std::string*, Number*)) {
  struct Row {
    std::string exporter;
    Number number;
    typename Map::mapped_type traffic;
  };
  std::vector<Row> rows;
  rows.reserve(map.size());
  for (const auto& [k, v] : map) {
    Row row{{}, 0, v};
    unpack(k, &row.exporter, &row.number);
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return std::tie(a.exporter, a.number) < std::tie(b.exporter, b.number); });
  return rows;
}

struct AppRow {
  FlowApplicationKey key;
  FlowTraffic traffic;
};

// Largest bytes first, then the smaller key.
bool AppBefore(const AppRow& a, const AppRow& b) {
  if (a.traffic.bytes != b.traffic.bytes) return a.traffic.bytes > b.traffic.bytes;
  return a.key < b.key;
}

// Every exporter's application rows: all of them when at most the limit,
// else the limit less one largest and one remainder row of the others.
std::vector<AppRow> CutApplications(std::vector<AppRow> all, size_t limit) {
  std::sort(all.begin(), all.end(), [](const AppRow& a, const AppRow& b) { return a.key < b.key; });
  std::vector<AppRow> out;
  for (size_t from = 0; from < all.size();) {
    size_t to = from;
    while (to < all.size() && all[to].key.exporter == all[from].key.exporter) ++to;
    if (to - from <= limit) {
      out.insert(out.end(), all.begin() + from, all.begin() + to);
    } else {
      std::sort(all.begin() + from, all.begin() + to, AppBefore);
      out.insert(out.end(), all.begin() + from, all.begin() + from + (limit - 1));
      AppRow rest;
      rest.key.exporter = all[from].key.exporter;
      rest.key.cls = kFlowAppRemainder;
      for (size_t i = from + limit - 1; i < to; ++i) {
        rest.traffic.bytes += all[i].traffic.bytes;
        rest.traffic.packets += all[i].traffic.packets;
      }
      out.push_back(rest);
    }
    from = to;
  }
  return out;
}

}  // namespace

int FlowStore::AddRecord(const FlowRecord& record, int64_t probeId) { return AddRecords(&record, 1, probeId); }

int FlowStore::AddRecords(const FlowRecord* records, size_t count, int64_t probeId) {
  if (HistoryWritesPaused()) return 1;
  if (count == 0) return 0;
  std::shared_ptr<const nv_flowapp_table_t> table;
  const bool apps = appsEnabled_.load() != 0;
  if (apps) {
    std::lock_guard<std::mutex> lock(appLock_);
    table = appTable_;
  }
  FlowAppResult one;
  std::vector<FlowAppResult> many(apps && count > 1 ? count : 0);
  FlowAppResult* results = count > 1 ? many.data() : &one;
  for (size_t i = 0; apps && i < count; ++i) {
    const FlowRecord& r = records[i];
    if (!r.src.empty() || !r.dst.empty()) FlowAppClassify(table.get(), r.proto, r.src_port, r.dst_port, &results[i]);
  }
  table.reset();
  addWaiters_ += 1;
  std::lock_guard<std::mutex> lock(writer_);
  addWaiters_ -= 1;
  for (size_t i = 0; i < count; ++i) {
    const FlowRecord& r = records[i];
    const bool classified = apps && (!r.src.empty() || !r.dst.empty());
    const FlowAppResult* app = classified ? &results[i] : nullptr;
    AddLocked(r, probeId, app ? &app->name : nullptr, app ? app->proto : 0, app ? app->cls : 0, app ? app->port : 0);
  }
  return 0;
}

void FlowStore::AddLocked(const FlowRecord& r, int64_t probeId, const std::string* app, uint8_t appProto,
                          uint8_t cls, uint16_t appPort) {
  const BucketKey at(MinuteOf(r.ts_unix), probeId);
  auto found = buckets_.find(at);
  if (found == buckets_.end()) {
    // sized as the last bucket written, so a busy minute does not rehash
    found = buckets_.emplace(at, FlowMinuteBucket{}).first;
    FlowMinuteBucket& b = found->second;
    b.talkers.reserve(lastBucketSizes_[0]);
    b.conversations.reserve(lastBucketSizes_[1]);
    b.interfaces.reserve(lastBucketSizes_[2]);
    b.dscp.reserve(lastBucketSizes_[3]);
    b.applications.reserve(lastBucketSizes_[4]);
  }
  FlowMinuteBucket& bucket = found->second;
  const int64_t bytes = static_cast<int64_t>(r.bytes);
  const int64_t packets = static_cast<int64_t>(r.packets);
  const uint8_t dscp = static_cast<uint8_t>(r.tos >> 2);
  thread_local std::string key;
  auto add = [&](FlowMinuteBucket::Map<FlowTraffic>& map) {
    auto it = map.find(std::string_view(key));
    if (it == map.end()) it = map.emplace(key, FlowTraffic{}).first;
    it->second.bytes += bytes;
    it->second.packets += packets;
  };
  if (!r.src.empty()) {
    PackTalkerKey(&key, r.exporter_ip, r.src);
    add(bucket.talkers);
  }
  if (!r.src.empty() && !r.dst.empty()) {
    PackConversationKey(&key, r.exporter_ip, r.src, r.dst, r.proto, r.dst_port, dscp);
    add(bucket.conversations);
  }
  if (!r.src.empty() || !r.dst.empty()) {
    PackDscpKey(&key, r.exporter_ip, dscp);
    add(bucket.dscp);
    if (app) {
      PackApplicationKey(&key, r.exporter_ip, *app, appProto, appPort, cls);
      add(bucket.applications);
    }
  }
  auto iface = [&](uint32_t index) -> FlowIfaceTraffic& {
    PackInterfaceKey(&key, r.exporter_ip, index);
    auto it = bucket.interfaces.find(std::string_view(key));
    if (it == bucket.interfaces.end()) it = bucket.interfaces.emplace(key, FlowIfaceTraffic{}).first;
    return it->second;
  };
  if (r.in_if != 0) iface(r.in_if).in_bytes += bytes;
  if (r.out_if != 0) iface(r.out_if).out_bytes += bytes;
}

int FlowStore::Flush(int64_t now) {
  int written = 0;
  bool retention = false;
  {
    std::lock_guard<std::mutex> lock(writer_);
    NotePause(now);
    const int64_t m = MinuteOf(now);
    for (auto it = buckets_.begin(); it != buckets_.end() && it->first.first < m;) {
      written += WriteBucket(it->first.first, it->first.second, it->second);
      it = buckets_.erase(it);
    }
    if (now - lastExporterWrite_ >= 60) WriteExporterRows(now);
    if (now - lastMinuteRetention_ >= 3600 && !retentionRunning_.load()) {
      lastMinuteRetention_ = now;
      retention = true;
    }
  }
  // after the bucket writes, with the writer lock released between batches
  if (retention) RunMinuteRetention(now);
  return written;
}

void FlowStore::LogWriteFailure(const char* what, int64_t minute, int rows) {
  if (writeFailureLogged_) return;
  writeFailureLogged_ = true;
  LogPrintf("[flows] WARNING: %s of the flows of %s failed (%s): its %d rows are lost -- will retry next cycle\n",
            what, UtcMinuteText(minute).c_str(), sqlite3_errmsg(db_), rows);
}

int FlowStore::WriteBucket(int64_t minute, int64_t probeId, FlowMinuteBucket& bucket) {
  lastBucketSizes_ = {bucket.talkers.size(), bucket.conversations.size(), bucket.interfaces.size(), bucket.dscp.size(),
                      bucket.applications.size()};
  if (!db_) return 0;
  const size_t n = static_cast<size_t>(topN_.load());

  // the N largest talkers and conversations, ties to the greater keys
  const auto talkers = TopEntries(bucket.talkers, n, ViewTalkerKey);
  const auto convs = TopEntries(bucket.conversations, n, ViewConversationKey);
  const auto dscps = ByExporterAndNumber<uint8_t>(bucket.dscp, UnpackDscpKey);
  std::vector<AppRow> apps;
  apps.reserve(bucket.applications.size());
  for (const auto& [k, v] : bucket.applications) {
    AppRow row{{}, v};
    UnpackApplicationKey(k, &row.key);
    apps.push_back(std::move(row));
  }
  apps = CutApplications(std::move(apps), kAppRowsPerExporter);
  const auto ifaces = ByExporterAndNumber<uint32_t>(bucket.interfaces, UnpackInterfaceKey);
  const size_t nTalkers = talkers.size();
  const size_t nConvs = convs.size();
  const int planned = static_cast<int>(nTalkers + nConvs + dscps.size() + apps.size() + ifaces.size());

  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    lostRows_ += planned;
    LogWriteFailure("BEGIN", minute, planned);
    return 0;
  }
  int done = 0;
  done += InsertRows(db_, "INSERT INTO nv_flow_talker VALUES(?,?,?,?,?,?)", nTalkers, [&](sqlite3_stmt* st, size_t i) {
    const FlowTalkerKeyView k = ViewTalkerKey(*talkers[i].first);
    sqlite3_bind_int64(st, 1, minute);
    BindView(st, 2, k.exporter);
    BindView(st, 3, k.src);
    sqlite3_bind_int64(st, 4, talkers[i].second->bytes);
    sqlite3_bind_int64(st, 5, talkers[i].second->packets);
    sqlite3_bind_int64(st, 6, probeId);
  });
  done += InsertRows(db_, "INSERT INTO nv_flow_conv VALUES(?,?,?,?,?,?,?,?,?,?)", nConvs,
                     [&](sqlite3_stmt* st, size_t i) {
                       const FlowConversationKeyView k = ViewConversationKey(*convs[i].first);
                       sqlite3_bind_int64(st, 1, minute);
                       BindView(st, 2, k.exporter);
                       BindView(st, 3, k.src);
                       BindView(st, 4, k.dst);
                       sqlite3_bind_int(st, 5, k.proto);
                       sqlite3_bind_int(st, 6, k.dst_port);
                       sqlite3_bind_int64(st, 7, convs[i].second->bytes);
                       sqlite3_bind_int64(st, 8, convs[i].second->packets);
                       sqlite3_bind_int(st, 9, k.dscp);
                       sqlite3_bind_int64(st, 10, probeId);
                     });
  done += InsertRows(db_, "INSERT INTO nv_flow_dscp VALUES(?,?,?,?,?,?)", dscps.size(),
                     [&](sqlite3_stmt* st, size_t i) {
                       sqlite3_bind_int64(st, 1, minute);
                       BindText(st, 2, dscps[i].exporter);
                       sqlite3_bind_int(st, 3, dscps[i].number);
                       sqlite3_bind_int64(st, 4, dscps[i].traffic.bytes);
                       sqlite3_bind_int64(st, 5, dscps[i].traffic.packets);
                       sqlite3_bind_int64(st, 6, probeId);
                     });
  done += InsertRows(db_, "INSERT INTO nv_flow_app VALUES(?,?,?,?,?,?,?,?,?)", apps.size(),
                     [&](sqlite3_stmt* st, size_t i) {
                       const FlowApplicationKey& k = apps[i].key;
                       sqlite3_bind_int64(st, 1, minute);
                       BindText(st, 2, k.exporter);
                       sqlite3_bind_int(st, 3, k.proto);
                       sqlite3_bind_int(st, 4, k.port);
                       BindText(st, 5, k.name);
                       sqlite3_bind_int(st, 6, k.cls);
                       sqlite3_bind_int64(st, 7, apps[i].traffic.bytes);
                       sqlite3_bind_int64(st, 8, apps[i].traffic.packets);
                       sqlite3_bind_int64(st, 9, probeId);
                     });
  done += InsertRows(db_, "INSERT INTO nv_flow_iface VALUES(?,?,?,?,?,?)", ifaces.size(),
                     [&](sqlite3_stmt* st, size_t i) {
                       sqlite3_bind_int64(st, 1, minute);
                       BindText(st, 2, ifaces[i].exporter);
                       sqlite3_bind_int64(st, 3, ifaces[i].number);
                       sqlite3_bind_int64(st, 4, ifaces[i].traffic.in_bytes);
                       sqlite3_bind_int64(st, 5, ifaces[i].traffic.out_bytes);
                       sqlite3_bind_int64(st, 6, probeId);
                     });
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    LogWriteFailure("COMMIT", minute, planned);
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    lostRows_ += planned;
    return 0;
  }
  return done;
}
