// The stored cabinet: the installed files in one folder of an MS-CAB file
// without compression, cut into checksummed data blocks of at most 32,768
// bytes. It is embedded in the installer database; no reader, no
// compression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One file of the cabinet: its name in the cabinet and its bytes (not owned).
struct CabFile {
  std::string name;
  const char* data = nullptr;
  size_t size = 0;
};

constexpr size_t kCabBlockSize = 32768;

// Writes the cabinet of files, in the order given, into out (emptied first).
void MsiCabinetWrite(const std::vector<CabFile>& files, std::string* out);

// The MS-CAB data checksum of size bytes, starting from seed.
uint32_t CabChecksum(const void* bytes, size_t size, uint32_t seed);
