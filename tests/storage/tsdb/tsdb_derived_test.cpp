// Columns a calculation gives, as a device's figures are made: each is
// stored as its calculation in a few bytes and reads back bit for bit (rows
// of no value, and rows the calculation does not give, as they were); a
// reader that does not know the coding refuses such a stream instead of
// misreading it; damaged streams are refused.
#include "storage/tsdb/coding/tsdb_block.h"
#include "storage/tsdb/coding/tsdb_codec.h"
#include "storage/tsdb/coding/tsdb_derived.h"
#include "storage/tsdb/tsdb_column_buffer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {
constexpr uint8_t kDerived = 4;

uint32_t Be32(const uint8_t* q)
{
    return (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3];
}

// Each column's mode and where its stream lies in the block.
struct Column
{
    uint8_t mode;
    size_t at;
    uint32_t length;
};
std::vector<Column> Columns(const std::vector<uint8_t>& block)
{
    std::vector<Column> out;
    size_t at = 12 + Be32(block.data() + 8);
    for (uint32_t c = 0; c < Be32(block.data() + 4); ++c) {
        out.push_back({block[at], at + 5, Be32(block.data() + at + 1)});
        at += 5 + out.back().length;
    }
    return out;
}

uint64_t Next(uint64_t* s)
{
    *s ^= *s << 13;
    *s ^= *s >> 7;
    *s ^= *s << 17;
    return *s;
}

// A device's figures over count polls about 30 s apart: an octet counter,
// its rate in bytes/s and in bits/s, the utilisations of a link of speed
// (clamped to 100 between 100 and 130 as the poll engine clamps them), and a
// mean of three readings of hundredths; a few polls without a value.
struct Figures
{
    std::vector<int64_t> times;
    std::vector<double> counter, bytesRate, bitsRate, utilOfBytes, utilOfBits, mean;
};
Figures Make(size_t count, double speed, uint64_t seed)
{
    Figures f;
    uint64_t s = seed;
    int64_t t = 1765843200;
    double counter = double(Next(&s) % 1000000000000ull);
    for (size_t i = 0; i < count; ++i) {
        const int64_t dt = 29 + int64_t(Next(&s) % 4);
        t += dt;
        f.times.push_back(t);
        const double previous = counter;
        // Mostly well under the link, now and then a burst over it.
        const double load = Next(&s) % 50 == 0 ? 1.2 : double(Next(&s) % 1000) / 4000;
        counter += std::floor(speed / 8 * load * double(dt));
        const bool none = Next(&s) % 40 == 0;
        f.counter.push_back(none ? NAN : counter);
        const double bytes = (counter - previous) / double(dt);
        const double bits = (counter - previous) * 8 / double(dt);
        double ofBits = bits / speed * 100;
        if (ofBits > 100 && ofBits < 130)
            ofBits = 100;
        f.bytesRate.push_back(none ? NAN : bytes);
        f.bitsRate.push_back(none ? NAN : bits);
        f.utilOfBytes.push_back(none ? NAN : bytes * 8 / speed * 100);
        f.utilOfBits.push_back(none ? NAN : ofBits);
        f.mean.push_back(double(100000 + Next(&s) % 5000) / 100 / 3);
    }
    return f;
}

TsdbEncodedBlock Encode(const std::vector<int64_t>& times, const std::vector<std::vector<double>>& columns)
{
    TsdbColumnBuffer buffer;
    for (size_t i = 0; i < times.size(); ++i) {
        std::vector<double> row;
        for (const auto& c : columns)
            row.push_back(c[i]);
        buffer.Append(times[i], row);
    }
    return TsdbEncodeRows(buffer, 1);
}

