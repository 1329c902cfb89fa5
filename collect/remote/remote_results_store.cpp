// The remote results store (see remote_results_store.h): per probe id, per
// device and interned code, the reading slots with the values waiting
// behind their newest, the sensor-level states in time order and the
// instance states; the per-call rules of storing, taking everything a
// sensor holds with the newest judged, bounding, listing for the journal,
// and pruning.
#include "collect/remote/remote_results_store.h"

#include <algorithm>
#include <climits>
#include <map>

#include "collect/collect_note.h"

namespace {

constexpr size_t kShards = 256;
// A slot with readings nobody took stays this long after its newest.
constexpr int64_t kWaitingKeepS = RemoteResultsStore::kQueueSpanS + 3 * RemoteResultsStore::kRetentionS;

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

// Values taken in a pass are in the series once that pass has finished
// (written: the newest pass that did).
bool Retired(uint32_t takenIn, uint32_t written) { return takenIn <= written; }

// A slot's texts (instance, label), on the heap only when one is not empty,
// so that a single-value sensor's slot stays small.
struct SlotTexts {
  std::string instance, label;
};

// A value behind a slot's newest one: waiting (not taken, older than the
// newest), or taken and kept for the journal until its pass is in the
// series (gen: the pass that took it).
struct Queued {
  int64_t time = 0;
  double value = 0;
  int32_t elapsed = -1;
  uint32_t gen = 0;
  uint8_t restored = 0;
  std::string label;
};
// Values in time order taken from the front: a vector with the index of its
// first value, so that one or two values cost one small block and a day's
// backlog is handed out one value at a time without moving the rest.
class ValueQueue {
 public:
  using iterator = std::vector<Queued>::iterator;
  using const_iterator = std::vector<Queued>::const_iterator;
  size_t size() const { return items_.size() - head_; }
  bool empty() const { return size() == 0; }
  iterator begin() { return items_.begin() + static_cast<long>(head_); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin() + static_cast<long>(head_); }
  const_iterator end() const { return items_.end(); }
  Queued& front() { return items_[head_]; }
  Queued& back() { return items_.back(); }
  void push_back(Queued q) { items_.push_back(std::move(q)); }
  void pop_back() {
    items_.pop_back();
    if (head_ == items_.size()) Settle();
  }
  iterator insert(iterator at, Queued q) { return items_.insert(at, std::move(q)); }
  void erase(iterator first, iterator last) {
    if (first == begin()) {
      head_ += static_cast<size_t>(last - first);
      Settle();
    } else {
      items_.erase(first, last);
    }
  }
  void pop_front() {
    ++head_;
    Settle();
  }

 private:
  // The taken front is let go once it is half of the vector.
  void Settle() {
    if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    } else if (head_ >= 16 && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<long>(head_));
      head_ = 0;
    }
  }
  std::vector<Queued> items_;
  size_t head_ = 0;
};

struct SlotQueue {
  ValueQueue waiting;  // in time order, all older than the slot's newest
  std::vector<Queued> kept;
};

// A sensor-level outcome without readings at the probe's time: waiting
// until a take hands it out, then kept (taken) for the journal until the
// pass that took it is in the series.
struct QueuedState {
  int64_t time = 0;
  int32_t result = 0;
  int32_t note = 0;
  std::string reason;
  int32_t keep_for = 0;
  uint32_t gen = 0;  // the pass that took it
  uint8_t taken = 0;
  uint8_t restored = 0;
};

// A sensor's states in time order, and the newest time handed out of them
// (kept after the state itself went, so that a replay is not handed out
// again).
struct StateQueue {
  std::vector<QueuedState> list;
  int64_t handed = 0;
  size_t Untaken() const {
    size_t n = 0;
    for (const QueuedState& q : list) n += q.taken ? 0 : 1;
    return n;
  }
  // Taken states whose pass is in the series are let go.
  void Retire(uint32_t pass) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const QueuedState& q) { return q.taken && q.gen <= pass; }),
               list.end());
  }
};

