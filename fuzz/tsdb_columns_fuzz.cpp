// Fuzz target: columns of mixed magnitudes (whole numbers and decimals of
// every size, values whose whole number of a few places passes 2^53, rates
// per second of the row's interval, any bit pattern, NaN, repeats and small
// steps, utilisations and rates calculated from the first column) through the block coder and each stream coder; every column reads back bit for bit (NaN as the one NaN of no
// value), and the block coder never has to mend a coding of its own.
// Input: 1 byte column count (1 to 8), then rows of 1 byte time step
// (1 to 256 s) and per column 1 byte kind and 8 bytes payload.
#include "storage/tsdb/coding/tsdb_block.h"
#include "storage/tsdb/coding/tsdb_codec.h"
#include "storage/tsdb/coding/tsdb_scaled.h"
#include "storage/tsdb/tsdb_column_buffer.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {
uint64_t Payload(const uint8_t* p)
{
    uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

double PowerOfTen(int n)
{
    double v = 1;
    for (int i = 0; i < n; ++i)
        v *= 10;
    return v;
}

// first and firstBefore: column 0's values of this row and the one before,
// which a utilisation or a rate may be calculated from (as a derived column).
double ColumnValue(uint8_t kind, uint64_t payload, double previous, int64_t interval, double first,
                   double firstBefore)
{
    const int places = (kind >> 3) % 14;
    const int shift = int(payload & 63);
    const double whole = double(static_cast<int64_t>(payload) >> shift);
    switch (kind & 7) {
    case 0:
        return std::bit_cast<double>(payload);
    case 1:
        return whole;
    case 2:
        return whole / PowerOfTen(places);
    case 3:
        return double(payload >> 48) * PowerOfTen(places);
    case 4: {
        const double special[] = {0.0, -0.0, INFINITY, -INFINITY, std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(), 0.1 + 0.2, 10000, 1.234567890123, 1e12,
                                  0.0001, 5e15, 0.5, 9007199254740993.0 * 4, -9223372036854775808.0};
        return special[payload % (sizeof special / sizeof special[0])];
    }
    case 5:
        return NAN;
    case 6:
        if (kind & 0x80)  // per second of the row's interval, as a counter's rate
            return double(payload >> (16 + (kind >> 3) % 16)) / double(interval);
        return std::isnan(previous) ? 0 : previous + double(int8_t(payload)) / PowerOfTen(places % 4);
    default:
        if (kind & 0x80) {
            // A calculation from column 0, as a device's figures are made.
            const double speeds[] = {1e6, 1e8, 1e9, 1e10, 2.5e9, 12345.5};
            const double speed = speeds[payload % 6];
            switch ((kind >> 3) % 4) {
            case 0:
                return first / speed * 100;
            case 1:
                return first * 8 / speed * 100;
            case 2:
                return (first - firstBefore) / double(interval);
            default:
                return (first - firstBefore) / double(interval) * 8 / speed * 100;
            }
        }
        return previous;
    }
}

bool SameBits(const std::vector<double>& got, const std::vector<double>& want, bool noValueNaN)
{
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < want.size(); ++i) {
        const double w = noValueNaN && std::isnan(want[i]) ? double(NAN) : want[i];
        if (std::bit_cast<uint64_t>(got[i]) != std::bit_cast<uint64_t>(w))
            return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t columns = data[0] % 8 + 1;
    const size_t rowBytes = 1 + 9 * columns;
    const size_t rows = (size - 1) / rowBytes;
    if (rows == 0)
        return 0;
    std::vector<std::vector<double>> cols(columns);
    TsdbColumnBuffer buffer;
    std::vector<double> row(columns);
    std::vector<int64_t> times;
    int64_t time = 1700000000;
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* p = data + 1 + r * rowBytes;
        time += 1 + p[0];
        for (size_t c = 0; c < columns; ++c) {
            row[c] = ColumnValue(p[1 + 9 * c], Payload(p + 2 + 9 * c), r == 0 ? double(NAN) : cols[c].back(),
                                 1 + p[0], row[0], r == 0 ? double(NAN) : cols[0].back());
            cols[c].push_back(row[c]);
        }
        buffer.Append(time, row);
        times.push_back(time);
    }

    // The block: what the store writes and reads.
    std::vector<int32_t> wanted;
    for (size_t c = 0; c < columns; ++c)
        wanted.push_back(int32_t(c));
    for (TsdbXorWindows windows : {TsdbXorWindows::kNarrowest, TsdbXorWindows::kSearched}) {
        const TsdbEncodedBlock block = TsdbEncodeRows(buffer, 1, false, windows);
        if (!block.fault.empty())
            __builtin_trap();
        std::vector<int64_t> decodedTimes;
        std::vector<std::vector<double>> values;
        std::string reason;
        if (!TsdbDecodeColumns(block.bytes.data(), block.bytes.size(), block.entry.rows, 0, ~uint64_t{0}, wanted,
                               &decodedTimes, &values, &reason)
            || decodedTimes != times)
            __builtin_trap();
        for (size_t c = 0; c < columns; ++c)
            if (!SameBits(values[c], cols[c], true))
                __builtin_trap();
    }

    // Each stream coder on every column it accepts.
    std::vector<double> back;
    for (const std::vector<double>& col : cols) {
        for (TsdbXorWindows windows : {TsdbXorWindows::kNarrowest, TsdbXorWindows::kSearched}) {
            const std::vector<uint8_t> stream = TsdbEncodeXor(col.data(), col.size(), windows);
            if (!TsdbDecodeXor(stream.data(), stream.size(), col.size(), &back) || !SameBits(back, col, false))
                __builtin_trap();
        }
        if (TsdbIsWholeNumbered(col.data(), col.size())) {
            const std::vector<uint8_t> stream = TsdbEncodeIntegers(col.data(), col.size());
            if (!SameBits(TsdbDecodeIntegers(stream.data(), stream.size(), col.size()), col, false))
                __builtin_trap();
        }
        const int places = TsdbDecimalPlaces(col.data(), col.size());
        std::vector<uint8_t> scaled;
        if (TsdbEncodeScaled(col.data(), times.data(), col.size(), places, &scaled)
            && (!TsdbDecodeScaled(scaled.data(), scaled.size(), times.data(), col.size(), &back)
                || !SameBits(back, col, false)))
            __builtin_trap();
        if (places >= 0) {
            std::vector<uint8_t> stream;
            if (!TsdbEncodeDecimals(col.data(), col.size(), places, &stream)
                || !TsdbDecodeDecimals(stream.data(), stream.size(), col.size(), &back) || !SameBits(back, col, false))
                __builtin_trap();
            if (places > 0 && TsdbEncodeDecimals(col.data(), col.size(), places - 1, &stream))
                __builtin_trap();  // not the fewest places
        }
    }
    return 0;
}