void ExpectReadBack(const TsdbEncodedBlock& block, const std::vector<std::vector<double>>& columns)
{
    std::vector<int32_t> wanted;
    for (size_t c = 0; c < columns.size(); ++c)
        wanted.push_back(int32_t(columns.size() - 1 - c));  // the last first: a source read after
    std::vector<int64_t> times;
    std::vector<std::vector<double>> values;
    std::string reason;
    ASSERT_TRUE(TsdbDecodeColumns(block.bytes.data(), block.bytes.size(), block.entry.rows, 0, ~uint64_t{0}, wanted,
                                  &times, &values, &reason))
        << reason;
    for (size_t q = 0; q < wanted.size(); ++q) {
        const std::vector<double>& want = columns[size_t(wanted[q])];
        ASSERT_EQ(values[q].size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint64_t>(values[q][i]),
                      std::bit_cast<uint64_t>(std::isnan(want[i]) ? double(NAN) : want[i]))
                << "column " << wanted[q] << " row " << i;
    }
    // One column alone, without the one it starts from.
    for (size_t c = 0; c < columns.size(); ++c) {
        times.clear();
        values.clear();
        ASSERT_TRUE(TsdbDecodeColumns(block.bytes.data(), block.bytes.size(), block.entry.rows, 0, ~uint64_t{0},
                                      {int32_t(c)}, &times, &values, &reason))
            << reason;
        for (size_t i = 0; i < columns[c].size(); ++i)
            ASSERT_EQ(std::bit_cast<uint64_t>(values[0][i]),
                      std::bit_cast<uint64_t>(std::isnan(columns[c][i]) ? double(NAN) : columns[c][i]))
                << "column " << c << " alone, row " << i;
    }
}
}  // namespace

