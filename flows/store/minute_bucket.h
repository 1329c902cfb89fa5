// One minute bucket of the flow store's write path: the texts of a minute
// (exporters, addresses, application names) interned once into a pool with
// dense ids, and five open-addressing tables keyed by fixed-size numbers made
// of those ids, so adding a record allocates nothing once the tables have
// grown. The writer reads the texts back through the pool for ordering.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "flows/flow_store.h"
#include "platform/process/large_block.h"

// Mixes a 64-bit number into a well-spread hash.
inline uint64_t FlowMix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Whether two texts are equal; one of 4 to 16 bytes (an exporter's
// address) is compared in two overlapping words, without a call.
inline bool FlowSameShortText(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && n <= 16) {
    uint64_t a0, a1, b0, b1;
    memcpy(&a0, a.data(), 8);
    memcpy(&b0, b.data(), 8);
    memcpy(&a1, a.data() + n - 8, 8);
    memcpy(&b1, b.data() + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    uint32_t a0, a1, b0, b1;
    memcpy(&a0, a.data(), 4);
    memcpy(&b0, b.data(), 4);
    memcpy(&a1, a.data() + n - 4, 4);
    memcpy(&b1, b.data() + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return a == b;
}

// Interned texts: Intern answers the same id for equal texts; ids count
// from 0 in the order first seen. A text of up to 23 bytes (every IPv4 and
// most IPv6 address texts) is kept in its slot too, so finding a text
// again touches one cache line.
class FlowTextPool {
 public:
  uint32_t Intern(std::string_view text);
  std::string_view Text(uint32_t id) const {
    return std::string_view(bytes_.data() + spans_[id].first, spans_[id].second);
  }
  size_t Size() const { return spans_.size(); }
  void Reserve(size_t texts);
  // Empties the pool, keeping its memory.
  void Clear();

 private:
  static constexpr size_t kInline = 23;
  struct alignas(32) Slot {
    uint32_t hash = 0;
    uint32_t idPlus1 = 0;  // 0: empty
    uint8_t length = 0;    // of the inline text; above kInline: in bytes_ only
    char text[kInline] = {};
  };
  void Grow(size_t capacity);
  std::string bytes_;
  std::vector<std::pair<uint32_t, uint32_t>> spans_;  // offset, length
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// A table of fixed-size keys with linear probing, at most three quarters
// full (Reserve makes room for twice what it is asked); values
// start zeroed. Key::kEmpty (every bit set) is never a real key (ids are far
// below 2^32 - 1): slots hold their keys with every bit turned over, so a
// slot of zero bytes is free and fresh zeroed memory (LargeBlockAllocate,
// LargeBlockGrow) needs no filling. A table grows in place, so a big one
// costs the memory of its new size only, not its old and new blocks both.
// Entries are never removed; the whole table goes with its bucket.
template <typename Key, typename Value>
class FlowFlatMap {
 public:
  FlowFlatMap() = default;
  ~FlowFlatMap() { LargeBlockFree(slots_, capacity_ * sizeof(Slot)); }
  FlowFlatMap(const FlowFlatMap&) = delete;
  FlowFlatMap& operator=(const FlowFlatMap&) = delete;

  Value& At(const Key& key) { return At(key, Key::Hash(key)); }
  // The same with the key's hash (Key::Hash) already made. The search is
  // inlined; a new key that needs the table to grow first is placed apart.
  [[gnu::always_inline]] Value& At(const Key& key, uint64_t hash) {
    const Key stored = Flip(key);
    if (capacity_ != 0) {
      size_t i = hash & mask_;
      while (!(slots_[i].key == Key{})) {
        if (slots_[i].key == stored) return slots_[i].value;
        i = (i + 1) & mask_;
      }
      if ((used_ + 1) * 4 <= capacity_ * 3) {
        slots_[i].key = stored;
        ++used_;
        return slots_[i].value;
      }
    }
    return GrowAndPlace(stored, hash);
  }
  // Starts loading the slot where the search of the key of that hash
  // begins. Always inlined: a call of its own has no effect the compiler
  // must keep, and GCC drops it.
  [[gnu::always_inline]] void Prefetch(uint64_t hash) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[hash & mask_]);
  }
  size_t Size() const { return used_; }
  // Empties the table, keeping its memory.
  void Clear() {
    if (used_ != 0) LargeBlockZero(slots_, capacity_ * sizeof(Slot));
    used_ = 0;
  }
  void Reserve(size_t n) {
    size_t want = 64;
    while (want < n * 2) want *= 2;
    if (want > capacity_) Grow(want);
  }
  template <typename F>
  void ForEach(F f) const {
    for (size_t i = 0; i < capacity_; ++i)
      if (!(slots_[i].key == Key{})) f(Flip(slots_[i].key), slots_[i].value);
  }

 private:
  struct Slot {
    Key key;
    Value value;
  };
  static_assert(sizeof(Key) % 8 == 0 && std::is_trivially_copyable_v<Key> && std::is_trivially_copyable_v<Value>);
  static Key Flip(const Key& key) {
    uint64_t words[sizeof(Key) / 8];
    memcpy(words, &key, sizeof key);
    for (uint64_t& w : words) w = ~w;
    Key out;
    memcpy(&out, words, sizeof out);
    return out;
  }
  [[gnu::noinline]] Value& GrowAndPlace(const Key& stored, uint64_t hash) {
    Grow(capacity_ == 0 ? 64 : capacity_ * 2);
    size_t i = hash & mask_;
    while (!(slots_[i].key == Key{})) i = (i + 1) & mask_;
    slots_[i].key = stored;
    ++used_;
    return slots_[i].value;
  }
  // Grows to capacity (a power of two times the old one) in place: the
  // block is lengthened, then each entry is taken out and placed again by
  // the larger mask. The walk starts after a free slot, so every run of
  // entries it meets began after that slot: an entry's new search begins at
  // its old home or in the new part, and ends on a slot the walk has passed
  // (its own, emptied, at the latest) or in the new part, never on a slot
  // still to be walked, and a slot the walk has passed is never emptied
  // again. Only the entries of a run that wrapped round to the first slots
  // can have a search that wraps too, and they are walked last.
  void Grow(size_t capacity) {
    const size_t old = capacity_;
    Slot* slots = static_cast<Slot*>(LargeBlockGrow(slots_, old * sizeof(Slot), capacity * sizeof(Slot)));
    if (slots == nullptr) throw std::bad_alloc();
    slots_ = slots;
    capacity_ = capacity;
    mask_ = capacity - 1;
    if (used_ == 0) return;
    size_t start = 0;
    while (!(slots[start].key == Key{})) ++start;  // a quarter of the old slots at least are free
    for (size_t step = 1; step <= old; ++step) {
      const size_t i = (start + step) & (old - 1);
      if (slots[i].key == Key{}) continue;
      const Slot s = slots[i];
      slots[i] = Slot{};
      size_t at = Key::Hash(Flip(s.key)) & mask_;
      while (!(slots[at].key == Key{})) at = (at + 1) & mask_;
      slots[at] = s;
    }
  }
  Slot* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t mask_ = 0;
  size_t used_ = 0;
};

// An address of a record, in 33 bits: a text in the canonical dotted form
// of Ipv4Text is its four bytes (found without any table), any other text
// has bit 32 set above its id in the bucket's pool.
constexpr uint64_t kFlowPooledAddress = uint64_t{1} << 32;
// The address of text if it is canonical dotted IPv4 (each part 0 to 255
// without leading zeros), which Ipv4Text gives back byte for byte.
bool FlowCanonicalIpv4(std::string_view text, uint32_t* address);

// Keys of addresses and pool ids; exporter ids stay far below 2^31.
struct FlowTalkerId {  // exporter, source
  static const FlowTalkerId kEmpty;
  uint64_t v = 0;
  static uint64_t Hash(const FlowTalkerId& k) { return FlowMix64(k.v); }
  bool operator==(const FlowTalkerId&) const = default;
  uint32_t exporter() const { return static_cast<uint32_t>(v >> 33); }
  uint64_t src() const { return v & (kFlowPooledAddress * 2 - 1); }
};
struct FlowConversationId {  // exporter, source | destination, proto, port, dscp
  static const FlowConversationId kEmpty;
  uint64_t a = 0;
  uint64_t b = 0;
  static uint64_t Hash(const FlowConversationId& k) { return FlowMix64(k.a ^ FlowMix64(k.b)); }
  bool operator==(const FlowConversationId&) const = default;
  uint32_t exporter() const { return static_cast<uint32_t>(a >> 33); }
  uint64_t src() const { return a & (kFlowPooledAddress * 2 - 1); }
  uint64_t dst() const { return b >> 30; }
  uint8_t proto() const { return static_cast<uint8_t>(b >> 22); }
  uint16_t port() const { return static_cast<uint16_t>(b >> 6); }
  uint8_t dscp() const { return static_cast<uint8_t>(b & 63); }
};
struct FlowNumberId {  // exporter, a number (interface index or DSCP)
  static const FlowNumberId kEmpty;
  uint64_t v = 0;
  static uint64_t Hash(const FlowNumberId& k) { return FlowMix64(k.v); }
  bool operator==(const FlowNumberId&) const = default;
  uint32_t exporter() const { return static_cast<uint32_t>(v >> 32); }
  uint32_t number() const { return static_cast<uint32_t>(v); }
};
struct FlowApplicationId {  // exporter, name | proto, port, class
  static const FlowApplicationId kEmpty;
  uint64_t a = 0;
  uint64_t b = 0;
  static uint64_t Hash(const FlowApplicationId& k) { return FlowMix64(k.a ^ FlowMix64(k.b)); }
  bool operator==(const FlowApplicationId&) const = default;
  uint32_t exporter() const { return static_cast<uint32_t>(a >> 32); }
  uint32_t name() const { return static_cast<uint32_t>(a); }
  uint8_t proto() const { return static_cast<uint8_t>(b >> 24); }
  uint16_t port() const { return static_cast<uint16_t>(b >> 8); }
  uint8_t cls() const { return static_cast<uint8_t>(b); }
};

inline constexpr uint64_t kFlowNoId = ~uint64_t{0};
inline const FlowTalkerId FlowTalkerId::kEmpty{kFlowNoId};
inline const FlowConversationId FlowConversationId::kEmpty{kFlowNoId, kFlowNoId};
inline const FlowNumberId FlowNumberId::kEmpty{kFlowNoId};
inline const FlowApplicationId FlowApplicationId::kEmpty{kFlowNoId, kFlowNoId};

// One (minute, probe): the texts and the five tables.
struct FlowMinuteBucket {
  FlowTextPool texts;
  FlowFlatMap<FlowTalkerId, FlowTraffic> talkers;
  FlowFlatMap<FlowConversationId, FlowTraffic> conversations;
  FlowFlatMap<FlowNumberId, FlowIfaceTraffic> interfaces;
  FlowFlatMap<FlowNumberId, FlowTraffic> dscp;
  FlowFlatMap<FlowApplicationId, FlowTraffic> applications;
  // For a bucket of a minute the flushes have passed (its records came
  // late): the minute of the flush before it was opened; 0 for a bucket
  // opened in time. Late buckets are written by at most one flush a minute.
  int64_t lateSince = 0;
  // The newest remote journal item added (items of a probe come in order),
  // -1 none: its write marks the minute's items in nv_flow_items.
  int64_t item = -1;
  // the exporter text last interned, as records of a datagram share it
  std::string lastExporter;
  uint32_t lastExporterId = 0;
  bool hasLastExporter = false;

  uint64_t Address(std::string_view text) {
    uint32_t v4 = 0;
    if (FlowCanonicalIpv4(text, &v4)) return v4;
    return kFlowPooledAddress | texts.Intern(text);
  }
  // The text of an address.
  std::string AddressText(uint64_t address) const;

  // Counts a record for its talker and conversation (either may be null)
  // up to a datagram's records later, so their table slots load meanwhile;
  // ApplyPending counts what is still waiting (the store runs it after each
  // datagram's records), and must run before the tables are read.
  void CountLater(const FlowTalkerId* talker, const FlowConversationId* conversation, int64_t bytes,
                  int64_t packets) {
    if (!talker && !conversation) return;
    Pending* p;
    if (pendingCount_ == kPending) {
      p = &pending_[pendingHead_];
      Apply(*p);
      pendingHead_ = (pendingHead_ + 1) % kPending;
    } else {
      p = &pending_[(pendingHead_ + pendingCount_) % kPending];
      ++pendingCount_;
    }
    p->hasTalker = talker != nullptr;
    p->hasConversation = conversation != nullptr;
    if (talker) {
      p->talker = *talker;
      p->talkerHash = FlowTalkerId::Hash(*talker);
      talkers.Prefetch(p->talkerHash);
    }
    if (conversation) {
      p->conversation = *conversation;
      p->conversationHash = FlowConversationId::Hash(*conversation);
      conversations.Prefetch(p->conversationHash);
    }
    p->bytes = bytes;
    p->packets = packets;
  }
  void ApplyPending() {
    for (size_t i = 0; i < pendingCount_; ++i) Apply(pending_[(pendingHead_ + i) % kPending]);
    pendingHead_ = 0;
    pendingCount_ = 0;
  }

  // Empties the bucket for another minute, keeping its memory.
  void Clear() {
    pendingHead_ = 0;
    pendingCount_ = 0;
    texts.Clear();
    talkers.Clear();
    conversations.Clear();
    interfaces.Clear();
    dscp.Clear();
    applications.Clear();
    hasLastExporter = false;
    item = -1;
  }

  uint32_t Exporter(std::string_view text) {
    if (hasLastExporter && FlowSameShortText(text, lastExporter)) return lastExporterId;
    lastExporter.assign(text.data(), text.size());
    lastExporterId = texts.Intern(text);
    hasLastExporter = true;
    return lastExporterId;
  }

 private:
  struct Pending {
    FlowTalkerId talker;
    FlowConversationId conversation;
    uint64_t talkerHash = 0;
    uint64_t conversationHash = 0;
    int64_t bytes = 0;
    int64_t packets = 0;
    bool hasTalker = false;
    bool hasConversation = false;
  };
  static constexpr size_t kPending = 64;
  void Apply(const Pending& p) {
    if (p.hasTalker) {
      FlowTraffic& t = talkers.At(p.talker, p.talkerHash);
      t.bytes += p.bytes;
      t.packets += p.packets;
    }
    if (p.hasConversation) {
      FlowTraffic& t = conversations.At(p.conversation, p.conversationHash);
      t.bytes += p.bytes;
      t.packets += p.packets;
    }
  }
  std::array<Pending, kPending> pending_{};
  size_t pendingHead_ = 0;  // the oldest waiting
  size_t pendingCount_ = 0;
};
