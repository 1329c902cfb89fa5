// Byte form of the index entry (little-endian, no padding).
#include "storage/tsdb/files/tsdb_index_entry.h"

namespace {
void Put(uint8_t* p, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t Get(const uint8_t* p, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
}  // namespace

void TsdbIndexEntryToBytes(const TsdbIndexEntry& e, uint8_t out[kTsdbIndexEntrySize])
{
    Put(out + 0, e.firstTime, 8);
    Put(out + 8, e.lastTime, 8);
    Put(out + 16, e.blockOffset, 8);
    Put(out + 24, e.blockLength, 4);
    Put(out + 28, e.rawSize, 4);
    Put(out + 32, e.rows, 4);
    Put(out + 36, e.schemaVersion, 4);
    Put(out + 40, e.columns, 4);
    Put(out + 44, e.crc, 4);
    Put(out + 48, e.blockSequence, 8);
}

TsdbIndexEntry TsdbIndexEntryFromBytes(const uint8_t in[kTsdbIndexEntrySize])
{
    TsdbIndexEntry e;
    e.firstTime = Get(in + 0, 8);
    e.lastTime = Get(in + 8, 8);
    e.blockOffset = Get(in + 16, 8);
    e.blockLength = static_cast<uint32_t>(Get(in + 24, 4));
    e.rawSize = static_cast<uint32_t>(Get(in + 28, 4));
    e.rows = static_cast<uint32_t>(Get(in + 32, 4));
    e.schemaVersion = static_cast<uint32_t>(Get(in + 36, 4));
    e.columns = static_cast<uint32_t>(Get(in + 40, 4));
    e.crc = static_cast<uint32_t>(Get(in + 44, 4));
    e.blockSequence = Get(in + 48, 8);
    return e;
}