TEST(TsdbDerived, ColumnsACalculationGivesAreStoredAsItAndReadBackBitForBit)
{
    const Figures f = Make(120, 1e9, 0xBEEF);
    const Figures g = Make(2880, 1e8, 0xF00D);
    // A sensor polled at every other row of its device (whose other sensors
    // are polled more often): its utilisation over the interval since its
    // own previous poll, and no value between.
    std::vector<double> everyOther(f.times.size(), NAN), counterEveryOther(f.times.size(), NAN);
    for (size_t i = 2; i < f.times.size(); i += 2) {
        if (std::isnan(f.counter[i]) || std::isnan(f.counter[i - 2]))
            continue;
        counterEveryOther[i] = f.counter[i];
        everyOther[i] = (f.counter[i] - f.counter[i - 2]) * 8 / double(f.times[i] - f.times[i - 2]) / 1e9 * 100;
    }
    struct Case
    {
        const char* what;
        std::vector<int64_t> times;
        std::vector<std::vector<double>> columns;
        std::vector<size_t> derived;  // the columns stored as their calculation
        bool own;                     // of numbers of their own (else of another column)
    } cases[] = {
        {"a counter's rate in bytes/s and its utilisation (rate x 8 / speed x 100)", f.times,
         {f.counter, f.bytesRate, f.utilOfBytes}, {1, 2}, false},
        {"a rate in bits/s and its utilisation (rate / speed x 100, clamped)", f.times, {f.bitsRate, f.utilOfBits},
         {1}, false},
        {"a utilisation alone, of its own octets over the interval", f.times, {f.utilOfBits}, {0}, true},
        {"a mean of three readings of hundredths", f.times, {f.mean}, {0}, true},
        {"a utilisation polled at every other row, of its own octets", f.times, {everyOther}, {0}, true},
        {"a utilisation polled at every other row, of a counter polled with it", f.times,
         {counterEveryOther, everyOther}, {1}, false},
        {"a day of a counter, its rates and utilisations", g.times,
         {g.utilOfBits, g.counter, g.bitsRate, g.bytesRate, g.utilOfBytes}, {0, 2, 3, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TsdbEncodedBlock block = Encode(c.times, c.columns);
        EXPECT_EQ("", block.fault);
        const std::vector<Column> columns = Columns(block.bytes);
        for (size_t d : c.derived) {
            EXPECT_EQ(kDerived, columns[d].mode) << "column " << d;
            // Of another column: the calculation and the rows it does not
            // give, under a byte a row; of its own numbers, less than half
            // the floating coding of the values.
            const size_t floating = TsdbEncodeXor(c.columns[d].data(), c.columns[d].size()).size();
            EXPECT_LT(columns[d].length, c.own ? floating / 2 : c.times.size() + 40) << "column " << d;
        }
        ExpectReadBack(block, c.columns);
    }
}

// A reader of an earlier version takes a column of a mode it does not know
// for floating values: the stream's first window is an impossible one, so it
// refuses the block as damaged (or as too short for its rows), whatever the
// number of rows, and never reads a wrong value.
TEST(TsdbDerived, AReaderThatDoesNotKnowTheCodingRefusesItsStream)
{
    for (const size_t rows : {size_t(16), size_t(120), size_t(2880)}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        const Figures f = Make(rows, 1e10, rows);
        const TsdbEncodedBlock block = Encode(f.times, {f.counter, f.bytesRate, f.utilOfBytes});
        for (const Column& c : Columns(block.bytes)) {
            if (c.mode != kDerived)
                continue;
            const uint8_t* stream = block.bytes.data() + c.at;
            for (const size_t count : {size_t(2), rows}) {
                const bool tooShort = c.length < 8 || count - 1 > (c.length - 8) * 8ull;
                std::vector<double> values;
                EXPECT_TRUE(tooShort || !TsdbDecodeXor(stream, c.length, count, &values)) << count;
            }
        }
    }
}

TEST(TsdbDerived, DamagedDerivedStreamsAreRefused)
{
    const Figures f = Make(120, 1e9, 7);
    const TsdbEncodedBlock block = Encode(f.times, {f.bitsRate, f.utilOfBits, f.mean});
    const std::vector<Column> columns = Columns(block.bytes);
    ASSERT_EQ(kDerived, columns[1].mode);
    ASSERT_EQ(kDerived, columns[2].mode);
    const std::vector<uint8_t> fromColumn(block.bytes.begin() + long(columns[1].at),
                                          block.bytes.begin() + long(columns[1].at + columns[1].length));
    const std::vector<uint8_t> own(block.bytes.begin() + long(columns[2].at),
                                   block.bytes.begin() + long(columns[2].at + columns[2].length));
    std::vector<double> source = f.bitsRate;
    for (double& v : source)
        if (std::isnan(v))
            v = NAN;
    std::vector<double> out;
    ASSERT_TRUE(TsdbDecodeDerived(fromColumn.data(), fromColumn.size(), f.times.data(), 120, &source, &out));
    ASSERT_TRUE(TsdbDecodeDerived(own.data(), own.size(), f.times.data(), 120, nullptr, &out));
    struct Damage
    {
        const char* what;
        const std::vector<uint8_t>* stream;
        size_t at;
        uint8_t value;
    } damages[] = {
        {"a start of no kind", &fromColumn, 0, 3},
        {"no step", &fromColumn, 5, 0},
        {"five steps", &fromColumn, 5, 5},
        {"a byte beside the steps not zero", &fromColumn, 7, 1},
        {"the mark readers of earlier versions refuse it by", &fromColumn, 9, 0x7F},
        {"a step of no kind", &fromColumn, 10, 9},
        {"places too many", &own, 0, 0xD0},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = *d.stream;
        bad[d.at] = d.value;
        EXPECT_FALSE(TsdbDecodeDerived(bad.data(), bad.size(), f.times.data(), 120,
                                       d.stream == &own ? nullptr : &source, &out));
    }
    // Without its source, or with one of another length.
    EXPECT_FALSE(TsdbDecodeDerived(fromColumn.data(), fromColumn.size(), f.times.data(), 120, nullptr, &out));
    std::vector<double> shorter(source.begin(), source.begin() + 60);
    EXPECT_FALSE(TsdbDecodeDerived(fromColumn.data(), fromColumn.size(), f.times.data(), 120, &shorter, &out));
    // Cut anywhere: refused, never read beyond.
    for (const std::vector<uint8_t>* stream : {&fromColumn, &own})
        for (size_t cut = 0; cut < stream->size(); ++cut) {
            const std::vector<uint8_t> part(stream->begin(), stream->begin() + long(cut));
            EXPECT_FALSE(TsdbDecodeDerived(part.data(), part.size(), f.times.data(), 120,
                                           stream == &own ? nullptr : &source, &out))
                << cut;
        }
    // A block whose derived column names a derived column to start from.
    std::vector<uint8_t> bytes = block.bytes;
    bytes[columns[0].at - 5] = kDerived;
    std::vector<int64_t> times;
    std::vector<std::vector<double>> values;
    std::string reason;
    EXPECT_FALSE(TsdbDecodeColumns(bytes.data(), bytes.size(), block.entry.rows, 0, ~uint64_t{0}, {1}, &times,
                                   &values, &reason));
}
