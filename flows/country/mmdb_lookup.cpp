// The look-up of one address in a country file image: the search tree walk
// over 24, 28 and 32-bit records and the decode of the record's country,
// English name and continent.
#include <algorithm>
#include <memory>

#include "flows/country/mmdb_image.h"
#include "platform/files/read_only_view.h"

uint64_t MmdbReadRecord(const CountryDatabaseImage& image, uint64_t node, int side) {
  const uint64_t at = node * image.node_size;
  if (node >= image.status.node_count || at + image.node_size > image.data_start) return UINT64_MAX;
  const uint8_t* p = image.bytes.data() + at;
  switch (image.status.record_size) {
    case 24:
      p += side * 3;
      return (static_cast<uint64_t>(p[0]) << 16) | (static_cast<uint64_t>(p[1]) << 8) | p[2];
    case 28:
      if (side == 0)
        return (static_cast<uint64_t>(p[3] & 0xF0) << 20) | (static_cast<uint64_t>(p[0]) << 16) |
               (static_cast<uint64_t>(p[1]) << 8) | p[2];
      return (static_cast<uint64_t>(p[3] & 0x0F) << 24) | (static_cast<uint64_t>(p[4]) << 16) |
             (static_cast<uint64_t>(p[5]) << 8) | p[6];
    default:
      p += side * 4;
      return (static_cast<uint64_t>(p[0]) << 24) | (static_cast<uint64_t>(p[1]) << 16) |
             (static_cast<uint64_t>(p[2]) << 8) | p[3];
  }
}

namespace {

// The walk for one record size from bit first on: the tree lies whole
// before the data section (checked by the metadata read), so a node below
// node_count is read in bounds.
template <int kRecordBits>
uint64_t WalkNodes(const uint8_t* tree, uint64_t nodes, const uint8_t* bits, int first, int bitCount, uint64_t node) {
  for (int i = first; i < bitCount && node < nodes; ++i) {
    const int side = (bits[i >> 3] >> (7 - (i & 7))) & 1;
    if constexpr (kRecordBits == 24) {
      const uint8_t* p = tree + node * 6 + side * 3;
      node = (static_cast<uint64_t>(p[0]) << 16) | (static_cast<uint64_t>(p[1]) << 8) | p[2];
    } else if constexpr (kRecordBits == 28) {
      const uint8_t* p = tree + node * 7;
      node = side == 0 ? (static_cast<uint64_t>(p[3] & 0xF0) << 20) | (static_cast<uint64_t>(p[0]) << 16) |
                             (static_cast<uint64_t>(p[1]) << 8) | p[2]
                       : (static_cast<uint64_t>(p[3] & 0x0F) << 24) | (static_cast<uint64_t>(p[4]) << 16) |
                             (static_cast<uint64_t>(p[5]) << 8) | p[6];
    } else {
      const uint8_t* p = tree + node * 8 + side * 4;
      node = (static_cast<uint64_t>(p[0]) << 24) | (static_cast<uint64_t>(p[1]) << 16) |
             (static_cast<uint64_t>(p[2]) << 8) | p[3];
    }
  }
  return node;
}

// Where the walk from node is after the depth bits of prefix, given to
// every entry that begins with them.
void FillWalkIndex(const CountryDatabaseImage& image, uint64_t node, int depth, uint32_t prefix,
                   MmdbWalkIndex* index) {
  const int rest = index->bits - depth;
  if (rest == 0 || node >= image.status.node_count) {
    const auto from = index->nodes.begin() + (static_cast<size_t>(prefix) << rest);
    std::fill(from, from + (size_t{1} << rest), static_cast<uint32_t>(node));
    return;
  }
  FillWalkIndex(image, MmdbReadRecord(image, node, 0), depth + 1, prefix << 1, index);
  FillWalkIndex(image, MmdbReadRecord(image, node, 1), depth + 1, (prefix << 1) | 1, index);
}

std::shared_ptr<const MmdbWalkIndex> BuildWalkIndex(const CountryDatabaseImage& image, uint64_t start) {
  auto index = std::make_shared<MmdbWalkIndex>();
  // a tree of n nodes has at most floor(log2(n)) levels of nodes whole
  int bits = 0;
  while (bits < kMmdbWalkIndexMaxBits && (uint64_t{2} << bits) <= image.status.node_count) ++bits;
  index->start = start;
  index->bits = bits;
  index->nodes.assign(size_t{1} << bits, 0);
  FillWalkIndex(image, start, 0, 0, index.get());
  return index;
}

}  // namespace

std::shared_ptr<const MmdbWalkIndex> MmdbLazyWalkIndex::Keep(std::shared_ptr<const MmdbWalkIndex> index) const {
  std::shared_ptr<const MmdbWalkIndex> none;
  if (made_.compare_exchange_strong(none, index)) return index;
  return none;  // the one another thread kept first
}

void MmdbFileBytes::SetView(std::shared_ptr<const CReadOnlyFileView> view) {
  clear();
  if (!view) return;
  data_ = view->Data();
  size_ = view->Size();
  view_ = std::move(view);
}

