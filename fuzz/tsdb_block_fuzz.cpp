// Fuzz target: decoding of one time-series block and of its streams from
// arbitrary bytes (as rows and as columns, which must agree), and the XOR,
// decimal and scaled writers on the block's bytes read as values.
// Input: 4 bytes row count (little-endian), 1 byte of requested columns,
// then the block.
#include "storage/tsdb/coding/tsdb_block.h"
#include "storage/tsdb/coding/tsdb_codec.h"
#include "storage/tsdb/coding/tsdb_derived.h"
#include "storage/tsdb/coding/tsdb_crc32.h"
#include "storage/tsdb/coding/tsdb_scaled.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint32_t rows = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16
                          | uint32_t(data[3]) << 24;
    std::vector<int32_t> columns;
    for (int bit = 0; bit < 8; ++bit)
        if (data[4] & (1u << bit))
            columns.push_back(bit == 7 ? -1 : bit % 4);
    const uint8_t* block = data + 5;
    const size_t length = size - 5;

    std::vector<TsdbRow> out;
    std::string reason;
    TsdbDecodeRows(block, length, rows, 0, ~uint64_t{0}, columns, &out, &reason);
    TsdbDecodeRows(block, length, rows, rows, rows * 2ull, columns, &out, &reason);
    (void)TsdbCrc32(block, length);

    // Column by column, the same rows.
    for (const auto& [from, to] : {std::pair<uint64_t, uint64_t>{0, ~uint64_t{0}}, {rows, rows * 2ull}}) {
        std::vector<TsdbRow> asRows;
        std::vector<int64_t> times;
        std::vector<std::vector<double>> values(columns.size());
        std::string why, whyColumns;
        const bool rowsRead = TsdbDecodeRows(block, length, rows, from, to, columns, &asRows, &why);
        const bool columnsRead = TsdbDecodeColumns(block, length, rows, from, to, columns, &times, &values, &whyColumns);
        if (rowsRead != columnsRead || why != whyColumns)
            __builtin_trap();
        if (!rowsRead)
            continue;
        if (times.size() != asRows.size() || values.size() != columns.size())
            __builtin_trap();
        for (size_t r = 0; r < asRows.size(); ++r) {
            if (times[r] != asRows[r].time)
                __builtin_trap();
            for (size_t q = 0; q < columns.size(); ++q)
                if (values[q].size() != asRows.size()
                    || std::memcmp(&values[q][r], &asRows[r].values[q], sizeof(double)) != 0)
                    __builtin_trap();
        }
    }

    // The stream decoders on their own, with counts a block could hold.
    const size_t count = std::min<size_t>(rows, length * 8 + 1);
    const std::vector<int64_t> times = TsdbDecodeTimes(block, length, count);
    std::vector<double> values;
    TsdbDecodeXor(block, length, count, &values);
    (void)TsdbDecodeIntegers(block, length, std::min<size_t>(rows, length + 1));
    TsdbDecodeDecimals(block, length, std::min<size_t>(rows, length + 1), &values);
    TsdbDecodeScaled(block, length, times.data(), count, &values);
    {
        std::vector<double> source(count, 1.5), derived;
        TsdbDecodeDerived(block, length, times.data(), count, nullptr, &derived);
        TsdbDecodeDerived(block, length, times.data(), count, &source, &derived);
        uint32_t column = 0;
        (void)TsdbDerivedSource(block, length, &column);
    }
    size_t pos = 0;
    while (pos < length)
        (void)TsdbReadVarint(block, length, &pos);

    // What the XOR writer writes reads back bit for bit, whatever windows it
    // chose.
    std::vector<double> written(length / 8);
    if (!written.empty())
        std::memcpy(written.data(), block, written.size() * 8);
    for (TsdbXorWindows windows : {TsdbXorWindows::kNarrowest, TsdbXorWindows::kSearched}) {
        const std::vector<uint8_t> stream = TsdbEncodeXor(written.data(), written.size(), windows);
        if (!TsdbDecodeXor(stream.data(), stream.size(), written.size(), &values) || values.size() != written.size()
            || (!written.empty() && std::memcmp(values.data(), written.data(), written.size() * 8) != 0))
            __builtin_trap();
    }
    // What the decimal and scaled writers write (for values they take) reads
    // back bit for bit; as rows of short decimals, those of whole tenths of
    // the bytes, at times some seconds apart.
    for (bool tenths : {false, true}) {
        if (tenths)
            for (size_t i = 0; i < written.size(); ++i)
                written[i] = std::isnan(written[i]) ? NAN : double(block[i * 8] % 200) / 10;
        const int places = TsdbDecimalPlaces(written.data(), written.size());
        if (tenths && places < 0)
            __builtin_trap();
        if (places < 0)
            continue;
        std::vector<uint8_t> stream;
        std::vector<int64_t> at(written.size());
        for (size_t i = 0; i < at.size(); ++i)
            at[i] = 1700000000 + 30 * int64_t(i) + block[i * 8 + 7] % 3;
        if (!TsdbEncodeScaled(written.data(), at.data(), written.size(), places, &stream)
            || !TsdbDecodeScaled(stream.data(), stream.size(), at.data(), written.size(), &values)
            || values.size() != written.size()
            || (!written.empty() && std::memcmp(values.data(), written.data(), written.size() * 8) != 0))
            __builtin_trap();
        if (!TsdbEncodeDecimals(written.data(), written.size(), places, &stream)
            || !TsdbDecodeDecimals(stream.data(), stream.size(), written.size(), &values)
            || values.size() != written.size())
            __builtin_trap();
        if (!written.empty() && std::memcmp(values.data(), written.data(), written.size() * 8) != 0)
            __builtin_trap();
    }
    return 0;
}
