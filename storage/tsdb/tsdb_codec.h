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

// Each changed value in a window of leading and trailing zero bits chosen
// to keep the whole stream short (opening a window costs 12 bits, so one
// that also fits the next values may beat the narrowest); the reader takes
// any window.
std::vector<uint8_t> TsdbEncodeXor(const double* values, size_t count);
// Answers false when a new-window field is impossible (leading zeros and
// meaningful bits above 64): the stream is damaged.
bool TsdbDecodeXor(const uint8_t* stream, size_t length, size_t count, std::vector<double>* out);

void TsdbWriteVarint(uint64_t value, std::vector<uint8_t>* out);
uint64_t TsdbReadVarint(const uint8_t* data, size_t length, size_t* position);
std::vector<uint8_t> TsdbEncodeIntegers(const double* values, size_t count);
std::vector<double> TsdbDecodeIntegers(const uint8_t* stream, size_t length, size_t count);

// True when every value can be stored exactly as a 64-bit integer.
bool TsdbIsWholeNumbered(const double* values, size_t count);
