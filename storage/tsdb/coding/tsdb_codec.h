// The three value codings inside a time-series block: times by delta of
// delta, floating values by XOR with the previous value, whole numbers by
// zig-zag LEB128 deltas. Decoders never read past the stream they are given:
// an exhausted stream yields zero bits (or a zero difference).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> TsdbEncodeTimes(const int64_t* times, size_t count);
std::vector<int64_t> TsdbDecodeTimes(const uint8_t* stream, size_t length, size_t count);

// How the XOR writer picks the window of each changed value (the reader
// takes any window): kNarrowest keeps the current window when it fits and is
// not dearer than opening the narrowest one that fits (12 bits more), and is
// quick; kSearched chooses the windows of the shortest stream the reader
// accepts for these values (one that also fits the next values may beat the
// narrowest), at a few times the cost.
enum class TsdbXorWindows
{
    kNarrowest,
    kSearched,
};
std::vector<uint8_t> TsdbEncodeXor(const double* values, size_t count,
                                   TsdbXorWindows windows = TsdbXorWindows::kSearched);
// Answers false when a new-window field is impossible (leading zeros and
// meaningful bits above 64): the stream is damaged.
bool TsdbDecodeXor(const uint8_t* stream, size_t length, size_t count, std::vector<double>* out);

void TsdbWriteVarint(uint64_t value, std::vector<uint8_t>* out);
uint64_t TsdbReadVarint(const uint8_t* data, size_t length, size_t* position);
std::vector<uint8_t> TsdbEncodeIntegers(const double* values, size_t count);
std::vector<double> TsdbDecodeIntegers(const uint8_t* stream, size_t length, size_t count);

// True when every value can be stored exactly as a 64-bit integer.
bool TsdbIsWholeNumbered(const double* values, size_t count);