// A failure among the earlier outcomes marks the series at its time; a
// state that is no failure (a success without readings, one not judged)
// leaves nothing there.
bool MarksSeries(const QueuedState& q) { return q.result < 0 && q.result != -3; }

// One instance's readings: the newest value inline and, only while there
// are any, the older ones waiting and the taken ones kept. A taken newest
// value has nothing waiting behind it (a take hands out everything).
struct Slot {
  std::unique_ptr<SlotTexts> texts;
  std::unique_ptr<SlotQueue> queue;
  double value = 0;
  int64_t time = 0;
  int64_t handed = 0;   // the newest time handed out
  int64_t written = 0;  // the newest time handed out in a pass that is in the series
  int32_t keep_for = 0;
  int32_t elapsed = -1;
  uint32_t taken_gen = 0;
  uint8_t taken = 0;
  uint8_t restored = 0;
  uint8_t no_value = 0;  // only the handed mark a journal gave back

  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  const std::string& instance() const { return texts ? texts->instance : Empty(); }
  const std::string& label() const { return texts ? texts->label : Empty(); }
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
  size_t Waiting() const { return queue ? queue->waiting.size() : 0; }
  SlotQueue& Queue() {
    if (!queue) queue = std::make_unique<SlotQueue>();
    return *queue;
  }
  void DropQueueIfEmpty() {
    if (queue && queue->waiting.empty() && queue->kept.empty()) queue.reset();
  }
  // The newest value not taken, 0 when none.
  int64_t Pending() const { return taken ? 0 : time; }
  // Whether a value of that time is held or was handed out.
  bool HasTime(int64_t t) const {
    if ((!no_value && time == t) || handed == t || written == t) return true;
    if (!queue) return false;
    for (const Queued& q : queue->waiting)
      if (q.time == t) return true;
    for (const Queued& q : queue->kept)
      if (q.time == t) return true;
    return false;
  }
  Queued Current() const { return Queued{time, value, elapsed, taken_gen, restored, label()}; }
  // Kept values whose pass is in the series are let go (pass: the newest
  // finished).
  void Retire(uint32_t pass) {
    if (taken && (no_value || Retired(taken_gen, pass))) written = std::max(written, time);
    if (!queue || queue->kept.empty()) return;
    auto& kept = queue->kept;
    for (const Queued& q : kept)
      if (Retired(q.gen, pass)) written = std::max(written, q.time);
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const Queued& q) { return Retired(q.gen, pass); }),
               kept.end());
    DropQueueIfEmpty();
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
  int32_t interval_s = 0;  // as the last take gave it; 0 unknown
  Slots readings;
  std::unique_ptr<StateQueue> states;
  std::vector<RemoteInstanceState> instances;
  bool Empty() const { return readings.empty() && !states && instances.empty(); }
  StateQueue& States() {
    if (!states) states = std::make_unique<StateQueue>();
    return *states;
  }
  // A reading of that time: the sensor answered then, so a state of that
  // time waiting to be taken goes.
  void DropStateAt(int64_t time) {
    if (!states) return;
    auto& list = states->list;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const QueuedState& q) { return !q.taken && q.time == time; }),
               list.end());
    if (list.empty() && states->handed == 0) states.reset();
  }
  int64_t Newest() const {
    int64_t n = 0;
    for (const Slot& r : readings)
      if (!r.no_value) n = std::max(n, r.time);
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
    names_.push_back(code);
    return id;
  }
  // The code of a number Intern gave.
  const std::string& Name(uint32_t id) const { return names_[id - 1]; }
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
  std::vector<std::string> names_;  // by number - 1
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
  std::unordered_map<int64_t, uint64_t> dropped;  // pbid -> readings dropped over a sensor's bound
  int64_t lastPrune = 0;
  const std::atomic<uint32_t>* passWritten = nullptr;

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
  // A slot goes once nothing of it waits and it is older than three
  // retentions and its keep_for; one with readings nobody took after a day.
  void Prune(int64_t t) {
    const int64_t limit = 3 * kRetentionS;
    const uint32_t pass = passWritten->load(std::memory_order_relaxed);
    auto gone = [&](int64_t time, int64_t keep) { return t - time > limit && t - time > keep; };
    entries.EraseIf([&](Entry& x) {
      x.readings.RemoveIf([&](Slot& r) {
        r.Retire(pass);
        if (r.Pending() > 0 || r.Waiting() > 0) return t - r.time > kWaitingKeepS;
        return gone(r.time, r.keep_for);
      });
      if (x.states) {
        // States nobody took wait as readings do: all of them go a day
        // after the newest.
        auto& list = x.states->list;
        x.states->Retire(pass);
        const bool stale = !list.empty() && t - list.back().time > kWaitingKeepS;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const QueuedState& q) { return q.taken ? gone(q.time, q.keep_for) : stale; }),
                   list.end());
        if (list.empty() && (x.states->handed == 0 || gone(x.states->handed, 0))) x.states.reset();
      }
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

