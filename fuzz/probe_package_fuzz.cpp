// The probe package's inputs from outside and its archives: the Host
// header's validation (a host that passes holds only name bytes, or is an
// IPv6 literal, and never a record separator, '=' or a control byte), zip
// stream entry sequences and bundles over a reader whose chunk sizes the
// input picks, each archive read back by the target's own small reader
// (the end record, every directory entry, its local header, its CRC).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "probes/packaging/probe_package.h"
#include "probes/packaging/zip_writer.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

uint32_t Le32(const std::string& b, size_t at) {
  Check(at + 4 <= b.size());
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t Le16(const std::string& b, size_t at) {
  Check(at + 2 <= b.size());
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}

// A bitwise CRC-32, apart from the writer's.
uint32_t Crc(const std::string& data) {
  uint32_t c = 0xFFFFFFFF;
  for (const char ch : data) {
    c ^= uint8_t(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

// Reads the archive back and checks it holds exactly these entries.
void ReadBack(const std::string& z, const std::vector<std::pair<std::string, std::string>>& entries) {
  Check(z.size() >= 22);
  const size_t end = z.size() - 22;
  Check(Le32(z, end) == 0x06054B50);
  Check(Le16(z, end + 8) == entries.size() && Le16(z, end + 10) == entries.size());
  const size_t dirSize = Le32(z, end + 12), dirOffset = Le32(z, end + 16);
  Check(dirOffset + dirSize == end);
  size_t at = dirOffset, local = 0;
  for (const auto& [name, data] : entries) {
    Check(Le32(z, at) == 0x02014B50);
    const size_t nameLength = Le16(z, at + 28);
    Check(z.compare(at + 46, nameLength, name) == 0 && nameLength == name.size());
    const uint32_t crc = Le32(z, at + 16);
    Check(crc == Crc(data) && Le32(z, at + 20) == data.size() && Le32(z, at + 24) == data.size());
    const size_t offset = Le32(z, at + 42);
    Check(offset == local);
    Check(Le32(z, offset) == 0x04034B50 && Le32(z, offset + 14) == crc && Le16(z, offset + 26) == nameLength);
    Check(z.compare(offset + 30 + nameLength, data.size(), data) == 0);
    local = offset + 30 + nameLength + data.size();
    at += 46 + nameLength;
  }
  Check(local == dirOffset && at == end);
}

struct ChunkReader {
  const std::string* data;
  const uint8_t* sizes;
  size_t count;
  size_t next = 0;
};
int ChunkRead(void* context, int64_t offset, char* buffer, int64_t want, int64_t* got) {
  auto* r = static_cast<ChunkReader*>(context);
  const size_t at = static_cast<size_t>(offset) < r->data->size() ? static_cast<size_t>(offset) : r->data->size();
  const size_t left = r->data->size() - at;
  // A read returns 0 only at the end, as pread(2) does.
  size_t n = r->count ? r->sizes[r->next++ % r->count] : 0;
  if (n == 0) n = static_cast<size_t>(want);
  if (n > static_cast<size_t>(want)) n = static_cast<size_t>(want);
  if (n > left) n = left;
  memcpy(buffer, r->data->data() + at, n);
  *got = static_cast<int64_t>(n);
  return 0;
}

// The whole archive a planned stream writes.
std::string Written(CZipStream* zip) {
  std::string bytes, reason;
  const auto collect = [](void* context, const char* data, size_t length) {
    static_cast<std::string*>(context)->append(data, length);
    return true;
  };
  Check(zip->Write(collect, &bytes, &reason) == 0 && static_cast<int64_t>(bytes.size()) == zip->Size());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const std::string header = input.substr(0, input.find('\0'));
      const std::string host = HostFromHostHeader(header.c_str());
      Check(host.size() <= 253 + 2 && host.size() <= header.size());
      for (const char c : host) {
        Check(c > 0x20 && c < 0x7f && c != '=' && c != '\x0f');
      }
      if (!host.empty() && host[0] != '[' && host.find(':') == std::string::npos) {
        Check(host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
              std::string::npos);
      }
      const std::string name = ProbeZipName(host);
      Check(name.rfind("Norvane-Probe-", 0) == 0);
      break;
    }
    case 1: {
      // Entries: a name length, a data length (bytes), then the bytes.
      std::vector<std::pair<std::string, std::string>> entries;
      size_t at = 0;
      while (at + 2 <= input.size() && entries.size() < 64) {
        const size_t nameLength = uint8_t(input[at]) % 32, dataLength = uint8_t(input[at + 1]) * 7;
        at += 2;
        const std::string name = input.substr(at, nameLength);
        at += name.size();
        std::string bytes = input.substr(at, dataLength);
        at += bytes.size();
        entries.emplace_back(name, std::move(bytes));
      }
      CZipStream zip;
      for (const auto& [name, bytes] : entries)
        Check(zip.AddText(name, bytes.data(), static_cast<int64_t>(bytes.size())) == 0);
      std::string reason;
      Check(zip.Plan(&reason) == 0);
      ReadBack(Written(&zip), entries);
      Check(zip.AddText("late", "x", 1) == 1);
      break;
    }
    default: {
      // A bundle whose reader returns the chunk sizes the input names; the
      // installer's size may differ from what the reader holds.
      if (input.size() < 2) return 0;
      const size_t chunks = uint8_t(input[0]) % 8;
      const int64_t delta = int8_t(input[1]) % 3;
      if (input.size() < 2 + chunks) return 0;
      const std::string msi = input.substr(2 + chunks);
      ChunkReader reader{&msi, data + 3, chunks};
      const int64_t declared = static_cast<int64_t>(msi.size()) + delta;
      const std::string config = "mode = probe\r\n", readme = "readme";
      CZipStream zip;
      std::string reason;
      const int rc = PlanProbeBundle(ChunkRead, &reader, declared, config, "ca", 2, readme, &zip, &reason);
      if (rc == 0) {
        Check(delta == 0 && !msi.empty());
        ReadBack(Written(&zip), {{"NorvaneProbe.msi", msi}, {"norvand.cnf", config}, {"ca.pem", "ca"},
                                 {"README.txt", readme}});
      } else {
        Check(!reason.empty());
      }
      break;
    }
  }
  return 0;
}
