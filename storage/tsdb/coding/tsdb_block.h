// One encoded time-series block: rows of a column buffer turned into the
// big-endian block layout with its index entry, and a block's bytes decoded
// back into rows (or columns) of a time range. Knows nothing of segments or locks.
#pragma once

#include "storage/tsdb/coding/tsdb_codec.h"
#include "storage/tsdb/files/tsdb_index_entry.h"
#include "storage/tsdb/tsdb_row.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TsdbColumnBuffer;

struct TsdbEncodedBlock
{
    std::vector<uint8_t> bytes;
    TsdbIndexEntry entry;
    // Empty, or the sentence of a fault of the coder: a column whose coding
    // did not read back as written, and so was stored as floating values.
    std::string fault;
};

// One column of a block: the mode of its coding and its value stream.
struct TsdbEncodedColumn
{
    uint8_t mode = 0;
    std::vector<uint8_t> stream;
};

// Keeps *column and answers true when the block reader decodes it to the
// values of the rows at times bit for bit. Otherwise the column becomes the values' floating
// coding (XOR, which holds every bit pattern), *fault says which row read
// back wrong, and the answer is false; throws when even that coding does not
// read back, so that no block is written wrong.
bool TsdbKeepExactColumn(const double* values, const int64_t* times, size_t count, TsdbXorWindows windows,
                         TsdbEncodedColumn* column, std::string* fault);

// Encodes the rows of buffer (sorted by time, equal times merged) into one
// block stamped with schemaVersion. An empty buffer gives an empty block.
// Every column is decoded again and compared with what was written before
// the block is made (TsdbKeepExactColumn); the block's fault names any
// column that had to be coded again. parallel = false forces one thread (the
// result is the same either way); windows is how XOR columns choose their
// windows (tsdb_codec.h).
TsdbEncodedBlock TsdbEncodeRows(const TsdbColumnBuffer& buffer, uint32_t schemaVersion, bool parallel = true,
                                TsdbXorWindows windows = TsdbXorWindows::kNarrowest);

// Decodes a block of rowCount rows whose bytes are [block, block + length)
// and appends its rows within [from, to] (unsigned) with the requested
// columns to out. Answers false with *reason when the block's own fields do
// not fit its bytes; nothing is read beyond them.
bool TsdbDecodeRows(const uint8_t* block, size_t length, uint32_t rowCount, uint64_t from,
                    uint64_t to, const std::vector<int32_t>& columns, std::vector<TsdbRow>* out,
                    std::string* reason);
// The same rows appended column by column: their times to *times and the
// value of requested column q to (*values)[q] (resized to the columns).
bool TsdbDecodeColumns(const uint8_t* block, size_t length, uint32_t rowCount, uint64_t from, uint64_t to,
                       const std::vector<int32_t>& columns, std::vector<int64_t>* times,
                       std::vector<std::vector<double>>* values, std::string* reason);
