// The scaled coding of a time-series column: values that are whole numbers
// of one scale (whole numbers, decimals of a few places, or whole numbers per
// second of the interval since the column's previous value, as a counter's
// rate is), held as those whole numbers divided by their common factor, with
// their differences of order 0, 1 or 2 written in adaptive Rice codes of a
// few bits each. Rows of no value are listed apart. Not the other codings of
// a block (tsdb_codec.h), nor the choice among them (tsdb_block.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The shortest scaled stream of values at times (ascending, one a row), or
// false when no scale holds every value that is not the NaN of no value bit
// for bit (a NaN of another kind, an infinity, negative zero, too many
// places, a quotient of no whole number).
// Layout: a byte of form (bits 0-3 decimal places, bits 4-5 the order of
// the differences, bit 6 per second of the interval), the common factor and,
// per second, the first value's interval (0: its 64 bits follow, big-endian)
// as LEB128 numbers, the count of rows of no value as one, then a bit
// stream: those rows (the first one's row, then each one's distance less one
// from the one before) as Rice codes, the first order + 1 differences as a
// 7-bit length and that many bits of their zig-zag form, and the rest as
// Rice codes. A Rice code's parameter follows the mean of the last few of
// its kind; one of 20 ones is followed by a 6-bit length less one and the
// value's bits.
// places is TsdbDecimalPlaces of the values, as the caller has it already
// (any value when they are whole numbers).
bool TsdbEncodeScaled(const double* values, const int64_t* times, size_t count, int places,
                      std::vector<uint8_t>* out);

// The count values of a scaled stream of the rows at times. False when the
// stream's fields do not fit count rows; never reads beyond the stream.
bool TsdbDecodeScaled(const uint8_t* stream, size_t length, const int64_t* times, size_t count,
                      std::vector<double>* out);
