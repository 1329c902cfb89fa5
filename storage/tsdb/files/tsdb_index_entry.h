// The 56-byte little-endian record that describes one stored block in a
// segment's index file, with its conversion to and from file bytes.
#pragma once

#include <cstdint>

struct TsdbIndexEntry
{
    uint64_t firstTime = 0;
    uint64_t lastTime = 0;
    uint64_t blockOffset = 0;
    uint32_t blockLength = 0;
    uint32_t rawSize = 0;
    uint32_t rows = 0;
    uint32_t schemaVersion = 0;
    uint32_t columns = 0;
    uint32_t crc = 0;
    uint64_t blockSequence = 0;
};

constexpr unsigned kTsdbIndexEntrySize = 56;

void TsdbIndexEntryToBytes(const TsdbIndexEntry& e, uint8_t out[kTsdbIndexEntrySize]);
TsdbIndexEntry TsdbIndexEntryFromBytes(const uint8_t in[kTsdbIndexEntrySize]);