RemoteResultsStore::RemoteResultsStore() : shards_(new Shard[kShards]) {
  for (size_t i = 0; i < kShards; ++i) shards_[i].passWritten = &passWritten_;
}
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

namespace {

// The most values a sensor's slot keeps waiting: a day of its interval.
size_t QueueCap(const RemoteResultsStore::Entry& e) {
  if (e.interval_s <= 0) return static_cast<size_t>(RemoteResultsStore::kQueueMaxValues);
  return static_cast<size_t>(std::clamp<int64_t>(RemoteResultsStore::kQueueSpanS / e.interval_s, 2,
                                                 RemoteResultsStore::kQueueSpanS));
}

void SetCurrent(Slot* slot, const std::string& label, int64_t time, int64_t elapsedMs, double value, bool restored) {
  slot->SetLabel(label);
  slot->value = value;
  slot->time = time;
  slot->elapsed = Clamp32(elapsedMs);
  slot->taken = 0;
  slot->restored = restored ? 1 : 0;
  slot->no_value = 0;
}

// A clock that had run far ahead and was put right: the values stamped
// more than the retention in the future go (their times are wrong; counted
// as dropped), those before stay in order, and the slot goes on from the
// newest of them.
void ForgetFuture(RemoteResultsStore::Shard& s, RemoteResultsStore::Entry& e, Slot* slot, int64_t now) {
  const auto future = [&](int64_t t) { return t - now > RemoteResultsStore::kRetentionS; };
  uint64_t dropped = !slot->taken && !slot->no_value && future(slot->time) ? 1 : 0;
  std::vector<Queued> kept;
  if (slot->queue) {
    auto& waiting = slot->queue->waiting;
    for (Queued& q : waiting) {
      if (future(q.time))
        ++dropped;
      else
        kept.push_back(std::move(q));
    }
    waiting.erase(waiting.begin(), waiting.end());
  }
  slot->handed = slot->written = 0;
  if (!kept.empty()) {
    Queued newest = std::move(kept.back());
    kept.pop_back();
    for (Queued& q : kept) slot->queue->waiting.push_back(std::move(q));
    SetCurrent(slot, newest.label, newest.time, newest.elapsed, newest.value, newest.restored != 0);
  } else {
    slot->time = 0;
    slot->taken = 1;
    slot->no_value = 1;
  }
  slot->DropQueueIfEmpty();
  if (dropped > 0) s.dropped[e.key.pbid] += dropped;
}

}  // namespace

