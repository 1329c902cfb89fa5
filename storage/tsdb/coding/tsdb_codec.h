// The value codings inside a time-series block: times by delta of delta,
// floating values by XOR with the previous value, whole numbers by zig-zag
// LEB128 deltas, and decimals of a few places (a gauge of one decimal) as
// whole numbers of their last place, with the rows of no value listed apart.
// Decoders never read past the stream they are given: an exhausted stream
// yields zero bits (or a zero difference).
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
// The fewest bytes any XOR stream of the values takes, whatever its
// windows: the first value's 64 bits, a bit for each value that repeats the
// one before, and for every other value two bits and the meaningful bits of
// its XOR.
size_t TsdbXorLowerBoundBytes(const double* values, size_t count);
// Answers false when a new-window field is impossible (leading zeros and
// meaningful bits above 64): the stream is damaged.
bool TsdbDecodeXor(const uint8_t* stream, size_t length, size_t count, std::vector<double>* out);

void TsdbWriteVarint(uint64_t value, std::vector<uint8_t>* out);
uint64_t TsdbReadVarint(const uint8_t* data, size_t length, size_t* position);
std::vector<uint8_t> TsdbEncodeIntegers(const double* values, size_t count);
std::vector<double> TsdbDecodeIntegers(const uint8_t* stream, size_t length, size_t count);

// True when every value can be stored exactly as a 64-bit integer.
bool TsdbIsWholeNumbered(const double* values, size_t count);

// The most decimal places the decimal stream takes.
constexpr int kTsdbMaxDecimals = 12;
// The NaN that stands for no value: the one NaN the streams that list the
// rows of no value apart give back.
constexpr uint64_t kTsdbNoValueBits = 0x7FF8000000000000ull;
// The whole number w of v's last place with places (0 to kTsdbMaxDecimals)
// when TsdbDecimalValue(w, places) is v bit for bit and |w| < 2^53.
bool TsdbWholeOfPlace(double v, int places, int64_t* w);
// w / 10^places, as the decimal readers give it.
double TsdbDecimalValue(int64_t w, int places);

// The fewest decimal places p (0 to kTsdbMaxDecimals) with which every value
// that is not NaN reads back bit for bit as a whole number w of its last
// place, w / 10^p; -1 when there is none (an infinity, negative zero, too
// many places, too large a number, a NaN other than that of no value,
// 0x7FF8000000000000).
int TsdbDecimalPlaces(const double* values, size_t count);
// The decimal stream of values with p places (TsdbDecimalPlaces): a byte p,
// the count of NaN rows and the gaps between them as LEB128 numbers (the
// first one's row, then each one's distance less one from the one before),
// then the integer stream of w over the other rows. False, with *out empty,
// when a value that is not NaN does not read back bit for bit with p places.
bool TsdbEncodeDecimals(const double* values, size_t count, int places, std::vector<uint8_t>* out);
// False when the stream's places or NaN rows do not fit count rows.
bool TsdbDecodeDecimals(const uint8_t* stream, size_t length, size_t count, std::vector<double>* out);
