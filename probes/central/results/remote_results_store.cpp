// The remote results store (see remote_results_store.h): per probe id, per
// device and interned code, the reading slots with their held previous
// value, the sensor-level state and the instance states; the per-call rules
// of storing, taking in production order, and pruning.
#include "probes/central/results/remote_results_store.h"

#include <algorithm>
#include <climits>
#include <map>

#include "poll/collect/collect_note.h"

namespace {

constexpr size_t kShards = 256;

// code is the shard's interned number of the sensor code, hash the code's
// own hash (the index's home slot is computed from the hash, so that a
// caller can fetch the slot ahead before the number is known).
struct EntryKey {
  int64_t pbid;
  int64_t did;
  uint32_t code;
  uint32_t hash;
  bool operator==(const EntryKey& o) const { return did == o.did && code == o.code && pbid == o.pbid; }
};
std::string Clip(const std::string& reason) {
  return reason.size() > RemoteResultsStore::kReasonBytes ? ClipUtf8Text(reason) : reason;
}

bool Old(int64_t now, int64_t time, int64_t maxAge) { return now - time > maxAge; }

// The 32 bits of a code's hash an entry's key keeps.
uint32_t KeyHash(uint64_t codeHash) { return static_cast<uint32_t>(codeHash ^ (codeHash >> 32)); }

// One reading slot as kept: the texts (instance, label, previous label) on
// the heap only when one is not empty, so that a single-value sensor's slot
// is 56 bytes.
struct SlotTexts {
  std::string instance, label, previous_label;
};
struct Slot {
  std::unique_ptr<SlotTexts> texts;
  double value = 0;
  double previous_value = 0;
  int64_t time = 0;
  int64_t previous_time = 0;
  int32_t keep_for = 0;
  int32_t elapsed = -1;
  int32_t previous_elapsed = -1;
  uint8_t taken = 0;
  uint8_t has_previous = 0;

  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  const std::string& instance() const { return texts ? texts->instance : Empty(); }
  const std::string& label() const { return texts ? texts->label : Empty(); }
  const std::string& previous_label() const { return texts ? texts->previous_label : Empty(); }
  SlotTexts& Texts() {
    if (!texts) texts = std::make_unique<SlotTexts>();
    return *texts;
  }
  void SetInstance(const std::string& v) {
    if (!v.empty() || texts) Texts().instance = v;
  }
  void SetLabel(const std::string& v) {
    if (!v.empty() || texts) Texts().label = v;
  }
  void SetPreviousLabel(const std::string& v) {
    if (!v.empty() || texts) Texts().previous_label = v;
  }
};

int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

}  // namespace

namespace {

// The reading slots of one sensor: the first is kept inside the entry (most
// sensors have one value), more move together to the heap.
class Slots {
 public:
  Slot* begin() { return n_ <= 1 ? &one_ : many_.data(); }
  Slot* end() { return begin() + n_; }
  const Slot* begin() const { return n_ <= 1 ? &one_ : many_.data(); }
  const Slot* end() const { return begin() + n_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Slot& operator[](size_t i) { return begin()[i]; }
  void push_back(Slot&& s) {
    if (n_ == 0) {
      one_ = std::move(s);
    } else {
      if (n_ == 1) {
        many_.clear();
        many_.push_back(std::move(one_));
        one_ = Slot();
      }
      many_.push_back(std::move(s));
    }
    ++n_;
  }
  template <typename Pred>
  void RemoveIf(Pred gone) {
    if (n_ <= 1) {
      if (n_ == 1 && gone(one_)) {
        one_ = Slot();
        n_ = 0;
      }
      return;
    }
    many_.erase(std::remove_if(many_.begin(), many_.end(), gone), many_.end());
    n_ = static_cast<uint32_t>(many_.size());
    if (n_ <= 1) {
      if (n_ == 1) one_ = std::move(many_[0]);
      std::vector<Slot>().swap(many_);
    }
  }

 private:
  Slot one_;
  std::vector<Slot> many_;
  uint32_t n_ = 0;
};

}  // namespace

struct RemoteResultsStore::Entry {
  EntryKey key{};
  Slots readings;
  std::unique_ptr<RemoteSensorState> state;
  std::vector<RemoteInstanceState> instances;
  bool Empty() const { return readings.empty() && !state && instances.empty(); }
  int64_t Newest() const {
    int64_t n = 0;
    for (const Slot& r : readings) n = std::max(n, r.time);
    return n;
  }
  std::string InstanceKeyForSubject(const RemoteInstanceState& s) const {
    for (const Slot& r : readings)
      if (!r.label().empty() && r.label() == s.subject) return r.instance();
    return s.subject;
  }
};

namespace {

// A shard's entries: kept contiguously in blocks in the order they were
// first stored (a cycle takes them in about that order), found through an
// open-addressing index of entry numbers. Removing one moves the last entry
// into its place.
class EntryTable {
 public:
  using Entry = RemoteResultsStore::Entry;
  static constexpr size_t kBlock = 256;