// Over the bound the oldest values go, counted for the probe: first those
// taken by passes whose series are not written yet (they pile up while the
// time-series store refuses writes), then the oldest waiting.
void RemoteResultsStore::Bound(Shard& s, const Entry& e, void* slotPtr) {
  Slot& slot = *static_cast<Slot*>(slotPtr);
  const size_t pending = slot.Waiting() + (slot.taken ? 0 : 1);
  const size_t cap = QueueCap(e);
  if (!slot.queue) return;
  auto& kept = slot.queue->kept;
  if (pending + kept.size() > cap && !kept.empty()) {
    const size_t drop = std::min(pending + kept.size() - cap, kept.size());
    kept.erase(kept.begin(), kept.begin() + static_cast<long>(drop));
    s.dropped[e.key.pbid] += drop;
  }
  if (pending <= cap) {
    slot.DropQueueIfEmpty();
    return;
  }
  auto& waiting = slot.queue->waiting;
  const size_t drop = std::min(pending - cap, waiting.size());
  waiting.erase(waiting.begin(), waiting.begin() + static_cast<long>(drop));
  s.dropped[e.key.pbid] += drop;
  slot.DropQueueIfEmpty();
}

// The same for the states waiting to be taken.
void RemoteResultsStore::BoundStates(Shard& s, Entry& e) {
  if (!e.states) return;
  const size_t cap = QueueCap(e);
  auto& list = e.states->list;
  // Taken ones a pass has not written yet go first, oldest first.
  if (list.size() > cap) {
    size_t over = list.size() - cap;
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const QueuedState& q) {
                                if (over == 0 || !q.taken) return false;
                                --over;
                                return true;
                              }),
               list.end());
    s.dropped[e.key.pbid] += before - list.size();
  }
  size_t waiting = e.states->Untaken();
  if (waiting <= cap) return;
  size_t drop = waiting - cap;
  s.dropped[e.key.pbid] += drop;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const QueuedState& q) {
                              if (drop == 0 || q.taken) return false;
                              --drop;
                              return true;
                            }),
             list.end());
}

void RemoteResultsStore::StoreReading(int64_t pbid, int64_t did, const std::string& code, const std::string& instance,
                                      const std::string& label, int64_t time, int64_t elapsedMs, double value,
                                      bool restored) {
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
    SetCurrent(&r, label, time, elapsedMs, value, restored);
    e.readings.push_back(std::move(r));
    e.DropStateAt(time);
    s.PruneCheck(time);
    return;
  }
  if (time < slot->time && slot->time - static_cast<int64_t>(::time(nullptr)) > kRetentionS)
    ForgetFuture(s, e, slot, static_cast<int64_t>(::time(nullptr)));
  // Handed out already (a replay): never twice.
  if (time == slot->handed || time == slot->written) return;
  if (slot->queue)
    for (const Queued& q : slot->queue->kept)
      if (q.time == time) return;
  e.DropStateAt(time);
  if (time == slot->time && !slot->no_value) {
    slot->SetLabel(label);
    slot->value = value;
    slot->elapsed = Clamp32(elapsedMs);
    slot->restored = slot->restored && restored ? 1 : 0;
    return;
  }
  if (time > slot->time) {
    if (!slot->taken)
      slot->Queue().waiting.push_back(slot->Current());
    else if (!slot->no_value && !Retired(slot->taken_gen, passWritten_.load(std::memory_order_relaxed)))
      slot->Queue().kept.push_back(slot->Current());
    SetCurrent(slot, label, time, elapsedMs, value, restored);
  } else {
    // A late reading, older than the newest (a probe's clock put back, a
    // reading the probe sent late): in its place among the waiting, handed
    // out as an earlier one.
    auto& waiting = slot->Queue().waiting;
    auto at = std::lower_bound(waiting.begin(), waiting.end(), time,
                               [](const Queued& q, int64_t t) { return q.time < t; });
    if (at != waiting.end() && at->time == time) {
      at->value = value;
      at->elapsed = Clamp32(elapsedMs);
      at->label = label;
    } else {
      waiting.insert(at, Queued{time, value, Clamp32(elapsedMs), 0, static_cast<uint8_t>(restored ? 1 : 0), label});
    }
  }
  Bound(s, e, slot);
}

