// Builds compound files from arbitrary stream sets (names and sizes taken
// from the input) and reads each back with a small reader of its own: the
// file's length must be what the writer's sizing gives, the FAT chains must
// stay in the file, the directory must hold every stream with its name and
// size, the root's tree must visit every stream once in name order, and
// every stream's bytes must read back through the FAT or the mini FAT.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "probes/packaging/compound_file.h"
#include "service/buffer/string_buffer.h"

namespace {

uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Check(bool ok) {
  if (!ok) abort();
}

struct reader_t {
  const unsigned char* file;
  uint64_t sectors;  // after the header
  const unsigned char* Sector(uint32_t s) const { return file + 512 * (uint64_t{s} + 1); }
  uint32_t Fat(uint32_t s) const {
    // The FAT sectors are listed in the header's DIFAT (and DIFAT sectors).
    uint32_t index = s / 128;
    uint32_t fatSector;
    if (index < 109) {
      fatSector = Le32(file + 76 + 4 * index);
    } else {
      uint32_t k = (index - 109) / 127, j = (index - 109) % 127;
      uint32_t difat = Le32(file + 68);
      for (uint32_t i = 0; i < k; ++i) difat = Le32(Sector(difat) + 508);
      Check(difat < sectors);
      fatSector = Le32(Sector(difat) + 4 * j);
    }
    Check(fatSector < sectors);
    return Le32(Sector(fatSector) + 4 * (s % 128));
  }
  // The bytes of a chain of sectors from start, size bytes of them.
  std::string Read(uint32_t start, uint64_t size) const {
    std::string out;
    uint64_t guard = 0;
    for (uint32_t s = start; out.size() < size; s = Fat(s)) {
      Check(s < sectors && ++guard <= sectors);
      out.append(reinterpret_cast<const char*>(Sector(s)), 512);
    }
    out.resize(static_cast<size_t>(size));
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input: per stream a name length (1..31), that many name bytes (a unit
  // each, shifted into a wider range by the top bit) and a 16-bit size.
  std::vector<CfbStream> streams;
  std::vector<std::string> bytes;
  bytes.reserve(300);
  size_t at = 0, budget = 1u << 18;  // bytes of stream data per run
  while (at < size && streams.size() < 300) {
    size_t len = 1 + data[at++] % 31;
    if (at + len + 2 > size) break;
    CfbStream s;
    for (size_t i = 0; i < len; ++i) {
      uint8_t b = data[at++];
      s.name.push_back(static_cast<char16_t>(b & 0x80 ? 0x3800 + b : (b ? b : 'x')));
    }
    size_t n = data[at] | size_t{data[at + 1]} << 8;
    at += 2;
    if (n > 60000) n = (n - 60000) * 16;  // a few streams well past the cutoff
    if (n > budget) n = budget;
    budget -= n;
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * 31 + streams.size());
    bytes.push_back(std::move(b));
    s.data = bytes.back().data();
    s.size = n;
    streams.push_back(std::move(s));
  }

  CStringBuffer out;
  Check(CompoundFileWrite(streams, &out) == 0);
  const unsigned char* file = reinterpret_cast<const unsigned char*>(out.Data());
  const uint64_t length = static_cast<uint64_t>(out.Length());

  // The length the writer's own sizing gives.
  uint64_t miniSectors = 0, large = 0;
  for (const CfbStream& s : streams) {
    if (s.size >= kCfbMiniStreamCutoff)
      large += (s.size + 511) / 512;
    else
      miniSectors += (s.size + 63) / 64;
  }
  const uint64_t dataSectors =
      ((streams.size() + 1) * 128 + 511) / 512 + (4 * miniSectors + 511) / 512 + (64 * miniSectors + 511) / 512 + large;
  uint32_t f = 0, d = 0;
  Check(CompoundFileSizing(dataSectors, &f, &d) == 0);
  Check(length == (f + d + dataSectors + 1) * 512);
  Check(memcmp(file, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0);
  Check(Le32(file + 44) == f && Le32(file + 72) == d);

  reader_t r{file, length / 512 - 1};
  const std::string dir = r.Read(Le32(file + 48), (streams.size() + 1) * 128);
  auto entry = [&dir](size_t i) { return reinterpret_cast<const unsigned char*>(dir.data()) + 128 * i; };
  Check(entry(0)[66] == 5);
  std::string mini;
  if (Le32(entry(0) + 120)) mini = r.Read(Le32(entry(0) + 116), Le32(entry(0) + 120));
  std::string miniFat;
  if (Le32(file + 64)) miniFat = r.Read(Le32(file + 60), uint64_t{Le32(file + 64)} * 512);

  for (size_t i = 0; i < streams.size(); ++i) {
    const unsigned char* e = entry(i + 1);
    const CfbStream& s = streams[i];
    Check(e[66] == 2);
    Check(e[64] == 2 * s.name.size() + 2);
    for (size_t u = 0; u < s.name.size(); ++u) Check((e[2 * u] | e[2 * u + 1] << 8) == s.name[u]);
    const uint32_t sz = Le32(e + 120), start = Le32(e + 116);
    Check(sz == s.size);
    std::string got;
    if (sz >= kCfbMiniStreamCutoff) {
      got = r.Read(start, sz);
    } else if (sz > 0) {
      uint64_t guard = 0;
      const unsigned char* mf = reinterpret_cast<const unsigned char*>(miniFat.data());
      for (uint32_t m = start; got.size() < sz; m = Le32(mf + 4 * m)) {
        Check(uint64_t{m} * 64 + 64 <= mini.size() && uint64_t{m} * 4 + 4 <= miniFat.size() && ++guard <= sz);
        got.append(mini, uint64_t{m} * 64, 64);
      }
      got.resize(sz);
    }
    Check(got == std::string(s.data, s.size));
  }

  // The root's tree: every stream once, in name order.
  std::vector<uint32_t> order, stack;
  std::vector<bool> seen(streams.size() + 1, false);
  uint32_t node = Le32(entry(0) + 76);
  while (node != kCfbNoStream || !stack.empty()) {
    while (node != kCfbNoStream) {
      Check(node >= 1 && node <= streams.size() && !seen[node]);
      seen[node] = true;
      stack.push_back(node);
      node = Le32(entry(node) + 68);
    }
    node = stack.back();
    stack.pop_back();
    order.push_back(node);
    node = Le32(entry(node) + 72);
  }
  Check(order.size() == streams.size());
  for (size_t i = 1; i < order.size(); ++i)
    Check(CfbCompareNames(streams[order[i - 1] - 1].name, streams[order[i] - 1].name) <= 0);
  return 0;
}