  // next: where the table keeps the entry it tries first (the shard keeps
  // it beside its lock: both are written by every look-up, the table's own
  // members only when it changes).
  explicit EntryTable(size_t* next) : next_(next) {}

  size_t size() const { return count_; }
  Entry& At(size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  // Fetch hints for a key about to be looked up: the index slot (no lock
  // needed; a table that grows meanwhile only makes the hint useless), and
  // under the shard's lock the entry that slot names.
  void FetchSlotAhead(int64_t pbid, int64_t did, uint32_t hash) const {
    const uint32_t* index = indexAt_.load(std::memory_order_relaxed);
    if (!index) return;
    // An address only (the mask read may be of another size than the
    // table read): computed as a number, never dereferenced.
    const uintptr_t at = reinterpret_cast<uintptr_t>(index) +
                         HomeOf(pbid, did, hash, maskAt_.load(std::memory_order_relaxed)) * sizeof(uint32_t);
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }
  void FetchEntryAhead(int64_t pbid, int64_t did, uint32_t hash) {
    if (count_ == 0) return;
    // The entries of the home slot and the next (a third of the keys sit
    // one place on at this load), the first also the one Find tries first.
    const size_t home = HomeOf(pbid, did, hash, mask_);
    const uint32_t at = index_[home], after = index_[(home + 1) & mask_];
    if (at == 0) return;
    Expect(at - 1);
    if (after != 0) FetchEntry(after - 1);
  }
  // Tried first: the entry after the one found last (callers take a
  // shard's sensors in about the order they were stored), fetched ahead,
  // or the one FetchEntryAhead fetched last.
  Entry* Find(const EntryKey& k) {
    if (count_ == 0) return nullptr;
    const size_t next = *next_;
    if (next < count_) {
      Entry& e = At(next);
      if (e.key == k) {
        Expect(next + 1);
        return &e;
      }
    }
    for (size_t i = Home(k);; i = (i + 1) & mask_) {
      const uint32_t at = index_[i];
      if (at == 0) return nullptr;
      Entry& e = At(at - 1);
      if (e.key == k) {
        Expect(at);
        return &e;
      }
    }
  }
  Entry& Get(const EntryKey& k) {
    if (Entry* e = Find(k)) return *e;
    if ((count_ + 1) * 2 > index_.size()) Grow();
    if (count_ / kBlock >= blocks_.size()) blocks_.push_back(std::make_unique<Entry[]>(kBlock));
    Entry& e = At(count_);
    e.key = k;
    ++count_;
    Place(k, static_cast<uint32_t>(count_));
    return e;
  }
  void Erase(const EntryKey& k) {
    if (count_ == 0) return;
    size_t i = Home(k);
    for (;; i = (i + 1) & mask_) {
      if (index_[i] == 0) return;
      if (At(index_[i] - 1).key == k) break;
    }
    const uint32_t hole = index_[i];
    RemoveIndexSlot(i);
    const uint32_t last = static_cast<uint32_t>(count_);
    if (hole != last) {
      Entry& moved = At(last - 1);
      for (size_t j = Home(moved.key);; j = (j + 1) & mask_)
        if (index_[j] == last) {
          index_[j] = hole;
          break;
        }
      At(hole - 1) = std::move(moved);
    }
    At(last - 1) = Entry();
    --count_;
    if (count_ == 0) {
      blocks_.clear();
      index_.clear();
      mask_ = 0;
      PublishIndex();
    } else if (blocks_.size() > count_ / kBlock + 2) {
      blocks_.pop_back();
    }
  }
  template <typename Pred>
  void EraseIf(Pred pred) {
    for (size_t i = 0; i < count_;) {
      Entry& e = At(i);
      if (pred(e)) {
        const EntryKey k = e.key;
        Erase(k);  // the last entry moves here: looked at next
      } else {
        ++i;
      }
    }
  }

 private:
  void FetchEntry(size_t i) {
    const char* p = reinterpret_cast<const char*>(&At(i));
    for (size_t off = 0; off < sizeof(Entry); off += 64) __builtin_prefetch(p + off, 1);
  }
  void Expect(size_t i) {
    *next_ = i;
    if (i < count_) FetchEntry(i);
  }
  static size_t HomeOf(int64_t pbid, int64_t did, uint32_t hash, size_t mask) {
    const uint64_t h = (static_cast<uint64_t>(did) + static_cast<uint64_t>(pbid) * 0xC2B2AE3D27D4EB4Full +
                        static_cast<uint64_t>(hash) * 0x165667B19E3779F9ull) *
                       0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & mask;
  }
  size_t Home(const EntryKey& k) const { return HomeOf(k.pbid, k.did, k.hash, mask_); }
  // What FetchSlotAhead reads without the shard's lock: only ever used as
  // a prefetch address, never dereferenced.
  void PublishIndex() {
    indexAt_.store(index_.empty() ? nullptr : index_.data(), std::memory_order_relaxed);
    maskAt_.store(mask_, std::memory_order_relaxed);
  }
  void Place(const EntryKey& k, uint32_t at) {
    size_t i = Home(k);
    while (index_[i] != 0) i = (i + 1) & mask_;
    index_[i] = at;
  }
  // Linear probing's deletion: later entries of the run move back.
  void RemoveIndexSlot(size_t i) {
    index_[i] = 0;
    for (size_t j = (i + 1) & mask_; index_[j] != 0; j = (j + 1) & mask_) {
      const size_t home = Home(At(index_[j] - 1).key);
      const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (between) continue;
      index_[i] = index_[j];
      index_[j] = 0;
      i = j;
    }
  }
  void Grow() {
    const size_t n = std::max<size_t>(64, index_.size() * 2);
    index_.assign(n, 0);
    mask_ = n - 1;
    for (size_t i = 0; i < count_; ++i) Place(At(i).key, static_cast<uint32_t>(i + 1));
    PublishIndex();
  }
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::vector<uint32_t> index_;
  size_t mask_ = 0;
  size_t count_ = 0;
  size_t* next_;
  std::atomic<const uint32_t*> indexAt_{nullptr};
  std::atomic<size_t> maskAt_{0};
};

}  // namespace

namespace {

// A shard's sensor codes and their numbers (from 1, never reused): a small
// open-addressed table keyed by the code's hash.
class CodeTable {
 public:
  uint32_t Find(const std::string& code, uint64_t hash) const {
    if (slots_.empty()) return 0;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.id == 0) return 0;
      if (s.hash == hash && s.code == code) return s.id;
    }
  }
  uint32_t Intern(const std::string& code, uint64_t hash) {
    if (const uint32_t id = Find(code, hash)) return id;
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint32_t id = ++count_;
    Put(Slot{hash, id, code});
    return id;
  }
  // Fetches the code's home slot without the shard's lock (as
  // EntryTable::FetchSlotAhead: an address only, never dereferenced).
  void FetchAhead(uint64_t hash) const {
    const uintptr_t slots = slotsAt_.load(std::memory_order_relaxed);
    if (slots == 0) return;
    const size_t home = hash & maskAt_.load(std::memory_order_relaxed);
    __builtin_prefetch(reinterpret_cast<const void*>(slots + home * sizeof(Slot)));
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t id = 0;
    std::string code;
  };
  void Put(Slot&& s) {
    size_t i = s.hash & mask_;
    while (slots_[i].id != 0) i = (i + 1) & mask_;
    slots_[i] = std::move(s);
  }
  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    const size_t n = std::max<size_t>(8, old.size() * 2);
    slots_.resize(n);
    mask_ = n - 1;
    for (Slot& s : old)
      if (s.id != 0) Put(std::move(s));
    slotsAt_.store(reinterpret_cast<uintptr_t>(slots_.data()), std::memory_order_relaxed);
    maskAt_.store(mask_, std::memory_order_relaxed);
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  uint32_t count_ = 0;
  std::atomic<uintptr_t> slotsAt_{0};
  std::atomic<size_t> maskAt_{0};
};

}  // namespace

