// The write path of the flow store: records into minute buckets, and the
// flush that writes each finished minute in one transaction, keeping the
// biggest talkers and conversations and at most 256 application rows per
// exporter.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "flows/apps/flow_apps.h"
#include "flows/flow_store.h"
#include "flows/store/minute_bucket.h"
#include "service/log/log.h"
#include "service/process/history_pause.h"

namespace {

int64_t MinuteOf(int64_t t) { return t / 60 * 60; }

// The store's statement for sql, prepared on first use; null when it
// cannot be prepared.
sqlite3_stmt* Prepared(sqlite3* db, sqlite3_stmt** slot, const char* sql) {
  if (!*slot && sqlite3_prepare_v2(db, sql, -1, slot, nullptr) != SQLITE_OK) {
    sqlite3_finalize(*slot);
    *slot = nullptr;
  }
  return *slot;
}

// Runs fill for each row and steps once per row; the steps that completed.
// A statement that could not be prepared writes nothing. A failed step that
// took the whole transaction with it (SQLite rolls back on some disk and
// memory errors) sets rolledBack and ends the writing, so that no later row
// commits on its own outside the minute's transaction.
template <typename Fill>
int InsertRows(sqlite3_stmt* st, size_t rows, bool* rolledBack, Fill fill) {
  if (!st || *rolledBack) return 0;
  int done = 0;
  for (size_t i = 0; i < rows; ++i) {
    fill(st, i);
    if (sqlite3_step(st) == SQLITE_DONE) {
      ++done;
    } else if (sqlite3_get_autocommit(sqlite3_db_handle(st))) {
      *rolledBack = true;
      sqlite3_reset(st);
      break;
    }
    sqlite3_reset(st);
  }
  sqlite3_clear_bindings(st);
  return done;
}

void BindView(sqlite3_stmt* st, int column, std::string_view text) {
  // an empty view may have no bytes at all, which would bind NULL
  sqlite3_bind_text(st, column, text.empty() ? "" : text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// For a text that does not outlive the fill of its row (it is gone before
// the step): SQLite keeps its own copy.
void BindCopy(sqlite3_stmt* st, int column, const std::string& text) {
  sqlite3_bind_text(st, column, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

template <typename Key>
struct Entry {
  Key key;
  FlowTraffic traffic;
};

// The n entries of most bytes, in descending order of bytes and then of
// their keys' texts (so among equal bytes the greater texts come first).
// The n-th largest byte count is found first, so only the entries above it
// and those equal to it are gathered, and only the equal ones are ordered
// by their texts to fill the rest.
template <typename Key, typename View>
std::vector<Entry<Key>> TopEntries(const FlowFlatMap<Key, FlowTraffic>& map, size_t n, View view) {
  const auto before = [&view](const Entry<Key>& a, const Entry<Key>& b) {
    if (a.traffic.bytes != b.traffic.bytes) return a.traffic.bytes > b.traffic.bytes;
    return view(b.key) < view(a.key);
  };
  std::vector<Entry<Key>> top;
  if (n == 0) return top;
  if (map.Size() <= n) {
    top.reserve(map.Size());
    map.ForEach([&top](const Key& k, const FlowTraffic& t) { top.push_back({k, t}); });
    std::sort(top.begin(), top.end(), before);
    return top;
  }
  // the n largest byte counts, the smallest of them in front
  std::vector<int64_t> largest;
  largest.reserve(n);
  const std::greater<int64_t> above;
  map.ForEach([&](const Key&, const FlowTraffic& t) {
    if (largest.size() < n) {
      largest.push_back(t.bytes);
      std::push_heap(largest.begin(), largest.end(), above);
    } else if (t.bytes > largest.front()) {
      std::pop_heap(largest.begin(), largest.end(), above);
      largest.back() = t.bytes;
      std::push_heap(largest.begin(), largest.end(), above);
    }
  });
  const int64_t cut = largest.front();
  std::vector<Entry<Key>> ties;
  map.ForEach([&](const Key& k, const FlowTraffic& t) {
    if (t.bytes > cut)
      top.push_back({k, t});
    else if (t.bytes == cut)
      ties.push_back({k, t});
  });
  // fewer than n lie above the n-th largest count
  const size_t room = n - top.size();
  if (ties.size() > room) {
    std::nth_element(ties.begin(), ties.begin() + room, ties.end(), before);
    ties.resize(room);
  }
  top.insert(top.end(), ties.begin(), ties.end());
  std::sort(top.begin(), top.end(), before);
  return top;
}

// The rows of a table keyed by (exporter, number), in the order of the
// exporter's text and then the number.
template <typename Value, typename Map>
auto ByExporterAndNumber(const Map& map, const FlowTextPool& texts) {
  struct Row {
    std::string_view exporter;
    uint32_t number;
    Value traffic;
  };
  std::vector<Row> rows;
  rows.reserve(map.Size());
  map.ForEach(
      [&](const FlowNumberId& k, const Value& v) { rows.push_back({texts.Text(k.exporter()), k.number(), v}); });
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return std::tie(a.exporter, a.number) < std::tie(b.exporter, b.number); });
  return rows;
}

struct FlowApplicationKey {
  std::string_view exporter;
  std::string_view name;
  uint8_t proto = 0;
  uint8_t cls = 0;
  uint16_t port = 0;
};

// By exporter, name, proto, port, class.
bool operator<(const FlowApplicationKey& a, const FlowApplicationKey& b) {
  return std::tie(a.exporter, a.name, a.proto, a.port, a.cls) < std::tie(b.exporter, b.name, b.proto, b.port, b.cls);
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

void FlowStore::SetRecordHook(RecordHook hook, void* context) {
  std::lock_guard<std::mutex> lock(writer_);
  hook_ = hook;
  hookContext_ = hook ? context : nullptr;
  hookSet_.store(hook != nullptr);
}

int FlowStore::AddRecords(const FlowRecord* records, size_t count, int64_t probeId, int64_t item) {
  if (count == 0) return HistoryWritesPaused() ? 1 : 0;
  if (hookSet_.load()) {
    std::lock_guard<std::mutex> lock(writer_);
    for (size_t i = 0; hook_ && i < count; ++i) hook_(records[i], hookContext_);
  }
  if (HistoryWritesPaused()) return 1;
  const bool apps = appsEnabled_.load() != 0;
  addWaiters_ += 1;
  std::lock_guard<std::mutex> lock(writer_);
  addWaiters_ -= 1;
  if (apps && appVersion_.load() != writerAppVersion_) {
    std::lock_guard<std::mutex> tableLock(appLock_);
    writerAppTable_ = appTable_;
    writerAppVersion_ = appVersion_.load();
  }
  FlowAppResult app;
  for (size_t i = 0; i < count; ++i) {
    const FlowRecord& r = records[i];
    const bool classified = apps && (!r.src.empty() || !r.dst.empty());
    if (classified) FlowAppClassify(writerAppTable_.get(), r.proto, r.src_port, r.dst_port, &app);
    AddLocked(r, probeId, classified ? &app : nullptr, item);
  }
  // the slots were loaded while the records were gone through
  for (auto& [key, bucket] : buckets_) bucket->ApplyPending();
  return 0;
}

FlowMinuteBucket& FlowStore::BucketLocked(int64_t minute, int64_t probeId) {
  const BucketKey at(minute, probeId);
  if (lastBucket_ && lastBucketKey_ == at) return *lastBucket_;
  auto found = buckets_.find(at);
  if (found == buckets_.end()) {
    // the written bucket's memory again, or sized as the last bucket
    // written, so a busy minute does not regrow
    std::unique_ptr<FlowMinuteBucket> b = std::move(spareBucket_);
    if (!b) b = std::make_unique<FlowMinuteBucket>();
    b->texts.Reserve(lastBucketSizes_[0]);
    b->talkers.Reserve(lastBucketSizes_[1]);
    b->conversations.Reserve(lastBucketSizes_[2]);
    b->interfaces.Reserve(lastBucketSizes_[3]);
    b->dscp.Reserve(lastBucketSizes_[4]);
    b->applications.Reserve(lastBucketSizes_[5]);
    // a minute the flushes have passed: held until a flush of a later minute
    b->lateSince = minute < lastFlushMinute_ ? lastFlushMinute_ : 0;
    found = buckets_.emplace(at, std::move(b)).first;
  }
  lastBucketKey_ = at;
  lastBucket_ = found->second.get();
  return *lastBucket_;
}

void FlowStore::AddLocked(const FlowRecord& r, int64_t probeId, const FlowAppResult* app, int64_t item) {
  const int64_t minute = MinuteOf(r.ts_unix);
  // the records of a datagram mostly share their bucket
  FlowMinuteBucket& bucket = lastBucket_ && lastBucketKey_.first == minute && lastBucketKey_.second == probeId
                                 ? *lastBucket_
                                 : BucketLocked(minute, probeId);
  if (item > bucket.item) bucket.item = item;
  const int64_t bytes = static_cast<int64_t>(r.bytes);
  const int64_t packets = static_cast<int64_t>(r.packets);
  const uint64_t dscp = static_cast<uint8_t>(r.tos >> 2);  // six bits
  const uint64_t exporter = bucket.Exporter(r.exporter_ip);
  const auto add = [bytes, packets](FlowTraffic& t) {
    t.bytes += bytes;
    t.packets += packets;
  };
  const bool hasSrc = !r.src.empty();
  const bool hasDst = !r.dst.empty();
  // a decoder's IPv4 address is its number already, as Address would give it
  const uint64_t src = !hasSrc ? 0 : (r.v4 & kFlowSrcV4) ? r.src_v4 : bucket.Address(r.src);
  const uint64_t dst = !hasDst ? 0 : (r.v4 & kFlowDstV4) ? r.dst_v4 : bucket.Address(r.dst);
  const FlowTalkerId talker{exporter << 33 | src};
  const FlowConversationId conversation{exporter << 33 | src, dst << 30 | uint64_t{r.proto} << 22 |
                                                                  uint64_t{r.dst_port} << 6 | dscp};
  // the two big tables are counted a few records later, their slots loaded
  bucket.CountLater(hasSrc ? &talker : nullptr, hasSrc && hasDst ? &conversation : nullptr, bytes, packets);
  if (hasSrc || hasDst) {
    add(bucket.dscp.At(FlowNumberId{exporter << 32 | dscp}));
    if (app) {
      const uint64_t name = bucket.texts.Intern(app->name);
      add(bucket.applications.At(FlowApplicationId{
          exporter << 32 | name, uint64_t{app->proto} << 24 | uint64_t{app->port} << 8 | uint64_t{app->cls}}));
    }
  }
  if (r.in_if != 0) bucket.interfaces.At(FlowNumberId{exporter << 32 | r.in_if}).in_bytes += bytes;
  if (r.out_if != 0) bucket.interfaces.At(FlowNumberId{exporter << 32 | r.out_if}).out_bytes += bytes;
}

int FlowStore::Flush(int64_t now) {
  int written = 0;
  bool retention = false;
  {
    std::lock_guard<std::mutex> lock(writer_);
    NotePause(now);
    const int64_t m = MinuteOf(now);
    if (m > lastFlushMinute_) lastFlushMinute_ = m;
    // Late records of a written minute are written by the first flush of a
    // minute, then wait for the next one: an exporter whose clock is behind
    // costs a write of its minute a minute, not one a datagram.
    const bool lateDue = m > lastLateWriteMinute_;
    bool wroteLate = false;
    for (auto it = buckets_.begin(); it != buckets_.end() && it->first.first < m;) {
      if (it->second->lateSince != 0) {
        if (!lateDue) {
          ++it;
          continue;
        }
        wroteLate = true;
      }
      written += WriteBucket(it->first.first, it->first.second, *it->second, now);
      if (lastBucket_ == it->second.get()) lastBucket_ = nullptr;
      if (!spareBucket_) {
        it->second->Clear();
        spareBucket_ = std::move(it->second);
      }
      it = buckets_.erase(it);
    }
    if (wroteLate) lastLateWriteMinute_ = m;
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

void FlowStore::LogWriteFailure(const char* what, int64_t minute, int rows, int64_t now) {
  lostSinceLine_ += rows;
  minuteWritesFailing_ = true;
  // At most a line a minute of the flushes' time; the lines between are
  // counted into the next one.
  if (failureLineAt_ != 0 && now >= failureLineAt_ && now - failureLineAt_ < 60) return;
  LogPrintf("[flows] WARNING: %s of the flows of %s failed (%s): its %d rows are lost, not written again (%lld rows "
            "lost since the last line)\n",
            what, UtcMinuteText(minute).c_str(), sqlite3_errmsg(db_), rows, static_cast<long long>(lostSinceLine_));
  failureLineAt_ = now;
  lostSinceLine_ = 0;
}

void FlowStore::NoteMinuteWritten() {
  if (!minuteWritesFailing_) return;
  LogPrintf("[flows] the flows' minutes are written again (%lld rows lost since the last line)\n",
            static_cast<long long>(lostSinceLine_));
  // The next failure is said at once.
  minuteWritesFailing_ = false;
  failureLineAt_ = 0;
  lostSinceLine_ = 0;
}

int FlowStore::WriteBucket(int64_t minute, int64_t probeId, FlowMinuteBucket& bucket, int64_t now) {
  bucket.ApplyPending();
  lastBucketSizes_ = {bucket.texts.Size(),      bucket.talkers.Size(), bucket.conversations.Size(),
                      bucket.interfaces.Size(), bucket.dscp.Size(),    bucket.applications.Size()};
  if (!db_) return 0;
  const size_t n = static_cast<size_t>(topN_.load());
  const FlowTextPool& texts = bucket.texts;

  // the N largest talkers and conversations, ties to the greater keys
  const auto talkers = TopEntries(bucket.talkers, n, [&](const FlowTalkerId& k) {
    return std::make_tuple(texts.Text(k.exporter()), bucket.AddressText(k.src()));
  });
  const auto convs = TopEntries(bucket.conversations, n, [&](const FlowConversationId& k) {
    return std::make_tuple(texts.Text(k.exporter()), bucket.AddressText(k.src()), bucket.AddressText(k.dst()),
                           k.proto(), k.port(), k.dscp());
  });
  const auto dscps = ByExporterAndNumber<FlowTraffic>(bucket.dscp, texts);
  std::vector<AppRow> apps;
  apps.reserve(bucket.applications.Size());
  bucket.applications.ForEach([&](const FlowApplicationId& k, const FlowTraffic& v) {
    apps.push_back({{texts.Text(k.exporter()), texts.Text(k.name()), k.proto(), k.cls(), k.port()}, v});
  });
  apps = CutApplications(std::move(apps), kAppRowsPerExporter);
  const auto ifaces = ByExporterAndNumber<FlowIfaceTraffic>(bucket.interfaces, texts);
  const int planned = static_cast<int>(talkers.size() + convs.size() + dscps.size() + apps.size() + ifaces.size());

  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    lostRows_ += planned;
    LogWriteFailure("BEGIN", minute, planned, now);
    return 0;
  }
  int done = 0;
  bool rolledBack = false;
  done += InsertRows(Prepared(db_, &inserts_[0], "INSERT INTO nv_flow_talker VALUES(?,?,?,?,?,?)"), talkers.size(),
                     &rolledBack, [&](sqlite3_stmt* st, size_t i) {
                       sqlite3_bind_int64(st, 1, minute);
                       const std::string src = bucket.AddressText(talkers[i].key.src());
                       BindView(st, 2, texts.Text(talkers[i].key.exporter()));
                       BindCopy(st, 3, src);
                       sqlite3_bind_int64(st, 4, talkers[i].traffic.bytes);
                       sqlite3_bind_int64(st, 5, talkers[i].traffic.packets);
                       sqlite3_bind_int64(st, 6, probeId);
                     });
  done += InsertRows(Prepared(db_, &inserts_[1], "INSERT INTO nv_flow_conv VALUES(?,?,?,?,?,?,?,?,?,?)"),
                     convs.size(), &rolledBack, [&](sqlite3_stmt* st, size_t i) {
                       const FlowConversationId& k = convs[i].key;
                       sqlite3_bind_int64(st, 1, minute);
                       const std::string src = bucket.AddressText(k.src());
                       const std::string dst = bucket.AddressText(k.dst());
                       BindView(st, 2, texts.Text(k.exporter()));
                       BindCopy(st, 3, src);
                       BindCopy(st, 4, dst);
                       sqlite3_bind_int(st, 5, k.proto());
                       sqlite3_bind_int(st, 6, k.port());
                       sqlite3_bind_int64(st, 7, convs[i].traffic.bytes);
                       sqlite3_bind_int64(st, 8, convs[i].traffic.packets);
                       sqlite3_bind_int(st, 9, k.dscp());
                       sqlite3_bind_int64(st, 10, probeId);
                     });
  done += InsertRows(Prepared(db_, &inserts_[2], "INSERT INTO nv_flow_dscp VALUES(?,?,?,?,?,?)"), dscps.size(),
                     &rolledBack, [&](sqlite3_stmt* st, size_t i) {
                       sqlite3_bind_int64(st, 1, minute);
                       BindView(st, 2, dscps[i].exporter);
                       sqlite3_bind_int(st, 3, static_cast<int>(dscps[i].number));
                       sqlite3_bind_int64(st, 4, dscps[i].traffic.bytes);
                       sqlite3_bind_int64(st, 5, dscps[i].traffic.packets);
                       sqlite3_bind_int64(st, 6, probeId);
                     });
  done += InsertRows(Prepared(db_, &inserts_[3], "INSERT INTO nv_flow_app VALUES(?,?,?,?,?,?,?,?,?)"), apps.size(),
                     &rolledBack, [&](sqlite3_stmt* st, size_t i) {
                       const FlowApplicationKey& k = apps[i].key;
                       sqlite3_bind_int64(st, 1, minute);
                       BindView(st, 2, k.exporter);
                       sqlite3_bind_int(st, 3, k.proto);
                       sqlite3_bind_int(st, 4, k.port);
                       BindView(st, 5, k.name);
                       sqlite3_bind_int(st, 6, k.cls);
                       sqlite3_bind_int64(st, 7, apps[i].traffic.bytes);
                       sqlite3_bind_int64(st, 8, apps[i].traffic.packets);
                       sqlite3_bind_int64(st, 9, probeId);
                     });
  done += InsertRows(Prepared(db_, &inserts_[4], "INSERT INTO nv_flow_iface VALUES(?,?,?,?,?,?)"), ifaces.size(),
                     &rolledBack, [&](sqlite3_stmt* st, size_t i) {
                       sqlite3_bind_int64(st, 1, minute);
                       BindView(st, 2, ifaces[i].exporter);
                       sqlite3_bind_int64(st, 3, ifaces[i].number);
                       sqlite3_bind_int64(st, 4, ifaces[i].traffic.in_bytes);
                       sqlite3_bind_int64(st, 5, ifaces[i].traffic.out_bytes);
                       sqlite3_bind_int64(st, 6, probeId);
                     });
  if (bucket.item >= 0 && !rolledBack) {
    // the mark commits with the rows or the minute is lost: rows without it
    // would be given back again by the journal
    sqlite3_stmt* st = Prepared(db_, &inserts_[5],
                                "INSERT INTO nv_flow_items VALUES(?1,?2,?3) ON CONFLICT(pbid, bucket_ts) DO UPDATE SET "
                                "item = MAX(item, excluded.item)");
    bool marked = false;
    if (st) {
      sqlite3_bind_int64(st, 1, probeId);
      sqlite3_bind_int64(st, 2, minute);
      sqlite3_bind_int64(st, 3, bucket.item);
      marked = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
    if (!marked) {
      LogWriteFailure("the item mark", minute, planned, now);
      if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      lostRows_ += planned;
      return 0;
    }
  }
  if (rolledBack) {
    LogWriteFailure("an INSERT", minute, planned, now);
    lostRows_ += planned;
    return 0;
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    LogWriteFailure("COMMIT", minute, planned, now);
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    lostRows_ += planned;
    return 0;
  }
  NoteMinuteWritten();
  return done;
}

void FlowStore::FinalizeInserts() {
  for (sqlite3_stmt*& st : inserts_) {
    sqlite3_finalize(st);
    st = nullptr;
  }
}
