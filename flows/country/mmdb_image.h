// The service's own reader of MaxMind DB files (binary format 2) over an
// image of the file (a read-only view of it, or a copy): the metadata checks, the search tree walk and the data
// section decoder with its limits (65,536 values and nesting 512 per
// decode), and the address text parsing and classes. Every offset is
// checked against its section before it is read. Internal to the country
// database; its tests and fuzz target call it directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flows/country/country_database.h"

class CReadOnlyFileView;

// The first steps of the tree walk from one node, taken once: the node
// the walk is at after the first bits of an address (or the record where it
// left the tree earlier), by the value of those bits. As many bits as the
// tree has levels of nodes whole, at most kMmdbWalkIndexMaxBits (1 MiB of
// entries).
constexpr int kMmdbWalkIndexMaxBits = 18;
struct MmdbWalkIndex {
  uint64_t start = 0;
  int bits = 0;                 // 0: no index
  std::vector<uint32_t> nodes;  // 2^bits entries
};

// A walk index made by the first walk that can use it, on whichever thread
// (two threads at once may both make one: the first kept is used by all);
// copies share what is made. An index not asked for costs no memory.
class MmdbLazyWalkIndex {
 public:
  MmdbLazyWalkIndex() = default;
  MmdbLazyWalkIndex(const MmdbLazyWalkIndex& other) : made_(other.made_.load()) {}
  MmdbLazyWalkIndex& operator=(const MmdbLazyWalkIndex& other) {
    made_.store(other.made_.load());
    return *this;
  }
  std::shared_ptr<const MmdbWalkIndex> Made() const { return made_.load(); }
  // Keeps index unless one was kept before; answers the one kept.
  std::shared_ptr<const MmdbWalkIndex> Keep(std::shared_ptr<const MmdbWalkIndex> index) const;

 private:
  mutable std::atomic<std::shared_ptr<const MmdbWalkIndex>> made_;
};