// Aligned to its own cache lines: the workers' locks of two shards never
// share one. The lock and the entry tried first (written by every look-up)
// have the first line; what look-ups only read starts on the next, so that
// it stays in every worker's cache.
struct alignas(64) RemoteResultsStore::Shard {
  std::mutex mu;
  size_t tryFirst = 0;
  alignas(64) CodeTable codes;
  EntryTable entries{&tryFirst};
  std::unordered_map<int64_t, int64_t> batchFlags;
  int64_t lastPrune = 0;

  EntryKey Key(int64_t pbid, int64_t did, const std::string& code, uint64_t hash) {
    return EntryKey{pbid, did, codes.Intern(code, hash), KeyHash(hash)};
  }
  Entry* Find(int64_t pbid, int64_t did, const std::string& code, uint64_t hash) {
    const uint32_t id = codes.Find(code, hash);
    if (id == 0) return nullptr;
    return entries.Find(EntryKey{pbid, did, id, KeyHash(hash)});
  }
  Entry& Get(int64_t pbid, int64_t did, const std::string& code, uint64_t hash) {
    return entries.Get(Key(pbid, did, code, hash));
  }
  void Prune(int64_t t) {
    const int64_t limit = 3 * kRetentionS;
    auto gone = [&](int64_t time, int64_t keep) { return t - time > limit && t - time > keep; };
    entries.EraseIf([&](Entry& x) {
      x.readings.RemoveIf([&](const Slot& r) { return gone(r.time, r.keep_for); });
      if (x.state && gone(x.state->time, x.state->keep_for)) x.state.reset();
      x.instances.erase(std::remove_if(x.instances.begin(), x.instances.end(),
                                       [&](const RemoteInstanceState& s) { return gone(s.time, s.keep_for); }),
                        x.instances.end());
      return x.Empty();
    });
  }
  void PruneCheck(int64_t time) {
    if (time >= lastPrune && time - lastPrune >= kPruneEveryS) {
      Prune(time);
      lastPrune = time;
    }
  }
};