void RemoteResultsStore::RestoreHanded(int64_t pbid, int64_t did, const std::string& code, const std::string& instance,
                                       int64_t time) {
  const uint64_t hash = CodeHash(code);
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  Entry& e = s.Get(pbid, did, code, hash);
  for (Slot& r : e.readings)
    if (r.instance() == instance) {
      // The values the journal gave back beside it are not known to be in
      // the series: they wait still (a late one older than the mark too).
      r.handed = std::max(r.handed, time);
      r.written = std::max(r.written, time);
      return;
    }
  Slot r;
  r.SetInstance(instance);
  r.time = r.handed = r.written = time;
  r.taken = 1;
  r.no_value = 1;
  e.readings.push_back(std::move(r));
}

void RemoteResultsStore::StoreSensorState(int64_t pbid, int64_t did, const std::string& code, int64_t time,
                                          int32_t result, int32_t note, const std::string& reason, bool restored) {
  PruneNextShard(time);
  const uint64_t hash = CodeHash(code);
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  Entry& e = s.Get(pbid, did, code, hash);
  // A reading of that time: the sensor answered then.
  for (const Slot& r : e.readings)
    if (r.HasTime(time)) {
      if (e.Empty()) s.entries.Erase(s.Key(pbid, did, code, hash));
      return;
    }
  StateQueue& q = e.States();
  if (time == q.handed) return;  // handed out already (a replay)
  auto at = std::lower_bound(q.list.begin(), q.list.end(), time,
                             [](const QueuedState& x, int64_t t) { return x.time < t; });
  if (at != q.list.end() && at->time == time) {
    if (at->taken) return;
    at->result = result;
    at->note = note;
    at->reason = Clip(reason);
    at->restored = at->restored && restored ? 1 : 0;
    return;
  }
  QueuedState x;
  x.time = time;
  x.result = result;
  x.note = note;
  x.reason = Clip(reason);
  x.restored = restored ? 1 : 0;
  q.list.insert(at, std::move(x));
  BoundStates(s, e);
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

namespace {

// One value handed out of a slot: the newest (it becomes taken) or the
// oldest waiting (it moves to the kept ones). Answers the value.
Queued HandOut(Slot& r, bool newest, uint32_t gen) {
  Queued q;
  if (newest) {
    q = r.Current();
    r.taken = 1;
    r.taken_gen = gen;
  } else {
    auto& waiting = r.queue->waiting;
    q = std::move(waiting.front());
    waiting.pop_front();
    q.gen = gen;
    r.queue->kept.push_back(q);
  }
  r.handed = std::max(r.handed, q.time);
  return q;
}

// Every value of the entry older than limit, handed out into *earlier in
// time order (grouped by time); restored is raised for a journal's value.
void HandEarlier(RemoteResultsStore::Entry& e, int64_t limit, uint32_t gen, std::vector<nv_timed_readings_t>* earlier,
                 int32_t* restored) {
  struct Out {
    int64_t time;
    nv_reading_t reading;
  };
  std::vector<Out> out;
  for (Slot& r : e.readings) {
    while (r.Waiting() > 0 && r.queue->waiting.front().time < limit) {
      Queued q = HandOut(r, false, gen);
      if (q.restored) *restored = 1;
      out.push_back({q.time, nv_reading_t{r.instance(), q.label, q.value}});
    }
    if (r.Pending() > 0 && r.time < limit) {
      Queued q = HandOut(r, true, gen);
      if (q.restored) *restored = 1;
      out.push_back({q.time, nv_reading_t{r.instance(), q.label, q.value}});
    }
    r.DropQueueIfEmpty();
  }
  if (!earlier || out.empty()) return;
  std::stable_sort(out.begin(), out.end(), [](const Out& x, const Out& y) { return x.time < y.time; });
  for (Out& o : out) {
    if (earlier->empty() || earlier->back().time != o.time || earlier->back().failed) {
      earlier->emplace_back();
      earlier->back().time = o.time;
    }
    earlier->back().readings.push_back(std::move(o.reading));
  }
}

// A failure mark among the earlier outcomes, in its place by time (after
// readings of the same time).
void InsertMark(std::vector<nv_timed_readings_t>* earlier, int64_t time) {
  if (!earlier) return;
  nv_timed_readings_t mark;
  mark.time = time;
  mark.failed = 1;
  earlier->insert(std::upper_bound(earlier->begin(), earlier->end(), time,
                                   [](int64_t t, const nv_timed_readings_t& x) { return t < x.time; }),
                  std::move(mark));
}

void TakeState(StateQueue& q, QueuedState& x, uint32_t gen, int32_t* restored) {
  x.taken = 1;
  x.gen = gen;
  q.handed = std::max(q.handed, x.time);
  if (x.restored) *restored = 1;
}

// Every state waiting before limit handed out: a failure marks the series
// at its time; one at limit goes unmarked (a reading of that time won).
void HandStatesBefore(RemoteResultsStore::Entry& e, int64_t limit, bool atLimitToo, uint32_t gen,
                      std::vector<nv_timed_readings_t>* earlier, int32_t* restored) {
  if (!e.states) return;
  StateQueue& q = *e.states;
  for (QueuedState& x : q.list) {
    if (x.taken) continue;
    if (x.time > limit || (x.time == limit && !atLimitToo)) break;
    TakeState(q, x, gen, restored);
    if (x.time < limit && MarksSeries(x)) InsertMark(earlier, x.time);
  }
}

}  // namespace

int RemoteResultsStore::TakeNext(int64_t pbid, int64_t did, const std::string& code, int64_t now,
                                 std::vector<nv_reading_t>* readings, int64_t* lastTime, int64_t maxAge,
                                 RemoteSensorState* stateOut, int64_t* elapsedOut,
                                 std::vector<RemoteInstanceState>* instanceOut, uint64_t codeHash,
                                 RemoteTakeExtras* extras) {
  if (lastTime) *lastTime = 0;
  if (elapsedOut) *elapsedOut = -1;
  if (instanceOut) instanceOut->clear();
  if (extras) {
    extras->earlier.clear();
    extras->restored = 0;
  }
  if (!readings) return 1;
  readings->clear();
  if (maxAge <= 0) maxAge = kRetentionS;
  const uint64_t hash = codeHash != 0 ? codeHash : CodeHash(code);
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  Entry* e = s.Find(pbid, did, code, hash);
  const bool hasReadings = e && !e->readings.empty();
  if (!e || (!hasReadings && !e->states)) return -1;
  const uint32_t gen = generation_.load(std::memory_order_relaxed);
  const uint32_t pass = passWritten_.load(std::memory_order_relaxed);
  if (extras && extras->interval_s > 0) e->interval_s = Clamp32(extras->interval_s);
  const int32_t keep = Clamp32(2 * maxAge);
  // The newest time held, the newest not taken, the newest handed out, and
  // whether older readings wait (late ones behind a taken newest).
  int64_t newest = 0, pending = 0, handed = 0;
  bool waiting = false;
  for (Slot& r : e->readings) {
    r.keep_for = std::max(r.keep_for, keep);
    r.Retire(pass);
    Bound(s, *e, &r);
    newest = std::max(newest, r.time);
    pending = std::max(pending, r.Pending());
    handed = std::max(handed, r.handed);
    waiting = waiting || r.Waiting() > 0;
  }
  // The newest state waiting to be taken.
  QueuedState* st = nullptr;
  if (e->states) {
    StateQueue& q = *e->states;
    q.Retire(pass);
    BoundStates(s, *e);
    for (QueuedState& x : q.list) {
      x.keep_for = std::max(x.keep_for, keep);
      newest = std::max(newest, x.time);
      if (!x.taken) st = &x;
    }
    handed = std::max(handed, q.handed);
  }
  int32_t restoredScratch = 0;
  int32_t* restored = extras ? &extras->restored : &restoredScratch;
  std::vector<nv_timed_readings_t>* earlier = extras ? &extras->earlier : nullptr;

  // One value waiting and nothing else: handed out as it stands.
  if (e->readings.size() == 1 && e->instances.empty() && !st && !waiting) {
    Slot& r = e->readings[0];
    if (pending == 0) {
      if (lastTime) *lastTime = newest;
      return 1;
    }
    if (r.time > r.handed && !Old(now, r.time, maxAge)) {
      const Queued q = HandOut(r, true, gen);
      readings->push_back(nv_reading_t{r.instance(), q.label, q.value});
      *restored = q.restored;
      if (lastTime) *lastTime = q.time;
      if (elapsedOut) *elapsedOut = std::max<int64_t>(-1, q.elapsed);
      return 0;
    }
  }

  // The newest outcome is a sensor-level state: judged when fresh and newer
  // than everything handed out before; every outcome before it goes into
  // the series, and so does the state itself when it is not judged.
  if (st && st->time > pending) {
    const int64_t t = st->time;
    HandEarlier(*e, INT64_MAX, gen, earlier, restored);
    HandStatesBefore(*e, t, false, gen, earlier, restored);
    TakeState(*e->states, *st, gen, restored);
    if (t <= handed || Old(now, t, maxAge)) {
      if (MarksSeries(*st)) InsertMark(earlier, t);
      if (lastTime) *lastTime = std::max(t, newest);
      return 1;
    }
    if (stateOut) {
      stateOut->time = t;
      stateOut->result = st->result;
      stateOut->note = st->note;
      stateOut->reason = st->reason;
      stateOut->taken = 1;
      stateOut->keep_for = st->keep_for;
    }
    if (lastTime) *lastTime = t;
    return 2;
  }
  // Readings are the newest (a state of their time goes unmarked), or only
  // late values wait: all of them into the series.
  if (pending == 0) {
    HandEarlier(*e, INT64_MAX, gen, earlier, restored);
    HandStatesBefore(*e, INT64_MAX, true, gen, earlier, restored);
    if (lastTime) *lastTime = newest;
    return 1;
  }
  HandEarlier(*e, pending, gen, earlier, restored);
  HandStatesBefore(*e, pending, true, gen, earlier, restored);

  // The readings of the newest time: judged when fresh and newer than
  // everything handed out before, else written only.
  const bool fresh = !Old(now, pending, maxAge) && pending > handed;
  std::vector<nv_reading_t> stale;
  std::vector<nv_reading_t>* into = fresh ? readings : &stale;
  int64_t elapsed = -1;
  for (Slot& r : e->readings) {
    if (r.Pending() != pending) continue;
    const Queued q = HandOut(r, true, gen);
    if (q.restored) *restored = 1;
    into->push_back(nv_reading_t{r.instance(), q.label, q.value});
    elapsed = std::max<int64_t>(elapsed, q.elapsed);
  }
  // Instance failures: those of the judged time go out with the readings
  // (unless the instance has a reading of that time), older ones are left.
  for (RemoteInstanceState& x : e->instances) {
    x.keep_for = std::max(x.keep_for, 2 * maxAge);
    if (x.taken || x.time > pending) continue;
    x.taken = 1;
    if (!fresh || x.time < pending) continue;
    bool read = false;
    for (const nv_reading_t& r : *readings) read = read || (!x.subject.empty() && (x.subject == r.label || x.subject == r.instance));
    if (read || !instanceOut) continue;
    RemoteInstanceState copy = x;
    copy.label = e->InstanceKeyForSubject(x);
    instanceOut->push_back(std::move(copy));
  }
  if (lastTime) *lastTime = fresh ? pending : newest;
  if (!fresh) {
    if (earlier) {
      nv_timed_readings_t group;
      group.time = pending;
      group.readings = std::move(stale);
      earlier->insert(std::upper_bound(earlier->begin(), earlier->end(), pending,
                                       [](int64_t t, const nv_timed_readings_t& x) { return t < x.time; }),
                      std::move(group));
    }
    return 1;
  }
  if (elapsedOut) *elapsedOut = elapsed;
  return 0;
}

bool RemoteResultsStore::GetSensorState(int64_t pbid, int64_t did, const std::string& code, int64_t now,
                                        int64_t maxAge, RemoteSensorState* out) {
  if (maxAge <= 0) maxAge = kRetentionS;
  const uint64_t hash = CodeHash(code);
  Shard& s = ShardOf(pbid, hash);
  std::lock_guard<std::mutex> lock(s.mu);
  Entry* e = s.Find(pbid, did, code, hash);
  if (!e || !e->states || e->states->list.empty()) return false;
  const QueuedState& x = e->states->list.back();
  if (Old(now, x.time, maxAge)) return false;
  for (const Slot& r : e->readings)
    if (!r.no_value && r.time >= x.time) return false;
  if (out) {
    out->time = x.time;
    out->result = x.result;
    out->note = x.note;
    out->reason = x.reason;
    out->taken = x.taken;
    out->keep_for = x.keep_for;
  }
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
    if (r.no_value || Old(now, r.time, kRetentionS)) continue;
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
    if (!r.no_value && !Old(now, r.time, kRetentionS)) newest = std::max(newest, r.time);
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

size_t RemoteResultsStore::KeyCount() {
  size_t n = 0;
  for (size_t i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mu);
    n += shards_[i].entries.size();
  }
  return n;
}

uint64_t RemoteResultsStore::DroppedReadings(int64_t pbid) {
  uint64_t n = 0;
  for (size_t i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mu);
    const auto it = shards_[i].dropped.find(pbid);
    if (it != shards_[i].dropped.end()) n += it->second;
  }
  return n;
}

