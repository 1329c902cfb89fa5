// Fuzz target: the country file reader on arbitrary images. The input is
// read as a whole file first; then, so that the search tree and the data
// section get arbitrary bytes too, as the tree and data of a file whose
// metadata (record size and node count from the first two bytes) is sound
// and whose separator is zero. Every accepted image answers a fixed list
// of look-ups: no read outside the image, every answer is a country with a
// two-letter code or "unknown", and the walks that begin at the image's
// index answer as the walks from the root.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flows/country/mmdb_image.h"

namespace {

const char* const kAddresses[] = {"8.8.8.8",          "1.1.1.1",       "200.1.2.3",        "128.0.0.1",
                                  "2a00:1450::1",     "2001:db9::1",   "3fff:ffff::ffff",  "::ffff:9.9.9.9",
                                  "2002:0102:0304::", "64:ff9b::5.6.7.8", "0.255.255.255", "10.0.0.1"};

void LookUpAll(const CountryDatabaseImage& image) {
  if (image.data_start > image.data_end || image.data_end > image.bytes.size()) __builtin_trap();
  // the same image walked from the root at every step: the same answers
  CountryDatabaseImage stepwise = image;
  stepwise.use_walk_indexes = false;
  for (const char* address : kAddresses) {
    const CountryResult r = CountryLookupInImage(&image, address);
    const CountryResult again = CountryLookupInImage(&stepwise, address);
    if (r.kind != again.kind || r.code != again.code || r.name != again.name || r.continent != again.continent)
      __builtin_trap();
    if (r.kind == 1) {
      if (r.code.size() != 2 || r.code[0] < 'A' || r.code[0] > 'Z' || r.code[1] < 'A' || r.code[1] > 'Z' ||
          r.name.empty())
        __builtin_trap();
    } else if (r.kind != 0 && r.kind != kAddressPrivate && r.kind != kAddressReserved) {
      __builtin_trap();
    }
  }
}

void AppendControl(std::string* out, int type, size_t size) {
  out->push_back(static_cast<char>((type << 5) | static_cast<int>(size)));
}

void AppendString(std::string* out, const char* text) {
  AppendControl(out, 2, std::strlen(text));
  *out += text;
}

void AppendUint32(std::string* out, uint32_t v) {
  AppendControl(out, 6, 4);
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CountryDatabaseImage raw;
  raw.bytes.assign(data, data + size);
  std::string error;
  if (MmdbReadMetadata(&raw, &error)) {
    LookUpAll(raw);
  } else if (error.empty()) {
    __builtin_trap();
  }
  if (size < 2) return 0;
  static const uint32_t kRecordSizes[] = {24, 28, 32};
  const uint32_t recordSize = kRecordSizes[data[0] % 3];
  const uint32_t nodeSize = recordSize / 4;
  const size_t body = size - 2;
  const uint32_t nodes = 1 + static_cast<uint32_t>(data[1] % (body / nodeSize + 1));
  if (static_cast<uint64_t>(nodes) * nodeSize + 16 > body + 16) return 0;
  CountryDatabaseImage built;
  std::string file(reinterpret_cast<const char*>(data) + 2, body);
  const size_t tree = static_cast<size_t>(nodes) * nodeSize;
  file.insert(tree, std::string(16, '\0'));
  file += std::string("\xAB\xCD\xEF", 3) + "MaxMind.com";
  AppendControl(&file, 7, 6);
  AppendString(&file, "binary_format_major_version");
  AppendUint32(&file, 2);
  AppendString(&file, "node_count");
  AppendUint32(&file, nodes);
  AppendString(&file, "record_size");
  AppendUint32(&file, recordSize);
  AppendString(&file, "ip_version");
  AppendUint32(&file, data[0] & 0x80 ? 4 : 6);
  AppendString(&file, "build_epoch");
  AppendUint32(&file, 1767225600);
  AppendString(&file, "database_type");
  AppendString(&file, "fuzz");
  built.bytes.assign(file.begin(), file.end());
  if (!MmdbReadMetadata(&built, &error)) __builtin_trap();
  LookUpAll(built);
  return 0;
}