uint64_t RemoteResultsStore::CodeHash(const std::string& code) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const char ch : code) h = (h ^ static_cast<unsigned char>(ch)) * 0x100000001B3ull;
  return h;
}

RemoteResultsStore::RemoteResultsStore() : shards_(new Shard[kShards]) {}
RemoteResultsStore::~RemoteResultsStore() = default;

RemoteResultsStore::Shard& RemoteResultsStore::ShardOf(int64_t pbid, uint64_t codeHash) const {
  const uint64_t h = (static_cast<uint64_t>(pbid) * 0x9E3779B97F4A7C15ull ^ codeHash) * 0xFF51AFD7ED558CCDull;
  return shards_[(h >> 40) % kShards];
}

void RemoteResultsStore::PruneNextShard(int64_t time) {
  Shard& s = shards_[pruneNext_.fetch_add(1, std::memory_order_relaxed) % kShards];
  std::lock_guard<std::mutex> lock(s.mu);
  s.PruneCheck(time);
}

RemoteResultsStore::Shard& RemoteResultsStore::FlagShard(int64_t pbid) {
  return shards_[static_cast<uint64_t>(pbid) % kShards];
}

void RemoteResultsStore::StoreReading(int64_t pbid, int64_t did, const std::string& code, const std::string& instance,
                                      const std::string& label, int64_t time, int64_t elapsedMs, double value) {
  PruneNextShard(time);
  const uint64_t hash = CodeHash(code);
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  Entry& e = s.Get(pbid, did, code, hash);
  Slot* slot = nullptr;
  for (Slot& r : e.readings)
    if (r.instance() == instance) slot = &r;
  if (!slot) {
    Slot r;
    r.SetInstance(instance);
    r.SetLabel(label);
    r.value = value;
    r.time = time;
    r.elapsed = Clamp32(elapsedMs);
    e.readings.push_back(std::move(r));
    s.PruneCheck(time);
    return;
  }
  if (time == slot->time) {
    slot->SetLabel(label);
    slot->value = value;
    slot->elapsed = Clamp32(elapsedMs);
    return;
  }
  if (time > slot->time) {
    if (!slot->taken && time - slot->time <= kRetentionS) {
      slot->SetPreviousLabel(slot->label());
      slot->previous_value = slot->value;
      slot->previous_time = slot->time;
      slot->previous_elapsed = slot->elapsed;
      slot->has_previous = 1;
    } else {
      slot->has_previous = 0;
    }
  } else {
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    if (slot->time - now <= kRetentionS) return;  // a clock that went back: dropped
    slot->has_previous = 0;
  }
  slot->taken = 0;
  slot->SetLabel(label);
  slot->value = value;
  slot->time = time;
  slot->elapsed = Clamp32(elapsedMs);
}

