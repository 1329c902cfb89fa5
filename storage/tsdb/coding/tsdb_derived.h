// The derived coding of a time-series column: values that a fixed
// calculation gives from numbers held elsewhere, as a device's figures are
// made (a utilisation from a rate column and the link's speed, a rate from
// a counter column's differences over the interval, a mean of a few
// readings of a few decimals), held as that calculation, its numbers and the
// rows it does not give. Not the other codings (tsdb_codec.h,
// tsdb_scaled.h), nor the choice among them (tsdb_block.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The fewest rows a derived column is sought for.
constexpr size_t kTsdbDerivedMinRows = 16;

// The shortest derived stream of column target of cols (every column's
// values at times, one a row, ascending) shorter than limit bytes, or false
// when no calculation holds for most of its rows. A calculation may start
// from a column whose source[k] is set; *sourceColumn names the one it
// starts from (or stays as it was when it starts from numbers of its own).
// The stream reads back bit for bit only with that column's values; the
// caller checks it with TsdbDecodeDerived.
// Layout: a byte of form (bits 0-1 the start: 0 whole numbers of its own,
// 1 the values of a column, 2 their differences since the row before; bits
// 4-7 the decimal places of its own numbers), the column (32 bits,
// big-endian), the count of steps, two zero bytes, then 0xFF 0xFF (so that
// a reader that does not know the coding takes it for floating values and
// refuses it as an impossible window, never misreads it); each step a byte
// (1 multiply, 2 divide by its constant, 3 divide by the interval since the
// row before) and, for 1 and 2, the constant's 64 bits (big-endian); then as
// LEB128 numbers the count of rows of no value, the count of rows the
// calculation does not give, those rows (the first one's row, then each
// one's distance less one from the one before) in that order and each
// exception's 64 bits; and for numbers of its own the length of their
// scaled stream (tsdb_scaled.h, over the rows the calculation gives) and
// that stream.
// The calculations sought: those that start from a column's values (when
// values), else those from a column's differences, and with own those from
// numbers of the column's own (worth seeking only for values no scale holds).
bool TsdbEncodeDerived(const std::vector<std::vector<double>>& cols, const std::vector<uint8_t>& source,
                       size_t target, const int64_t* times, size_t limit, bool values, bool own,
                       std::vector<uint8_t>* out, uint32_t* sourceColumn);

// The column a derived stream starts from: true with *column when it starts
// from one, false when from numbers of its own or when the stream is too
// short to say (TsdbDecodeDerived then refuses it).
bool TsdbDerivedSource(const uint8_t* stream, size_t length, uint32_t* column);

// The count values of a derived stream of the rows at times; source holds
// the values of the column it starts from (null when it starts from its own
// numbers). False when the stream's fields do not fit count rows or the
// source; never reads beyond the stream.
bool TsdbDecodeDerived(const uint8_t* stream, size_t length, const int64_t* times, size_t count,
                       const std::vector<double>* source, std::vector<double>* out);
