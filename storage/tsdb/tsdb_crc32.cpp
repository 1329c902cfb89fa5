// Table-driven CRC-32; the table is built once, on first use, thread-safely.
#include "storage/tsdb/tsdb_crc32.h"

#include <array>

namespace {
std::array<uint32_t, 256> BuildTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
}  // namespace

uint32_t TsdbCrc32(const uint8_t* data, size_t length)
{
    static const std::array<uint32_t, 256> table = BuildTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