void RemoteResultsStore::StoreSensorState(int64_t pbid, int64_t did, const std::string& code, int64_t time,
                                          int32_t result, int32_t note, const std::string& reason) {
  PruneNextShard(time);
  const uint64_t hash = CodeHash(code);
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  Entry& e = s.Get(pbid, did, code, hash);
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  const int64_t newest = e.Newest();
  if (e.state && e.state->time == time) {
    e.state->result = result;
    e.state->note = note;
    e.state->reason = Clip(reason);
    return;
  }
  if (e.state && e.state->time > time && e.state->time - now <= kRetentionS) return;
  if (newest > 0 && newest >= time && newest - now <= kRetentionS) {
    if (e.Empty()) s.entries.Erase(s.Key(pbid, did, code, hash));
    return;
  }
  if (!e.state) e.state = std::make_unique<RemoteSensorState>();
  e.state->time = time;
  e.state->result = result;
  e.state->note = note;
  e.state->reason = Clip(reason);
  e.state->taken = 0;
  s.PruneCheck(time);
}

void RemoteResultsStore::StoreInstanceState(int64_t pbid, int64_t did, const std::string& code,
                                            const std::string& subject, int64_t time, int32_t result, int32_t note,
                                            const std::string& reason) {
  if (subject.empty()) return;
  PruneNextShard(time);
  const uint64_t hash = CodeHash(code);
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  Entry& e = s.Get(pbid, did, code, hash);
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  const int64_t newest = e.Newest();
  for (RemoteInstanceState& x : e.instances)
    if (x.subject == subject && x.time == time) {
      x.result = result;
      x.note = note;
      x.reason = Clip(reason);
      return;
    }
  if (newest > 0 && newest > time && newest - now <= kRetentionS) {
    if (e.Empty()) s.entries.Erase(s.Key(pbid, did, code, hash));
    return;
  }
  int same = 0;
  size_t oldest = 0;
  for (size_t i = 0; i < e.instances.size(); ++i)
    if (e.instances[i].subject == subject) {
      if (same == 0 || e.instances[i].time < e.instances[oldest].time) oldest = i;
      ++same;
    }
  if (same >= 2) {
    if (e.instances[oldest].time > time) return;
    e.instances.erase(e.instances.begin() + static_cast<long>(oldest));
  }
  RemoteInstanceState x;
  x.subject = subject;
  x.time = time;
  x.result = result;
  x.note = note;
  x.reason = Clip(reason);
  e.instances.push_back(std::move(x));
  s.PruneCheck(time);
}

