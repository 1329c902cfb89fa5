// CRC-32 (IEEE 802.3, reflected 0xEDB88320, as in zlib and PNG) that guards
// each stored time-series block. Not a general checksum library.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t TsdbCrc32(const uint8_t* data, size_t length);