void RemoteResultsStore::DroppedReadingsByProbe(std::unordered_map<int64_t, uint64_t>* out) {
  out->clear();
  for (size_t i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mu);
    for (const auto& [pbid, n] : shards_[i].dropped) (*out)[pbid] += n;
  }
}

void RemoteResultsStore::AdvanceGeneration() { generation_.fetch_add(1, std::memory_order_relaxed); }

void RemoteResultsStore::NotePassWritten() {
  passWritten_.store(generation_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void RemoteResultsStore::ForEachHeld(void (*fn)(void* context, const RemoteHeldValue& value), void* context) {
  const uint32_t pass = passWritten_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < kShards; ++i) {
    Shard& s = shards_[i];
    std::lock_guard<std::mutex> lock(s.mu);
    for (size_t k = 0; k < s.entries.size(); ++k) {
      Entry& e = s.entries.At(k);
      RemoteHeldValue v;
      v.pbid = e.key.pbid;
      v.did = e.key.did;
      v.code = &s.codes.Name(e.key.code);
      for (Slot& r : e.readings) {
        r.Retire(pass);
        v.instance = &r.instance();
        const auto emit = [&](const Queued& q) {
          v.kind = RemoteHeldValue::kReading;
          v.label = &q.label;
          v.time = q.time;
          v.value = q.value;
          v.elapsed = q.elapsed;
          fn(context, v);
        };
        if (r.queue) {
          for (const Queued& q : r.queue->kept) emit(q);
          for (const Queued& q : r.queue->waiting) emit(q);
        }
        if (!r.no_value && (!r.taken || !Retired(r.taken_gen, pass))) emit(r.Current());
        if (r.written > 0) {
          v.kind = RemoteHeldValue::kHanded;
          v.label = &r.label();
          v.time = r.written;
          fn(context, v);
        }
      }
      if (e.states) {
        e.states->Retire(pass);
        RemoteHeldValue x;
        x.kind = RemoteHeldValue::kState;
        x.pbid = e.key.pbid;
        x.did = e.key.did;
        x.code = v.code;
        for (const QueuedState& q : e.states->list) {
          x.time = q.time;
          x.result = q.result;
          x.note = q.note;
          x.reason = &q.reason;
          fn(context, x);
        }
      }
    }
  }
}