void RemoteResultsStore::NoteBatchFlag(int64_t pbid, bool flag, int64_t now) {
  Shard& s = FlagShard(pbid);
  std::lock_guard<std::mutex> lock(s.mu);
  if (flag)
    s.batchFlags.emplace(pbid, now > 0 ? now : 1);
  else
    s.batchFlags.erase(pbid);
}

int64_t RemoteResultsStore::BatchFlagSince(int64_t pbid) {
  Shard& s = FlagShard(pbid);
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.batchFlags.find(pbid);
  return it == s.batchFlags.end() ? 0 : it->second;
}

int RemoteResultsStore::TakeNext(int64_t pbid, int64_t did, const std::string& code, int64_t now,
                                 std::vector<nv_reading_t>* readings, int64_t* lastTime, int64_t maxAge,
                                 RemoteSensorState* stateOut, int64_t* elapsedOut,
                                 std::vector<RemoteInstanceState>* instanceOut, uint64_t codeHash) {
  if (lastTime) *lastTime = 0;
  if (elapsedOut) *elapsedOut = -1;
  if (instanceOut) instanceOut->clear();
  if (!readings) return 1;
  readings->clear();
  if (maxAge <= 0) maxAge = kRetentionS;
  const uint64_t hash = codeHash != 0 ? codeHash : CodeHash(code);
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  Entry* e = s.Find(pbid, did, code, hash);
  const bool hasReadings = e && !e->readings.empty();
  if (!e || (!hasReadings && !e->state)) return -1;
  RemoteSensorState* st = e->state.get();
  if (st) {
    st->keep_for = std::max(st->keep_for, 2 * maxAge);
    if (!st->taken) {
      if (Old(now, st->time, maxAge)) {
        st->taken = 1;
      } else if (!hasReadings) {
        st->taken = 1;
        if (stateOut) *stateOut = *st;
        return 2;
      } else {
        int64_t minPending = 0;
        for (const Slot& r : e->readings) {
          int64_t t = 0;
          if (r.has_previous && !Old(now, r.previous_time, maxAge))
            t = r.previous_time;
          else if (!r.taken && !Old(now, r.time, maxAge))
            t = r.time;
          if (t > 0 && (minPending == 0 || t < minPending)) minPending = t;
        }
        if (minPending == 0 || st->time < minPending) {
          st->taken = 1;
          if (stateOut) *stateOut = *st;
          return 2;
        }
      }
    }
  }
  if (!hasReadings) {
    if (lastTime) *lastTime = st ? st->time : 0;
    return 1;
  }
  if (e->readings.size() == 1 && e->instances.empty()) {
    // One value and no instance states: nothing to match or hold back.
    Slot& r = e->readings[0];
    r.keep_for = Clamp32(std::max<int64_t>(r.keep_for, 2 * maxAge));
    const bool previous = r.has_previous && !Old(now, r.previous_time, maxAge);
    if (!previous) {
      r.has_previous = 0;
      if (r.taken || Old(now, r.time, maxAge)) {
        if (lastTime) *lastTime = std::max(st ? st->time : 0, r.time);
        return 1;
      }
    }
    nv_reading_t& out = readings->emplace_back();
    out.instance = r.instance();
    if (previous) {
      r.has_previous = 0;
      out.label = r.previous_label();
      out.value = r.previous_value;
    } else {
      r.taken = 1;
      out.label = r.label();
      out.value = r.value;
    }
    if (lastTime) *lastTime = previous ? r.previous_time : r.time;
    if (elapsedOut) *elapsedOut = std::max<int64_t>(-1, previous ? r.previous_elapsed : r.elapsed);
    return 0;
  }
  struct Candidate {
    size_t slot;
    bool previous;
    int64_t time;
    int match = -1;
    bool heldBack = false;
    bool superseded = false;
  };
  // Scratch of this thread, kept between calls: no allocation per take.
  thread_local std::vector<Candidate> candidates;
  candidates.clear();
  int64_t newestSlot = 0;
  for (size_t i = 0; i < e->readings.size(); ++i) {
    Slot& r = e->readings[i];
    r.keep_for = Clamp32(std::max<int64_t>(r.keep_for, 2 * maxAge));
    newestSlot = std::max(newestSlot, r.time);
    if (r.has_previous && !Old(now, r.previous_time, maxAge)) {
      candidates.push_back({i, true, r.previous_time});
      continue;
    }
    r.has_previous = 0;
    if (!r.taken && !Old(now, r.time, maxAge)) candidates.push_back({i, false, r.time});
  }
  std::map<std::string, int> subjects;  // subject -> its oldest untaken fresh state
  for (size_t i = 0; i < e->instances.size(); ++i) {
    RemoteInstanceState& x = e->instances[i];
    x.keep_for = std::max(x.keep_for, 2 * maxAge);
    if (!x.taken && Old(now, x.time, maxAge)) x.taken = 1;
    if (x.taken) continue;
    auto it = subjects.find(x.subject);
    if (it == subjects.end() || x.time < e->instances[static_cast<size_t>(it->second)].time)
      subjects[x.subject] = static_cast<int>(i);
  }
  std::map<std::string, bool> used;
  for (Candidate& c : candidates) {
    if (subjects.empty()) break;
    const Slot& r = e->readings[c.slot];
    const std::string& label = c.previous ? r.previous_label() : r.label();
    auto it = subjects.end();
    if (!label.empty() && !used[label]) it = subjects.find(label);
    if (it == subjects.end() && !used[r.instance()]) it = subjects.find(r.instance());
    if (it == subjects.end()) continue;
    used[it->first] = true;
    RemoteInstanceState& x = e->instances[static_cast<size_t>(it->second)];
    if (x.time == c.time) {
      x.taken = 1;
      continue;
    }
    c.match = it->second;
    c.heldBack = x.time < c.time;
  }
  for (Candidate& c : candidates) {
    if (c.match < 0 || c.heldBack) continue;
    const int64_t t = e->instances[static_cast<size_t>(c.match)].time;
    for (const Candidate& o : candidates)
      if (!o.heldBack && o.time == t) c.superseded = true;
  }
  bool allWait = !candidates.empty();
  for (const Candidate& c : candidates) allWait = allWait && (c.heldBack || c.superseded);
  if (allWait)
    for (Candidate& c : candidates)
      if (c.heldBack) {
        e->instances[static_cast<size_t>(c.match)].taken = 1;
        c.heldBack = false;
        c.match = -1;
      }
  int64_t latest = 0, elapsed = -1;
  std::vector<int> handed;
  for (Candidate& c : candidates) {
    if (c.heldBack) {
      handed.push_back(c.match);
      continue;
    }
    Slot& r = e->readings[c.slot];
    if (c.previous)
      r.has_previous = 0;
    else
      r.taken = 1;
    if (c.superseded) {
      handed.push_back(c.match);
      if (c.previous && !r.taken && r.time < e->instances[static_cast<size_t>(c.match)].time) r.taken = 1;
      continue;
    }
    nv_reading_t out;
    out.instance = r.instance();
    out.label = c.previous ? r.previous_label() : r.label();
    out.value = c.previous ? r.previous_value : r.value;
    readings->push_back(std::move(out));
    elapsed = std::max<int64_t>(elapsed, c.previous ? r.previous_elapsed : r.elapsed);
    latest = std::max(latest, c.time);
  }
  if (readings->empty()) {
    if (lastTime) *lastTime = std::max(st ? st->time : 0, newestSlot);
    return 1;
  }
  if (lastTime) *lastTime = latest;
  if (elapsedOut) *elapsedOut = elapsed;
  std::map<std::string, bool> served;
  for (const Candidate& c : candidates)
    if (c.match >= 0) served[e->instances[static_cast<size_t>(c.match)].subject] = true;
  for (const auto& [subject, index] : subjects)
    if (!served[subject] && e->instances[static_cast<size_t>(index)].time <= latest) handed.push_back(index);
  for (int index : handed) {
    RemoteInstanceState& x = e->instances[static_cast<size_t>(index)];
    if (x.taken) continue;
    x.taken = 1;
    if (instanceOut) {
      RemoteInstanceState copy = x;
      copy.label = e->InstanceKeyForSubject(x);
      instanceOut->push_back(std::move(copy));
    }
  }
  return 0;
}

