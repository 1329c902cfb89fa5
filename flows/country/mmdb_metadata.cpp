// The metadata checks of the country file: the marker in the last 128 KiB,
// the keys the service needs and the refusals, each with its sentence; on
// success the figures the tree walk and the decoder rely on.
#include <cstring>

#include "flows/country/mmdb_image.h"

namespace {

const uint8_t kMarker[14] = {0xAB, 0xCD, 0xEF, 'M', 'a', 'x', 'M', 'i', 'n', 'd', '.', 'c', 'o', 'm'};
constexpr uint64_t kMarkerWindow = 131072;

struct MetadataKeys {
  bool major = false, minor = false, nodes = false, record = false, ip = false, epoch = false, type = false;
  uint64_t major_v = 0, minor_v = 0, nodes_v = 0, record_v = 0, ip_v = 0, epoch_v = 0;
  std::string type_v, description;
};

bool KeyIs(const uint8_t* p, uint64_t n, const char* name) {
  return n == std::strlen(name) && std::memcmp(p, name, n) == 0;
}

// Reads every entry of the map; false with *error set.
bool ReadKeys(MmdbDecoder* d, uint64_t pos, MetadataKeys* k, std::string* error) {
  MmdbControl map;
  if (!MmdbResolveValue(d, pos, 0, &map)) {
    *error = "the metadata cannot be read: " + d->error;
    return false;
  }
  if (map.type != kMmdbMap) {
    *error = "the metadata is not a map";
    return false;
  }
  uint64_t at = map.payload;
  for (uint64_t i = 0; i < map.size; ++i) {
    MmdbControl key;
    uint64_t valuePos = 0;
    if (!MmdbReadControl(d, at, &key)) break;
    if (key.type == kMmdbPointer) {
      valuePos = key.payload;
      if (!MmdbReadControl(d, key.target, &key)) break;
      if (key.type == kMmdbPointer) {
        d->Fail("a pointer points to a pointer");
        break;
      }
    }
    if (key.type != kMmdbString) {
      *error = "a metadata key is not a string";
      return false;
    }
    if (key.size > d->end - key.payload) {
      *error = "a metadata key runs past the end of the file";
      return false;
    }
    if (valuePos == 0) valuePos = key.payload + key.size;
    const uint8_t* name = d->bytes + key.payload;
    bool ok = true;
    if (KeyIs(name, key.size, "binary_format_major_version")) ok = k->major = MmdbReadUint(d, valuePos, 1, &k->major_v);
    else if (KeyIs(name, key.size, "binary_format_minor_version")) ok = k->minor = MmdbReadUint(d, valuePos, 1, &k->minor_v);
    else if (KeyIs(name, key.size, "node_count")) ok = k->nodes = MmdbReadUint(d, valuePos, 1, &k->nodes_v);
    else if (KeyIs(name, key.size, "record_size")) ok = k->record = MmdbReadUint(d, valuePos, 1, &k->record_v);
    else if (KeyIs(name, key.size, "ip_version")) ok = k->ip = MmdbReadUint(d, valuePos, 1, &k->ip_v);
    else if (KeyIs(name, key.size, "build_epoch")) ok = k->epoch = MmdbReadUint(d, valuePos, 1, &k->epoch_v);
    else if (KeyIs(name, key.size, "database_type")) ok = k->type = MmdbReadString(d, valuePos, 1, &k->type_v);
    else if (KeyIs(name, key.size, "description")) {
      uint64_t en = 0;
      bool found = false;
      ok = MmdbMapFind(d, valuePos, "en", 1, &en, &found) && (!found || MmdbReadString(d, en, 2, &k->description));
    }
    if (!ok || !MmdbSkipValue(d, valuePos, 1, &at)) break;
  }
  if (!d->error.empty()) {
    *error = "the metadata cannot be read: " + d->error;
    return false;
  }
  return true;
}

std::string Num(uint64_t v) { return std::to_string(v); }

}  // namespace

bool MmdbReadMetadata(CountryDatabaseImage* image, std::string* error) {
  const uint64_t size = image->bytes.size();
  if (size == 0) {
    *error = "the file is empty (0 bytes)";
    return false;
  }
  const uint8_t* bytes = image->bytes.data();
  uint64_t marker = UINT64_MAX;
  if (size >= sizeof kMarker) {
    const uint64_t last = size - sizeof kMarker;
    const uint64_t lowest = size > kMarkerWindow ? size - kMarkerWindow : 0;
    for (uint64_t p = last + 1; p-- > lowest;) {
      if (bytes[p] == kMarker[0] && std::memcmp(bytes + p, kMarker, sizeof kMarker) == 0) {
        marker = p;
        break;
      }
    }
  }
  if (marker == UINT64_MAX) {
    *error = "no MaxMind DB metadata marker in the last 128 KiB of the file";
    return false;
  }
  MmdbDecoder d;
  d.bytes = bytes;
  d.start = marker + sizeof kMarker;
  d.end = size;
  MetadataKeys k;
  if (!ReadKeys(&d, d.start, &k, error)) return false;
  if (!k.major) {
    *error = "the metadata has no binary_format_major_version";
    return false;
  }
  if (k.major_v != 2) {
    *error = "binary_format_major_version is " + Num(k.major_v) + ", not 2";
    return false;
  }
  const struct {
    bool present;
    const char* name;
  } required[] = {{k.nodes, "node_count"},
                  {k.record, "record_size"},
                  {k.ip, "ip_version"},
                  {k.epoch, "build_epoch"},
                  {k.type, "database_type"}};
  for (const auto& r : required) {
    if (!r.present) {
      *error = std::string("the metadata has no ") + r.name;
      return false;
    }
  }
  if (k.record_v != 24 && k.record_v != 28 && k.record_v != 32) {
    *error = "record_size " + Num(k.record_v) + " is not 24, 28 or 32";
    return false;
  }
  if (k.ip_v != 4 && k.ip_v != 6) {
    *error = "ip_version " + Num(k.ip_v) + " is not 4 or 6";
    return false;
  }
  if (k.nodes_v == 0) {
    *error = "node_count is 0";
    return false;
  }
  if (k.nodes_v > 4294967280ull) {
    *error = "node_count is too large";
    return false;
  }
  const uint64_t treeSize = k.nodes_v * k.record_v / 4;
  if (treeSize + 16 > marker || treeSize + 16 >= (1ull << 32)) {
    *error = "the search tree (node_count " + Num(k.nodes_v) + ", record_size " + Num(k.record_v) +
             ") and its 16-byte separator do not fit before the metadata";
    return false;
  }
  for (uint64_t i = 0; i < 16; ++i) {
    if (bytes[treeSize + i] != 0) {
      *error = "the 16 bytes after the search tree are not zero";
      return false;
    }
  }
  CountryDatabaseStatus& s = image->status;
  s.build_epoch = static_cast<int64_t>(k.epoch_v);
  s.node_count = static_cast<uint32_t>(k.nodes_v);
  s.record_size = static_cast<uint32_t>(k.record_v);
  s.ip_version = static_cast<uint32_t>(k.ip_v);
  s.format_major = 2;
  s.format_minor = static_cast<uint32_t>(k.minor_v);
  s.database_type = k.type_v;
  s.description = k.description;
  s.file_size = size;
  image->data_start = treeSize + 16;
  image->data_end = marker;
  image->node_size = s.record_size / 4;
  image->ipv4_start = 0;
  if (s.ip_version == 6) {
    uint64_t node = 0;
    for (int i = 0; i < 96 && node < s.node_count; ++i) node = MmdbReadRecord(*image, node, 0);
    image->ipv4_start = node;
  }
  return true;
}