// The file's bytes: a copy in memory or a read-only view of the file
// (platform/files/read_only_view.h); copies of an image share them.
class MmdbFileBytes {
 public:
  template <typename It>
  void assign(It first, It last) {
    auto copy = std::make_shared<std::vector<uint8_t>>(first, last);
    data_ = copy->data();
    size_ = copy->size();
    owner_ = std::move(copy);
  }
  void Take(std::vector<uint8_t> bytes) {
    auto kept = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    data_ = kept->data();
    size_ = kept->size();
    owner_ = std::move(kept);
  }
  // The bytes of a view, which they keep alive.
  void SetView(std::shared_ptr<const CReadOnlyFileView> view);
  void clear() {
    owner_.reset();
    view_.reset();
    data_ = nullptr;
    size_ = 0;
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The view they are read through, or null for a copy in memory.
  const CReadOnlyFileView* View() const { return view_.get(); }

 private:
  std::shared_ptr<const void> owner_;
  std::shared_ptr<const CReadOnlyFileView> view_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The file's bytes with the figures the metadata read derives from them.
struct CountryDatabaseImage {
  CountryDatabaseStatus status;
  MmdbFileBytes bytes;
  uint64_t data_start = 0;  // search tree size + 16
  uint64_t data_end = 0;    // where the metadata marker begins
  uint32_t node_size = 0;   // record_size / 4
  uint64_t ipv4_start = 0;  // the IPv4 subtree's node in an IPv6 tree, else 0
  // From node 0 and, in an IPv6 tree, from the IPv4 start node: the walks
  // of the look-ups begin there, each made by its first look-up. False:
  // every walk goes from its node bit by bit (to compare the two).
  bool use_walk_indexes = true;
  MmdbLazyWalkIndex walk_index[2];
};

constexpr uint64_t kCountryFileMaxBytes = 67108864;  // 64 MiB
constexpr uint32_t kMmdbMaxValues = 65536;
constexpr int kMmdbMaxDepth = 512;

// One decode over one section of the bytes: positions are offsets in the
// bytes; the first error text is kept.
struct MmdbDecoder {
  const uint8_t* bytes = nullptr;
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t values = 0;
  std::string error;

  bool Fail(const char* text) {
    if (error.empty()) error = text;
    return false;
  }
};

// A control byte read: the type (1 pointer ... 15 float), the size, where
// the payload begins and, for a pointer, the offset it points to.
struct MmdbControl {
  int type = 0;
  uint64_t size = 0;
  uint64_t payload = 0;
  uint64_t target = 0;
};

constexpr int kMmdbPointer = 1;
constexpr int kMmdbString = 2;
constexpr int kMmdbDouble = 3;
constexpr int kMmdbBytes = 4;
constexpr int kMmdbUint16 = 5;
constexpr int kMmdbUint32 = 6;
constexpr int kMmdbMap = 7;
constexpr int kMmdbInt32 = 8;
constexpr int kMmdbUint64 = 9;
constexpr int kMmdbUint128 = 10;
constexpr int kMmdbArray = 11;
constexpr int kMmdbCache = 12;
constexpr int kMmdbEndMarker = 13;
constexpr int kMmdbBoolean = 14;
constexpr int kMmdbFloat = 15;

// Decoder steps; each answers false with the decoder's error set.
bool MmdbReadControl(MmdbDecoder* d, uint64_t pos, MmdbControl* out);
// A control byte, or the one a pointer points to (one hop only).
bool MmdbResolveValue(MmdbDecoder* d, uint64_t pos, int depth, MmdbControl* out);
// The position after the value at pos (pointers are not followed).
bool MmdbSkipValue(MmdbDecoder* d, uint64_t pos, int depth, uint64_t* next);
bool MmdbSkipScalar(MmdbDecoder* d, const MmdbControl& c, uint64_t* next);
// The position of the value of key name in the map at pos; *found false
// when the map has no such key.
bool MmdbMapFind(MmdbDecoder* d, uint64_t pos, const char* name, int depth, uint64_t* value, bool* found);
bool MmdbReadString(MmdbDecoder* d, uint64_t pos, int depth, std::string* out);
bool MmdbReadUint(MmdbDecoder* d, uint64_t pos, int depth, uint64_t* out);

// Checks the bytes and fills the status and the derived figures; false
// with the sentence of the first refusal.
bool MmdbReadMetadata(CountryDatabaseImage* image, std::string* error);

// The walk index from startNode (0, or the IPv4 start node of an IPv6
// tree) of an image whose metadata was read, made on first use; null when
// the image has none from that node.
const MmdbWalkIndex* MmdbWalkIndexFrom(const CountryDatabaseImage& image, uint64_t startNode);
// One record of a node: side 0 left, 1 right; UINT64_MAX when the node lies
// outside the tree.
uint64_t MmdbReadRecord(const CountryDatabaseImage& image, uint64_t node, int side);
// 1 with the offset in the data section, 0 no entry, -1 invalid.
int MmdbWalkTree(const CountryDatabaseImage& image, const uint8_t* bits, int bitCount, uint64_t startNode,
                 uint64_t* dataOffset);
// Looks the public address bytes (4 or 16) up in the image: kind 1 with
// the country, or 0.
void MmdbDecodeCountry(const CountryDatabaseImage& image, const uint8_t* address, size_t length,
                       CountryResult* result);
// The whole lookup of an address text in an image (null: none loaded).
CountryResult CountryLookupInImage(const CountryDatabaseImage* image, const std::string& address);

// The class of the text; for a public address the bytes to look up (4 or
// 16) in *out with their count in *length.
int MmdbLookupAddress(std::string_view text, uint8_t* out, size_t* length);
int Ipv4AddressClass(const uint8_t* address);
bool ParseIpv4Strict(std::string_view text, uint8_t* out);
bool ParseIpv6Address(std::string_view text, uint8_t* out);
// Up to 8 groups (a dotted tail gives two) into groups, their number in
// *count; an empty text gives none.
bool ParseIpv6Groups(std::string_view text, bool allowDotted, uint16_t* groups, int* count);