bool RemoteResultsStore::GetSensorState(int64_t pbid, int64_t did, const std::string& code, int64_t now,
                                        int64_t maxAge, RemoteSensorState* out) {
  if (maxAge <= 0) maxAge = kRetentionS;
  const uint64_t hash = CodeHash(code);
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  Entry* e = s.Find(pbid, did, code, hash);
  if (!e || !e->state || Old(now, e->state->time, maxAge)) return false;
  for (const Slot& r : e->readings)
    if (r.time >= e->state->time) return false;
  if (out) *out = *e->state;
  return true;
}

int RemoteResultsStore::ReadReadings(int64_t pbid, int64_t did, const std::string& code, int64_t now,
                                     std::vector<nv_reading_t>* out) {
  if (out) out->clear();
  const uint64_t hash = CodeHash(code);
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  Entry* e = s.Find(pbid, did, code, hash);
  if (!e) return -1;
  int copied = 0;
  for (const Slot& r : e->readings) {
    if (Old(now, r.time, kRetentionS)) continue;
    ++copied;
    if (out) {
      nv_reading_t x;
      x.instance = r.instance();
      x.label = r.label();
      x.value = r.value;
      out->push_back(x);
    }
  }
  return copied > 0 ? 0 : -1;
}

int RemoteResultsStore::ListInstanceStates(int64_t pbid, int64_t did, const std::string& code, int64_t now,
                                           std::vector<RemoteInstanceState>* out) {
  if (out) out->clear();
  const uint64_t hash = CodeHash(code);
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  Entry* e = s.Find(pbid, did, code, hash);
  if (!e) return 0;
  int64_t newest = 0;
  for (const Slot& r : e->readings)
    if (!Old(now, r.time, kRetentionS)) newest = std::max(newest, r.time);
  if (newest <= 0) return 0;
  int n = 0;
  for (const RemoteInstanceState& x : e->instances) {
    if (x.time != newest) continue;
    ++n;
    if (out) {
      RemoteInstanceState copy = x;
      copy.label = e->InstanceKeyForSubject(x);
      out->push_back(std::move(copy));
    }
  }
  return n;
}

void RemoteResultsStore::FetchAhead(int64_t pbid, int64_t did, uint64_t hash) const {
  const Shard& s = ShardOf(pbid, hash);
  __builtin_prefetch(&s);
  s.codes.FetchAhead(hash);
  s.entries.FetchSlotAhead(pbid, did, KeyHash(hash));
}

void RemoteResultsStore::FetchEntryAhead(int64_t pbid, int64_t did, uint64_t hash) {
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  s.entries.FetchEntryAhead(pbid, did, KeyHash(hash));
}

void RemoteResultsStore::ForgetProbe(int64_t pbid) {
  for (size_t i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mu);
    shards_[i].entries.EraseIf([&](const Entry& e) { return e.key.pbid == pbid; });
  }
  Shard& s = FlagShard(pbid);
  std::lock_guard<std::mutex> lock(s.mu);
  s.batchFlags.erase(pbid);
}

size_t RemoteResultsStore::KeyCount() {
  size_t n = 0;
  for (size_t i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mu);
    n += shards_[i].entries.size();
  }
  return n;
}