const MmdbWalkIndex* MmdbWalkIndexFrom(const CountryDatabaseImage& image, uint64_t startNode) {
  const uint64_t nodes = image.status.node_count;
  if (!image.use_walk_indexes || nodes == 0 || nodes * image.node_size > image.data_start ||
      image.data_start > image.bytes.size())
    return nullptr;
  int which = -1;
  if (startNode == 0)
    which = 0;
  else if (startNode == image.ipv4_start && startNode < nodes)
    which = 1;
  if (which < 0) return nullptr;
  const MmdbLazyWalkIndex& lazy = image.walk_index[which];
  // Made() keeps the index alive as long as the image (Keep never replaces one).
  if (const std::shared_ptr<const MmdbWalkIndex> made = lazy.Made()) return made.get();
  // every record value and every node below node_count fits in 32 bits
  return lazy.Keep(BuildWalkIndex(image, startNode)).get();
}

int MmdbWalkTree(const CountryDatabaseImage& image, const uint8_t* bits, int bitCount, uint64_t startNode,
                 uint64_t* dataOffset) {
  const uint64_t nodes = image.status.node_count;
  if (nodes * image.node_size > image.data_start || image.data_start > image.bytes.size()) return -1;
  const uint8_t* tree = image.bytes.data();
  // the first bits' steps at once from the index of this node
  uint64_t node = startNode;
  int first = 0;
  static_assert(kMmdbWalkIndexMaxBits <= 24, "the index is read from the first three bytes");
  const MmdbWalkIndex* index = MmdbWalkIndexFrom(image, startNode);
  if (index && index->bits > 0 && bitCount >= index->bits) {
    uint32_t top = 0;
    for (int i = 0; i * 8 < index->bits; ++i) top |= static_cast<uint32_t>(bits[i]) << (16 - 8 * i);
    node = index->nodes[top >> (24 - index->bits)];
    first = index->bits;
  }
  switch (image.status.record_size) {
    case 24: node = WalkNodes<24>(tree, nodes, bits, first, bitCount, node); break;
    case 28: node = WalkNodes<28>(tree, nodes, bits, first, bitCount, node); break;
    case 32: node = WalkNodes<32>(tree, nodes, bits, first, bitCount, node); break;
    default: return -1;
  }
  if (node < nodes) return -1;
  if (node == nodes) return 0;
  if (node < nodes + 16) return -1;
  const uint64_t offset = node - nodes - 16;
  if (offset >= image.data_end - image.data_start) return -1;
  *dataOffset = offset;
  return 1;
}

namespace {

// Reads path[0]/path[1]... as a string; a missing key leaves it empty.
bool ReadPath(MmdbDecoder* d, uint64_t at, const char* const* path, int count, int depth, std::string* out) {
  for (int i = 0; i < count; ++i) {
    bool found = false;
    if (!MmdbMapFind(d, at, path[i], depth + i, &at, &found)) return false;
    if (!found) return true;
  }
  return MmdbReadString(d, at, depth + count, out);
}

}  // namespace

void MmdbDecodeCountry(const CountryDatabaseImage& image, const uint8_t* address, size_t length,
                       CountryResult* result) {
  *result = CountryResult();
  uint64_t offset = 0;
  int walk;
  if (length == 4) {
    walk = MmdbWalkTree(image, address, 32, image.ipv4_start, &offset);
  } else {
    if (image.status.ip_version != 6) return;
    walk = MmdbWalkTree(image, address, 128, 0, &offset);
  }
  if (walk != 1) return;
  MmdbDecoder d;
  d.bytes = image.bytes.data();
  d.start = image.data_start;
  d.end = image.data_end;
  const uint64_t record = image.data_start + offset;
  static const char* const kCode[] = {"iso_code"};
  static const char* const kName[] = {"names", "en"};
  static const char* const kContinent[] = {"continent", "code"};
  std::string code, name, continent;
  uint64_t country = 0;
  bool found = false;
  if (!MmdbMapFind(&d, record, "country", 0, &country, &found)) return;
  if (found && (!ReadPath(&d, country, kCode, 1, 1, &code) || !ReadPath(&d, country, kName, 2, 1, &name))) return;
  if (!ReadPath(&d, record, kContinent, 2, 0, &continent)) return;
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z' || code == "ZZ") return;
  result->kind = 1;
  result->code = code;
  result->name = name.empty() ? code : name;
  result->continent = continent;
}

CountryResult CountryLookupInImage(const CountryDatabaseImage* image, const std::string& address) {
  CountryResult result;
  uint8_t bytes[16];
  size_t length = 0;
  const int cls = MmdbLookupAddress(address, bytes, &length);
  if (cls != kAddressPublic) {
    result.kind = cls;
    return result;
  }
  if (!image) {
    result.kind = -1;
    return result;
  }
  MmdbDecodeCountry(*image, bytes, length, &result);
  return result;
}
