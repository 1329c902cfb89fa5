// Block coding: the stream forms, the block layout and its reader.
#include "storage/tsdb/coding/tsdb_bit_stream.h"
#include "storage/tsdb/coding/tsdb_block.h"
#include "storage/tsdb/coding/tsdb_codec.h"
#include "storage/tsdb/coding/tsdb_scaled.h"
#include "storage/tsdb/tsdb_column_buffer.h"
#include "storage/tsdb/coding/tsdb_crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace {
std::vector<uint8_t> Bytes(const char* s)
{
    return std::vector<uint8_t>(s, s + std::strlen(s));
}

TsdbColumnBuffer Buffer(const std::vector<int64_t>& times, const std::vector<std::vector<double>>& rows)
{
    TsdbColumnBuffer b;
    for (size_t i = 0; i < times.size(); ++i)
        b.Append(times[i], rows[i]);
    return b;
}

std::vector<TsdbRow> Decode(const TsdbEncodedBlock& block, uint64_t from, uint64_t to,
                            const std::vector<int32_t>& cols)
{
    std::vector<TsdbRow> out;
    std::string reason;
    EXPECT_TRUE(TsdbDecodeRows(block.bytes.data(), block.bytes.size(), block.entry.rows, from, to, cols, &out,
                               &reason))
        << reason;
    return out;
}

// Deterministic bits for the stream table (xorshift64).
uint64_t NextBits(uint64_t* s)
{
    *s ^= *s << 13;
    *s ^= *s >> 7;
    *s ^= *s << 17;
    return *s;
}

// Streams whose windows are hard to choose, each of a few hundred values.
std::vector<std::vector<double>> WindowStreams()
{
    std::vector<std::vector<double>> out;
    uint64_t s = 0x9E3779B97F4A7C15ull;
    std::vector<double> gauge, creep, rate, latency, flags, wild, bits, alternating, steps;
    for (int i = 0; i < 600; ++i) {
        gauge.push_back(std::round(500 + 150 * std::sin(i / 7.0) + double(NextBits(&s) % 80) - 40) / 10);
        creep.push_back(std::round((50 + i * 0.0005) * 100) / 100);
        rate.push_back(std::floor(6e7 * (1.2 + std::sin(i / 90.0)) + double(NextBits(&s) % 50000)));
        latency.push_back(std::round((2 + double(NextBits(&s) % 2000) / 1000) * 1000) / 1000);
        flags.push_back(NextBits(&s) % 97 == 0 ? 0.0 : 1.0);
        bits.push_back(std::bit_cast<double>(NextBits(&s)));
        // XORs alternating between two windows, and now and then a third
        alternating.push_back(std::bit_cast<double>(0x3FF0000000000000ull ^ (i % 2 ? 0x0000028000000000ull : 0)
                                                    ^ (i % 11 == 0 ? 0x0000000000F00000ull : 0)));
        steps.push_back(std::ldexp(1.0 + double(i % 7) / 8, (i / 50) % 9 - 4));
    }
    const double inf = std::numeric_limits<double>::infinity();
    wild = {0.0, -0.0, 0.0, inf, -inf, NAN, -NAN, std::bit_cast<double>(1ull), std::bit_cast<double>(~0ull),
            std::bit_cast<double>(0x8000000000000001ull), 1.0, -1.0, std::numeric_limits<double>::denorm_min(),
            std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(), 0.1, 0.1, 0.1, -0.0};
    for (auto* v : {&gauge, &creep, &rate, &latency, &flags, &wild, &bits, &alternating, &steps})
        out.push_back(*v);
    out.push_back(std::vector<double>(300, 42.5));  // all the same
    out.push_back({3.25});  // a single value
    return out;
}

// The fewest bits any stream of the XOR form takes for vals: every window
// (leading, trailing zeros) tried after every changed value, the reader's
// starting window being the whole 64 bits.
size_t ShortestXorBytes(const std::vector<double>& vals)
{
    constexpr uint64_t kNone = ~uint64_t{0} / 2;
    std::vector<uint64_t> cost(64 * 64, kNone);
    cost[0] = 0;
    uint64_t best = 0, same = 0;
    for (size_t i = 1; i < vals.size(); ++i) {
        const uint64_t x = std::bit_cast<uint64_t>(vals[i]) ^ std::bit_cast<uint64_t>(vals[i - 1]);
        if (x == 0) {
            ++same;
            continue;
        }
        std::vector<uint64_t> next(64 * 64, kNone);
        uint64_t nextBest = kNone;
        for (int l = 0; l < 64; ++l)
            for (int t = 0; l + t < 64; ++t) {
                if (std::countl_zero(x) < l || std::countr_zero(x) < t)
                    continue;
                const uint64_t width = uint64_t(64 - l - t);
                next[l * 64 + t] = std::min(cost[l * 64 + t] + 2 + width, best + 14 + width);
                nextBest = std::min(nextBest, next[l * 64 + t]);
            }
        cost = next;
        best = nextBest;
    }
    return (64 + same + best + 7) / 8;
}

// The scaled stream of values at times, as the block coder asks for it.
bool Scaled(const double* values, const int64_t* times, size_t count, std::vector<uint8_t>* out)
{
    return TsdbEncodeScaled(values, times, count, TsdbDecimalPlaces(values, count), out);
}

// The decimal stream of values that all hold with places.
std::vector<uint8_t> Decimals(const double* values, size_t count, int places)
{
    std::vector<uint8_t> stream;
    EXPECT_TRUE(TsdbEncodeDecimals(values, count, places, &stream)) << places;
    return stream;
}

void ExpectSameBits(const std::vector<double>& vals, const std::vector<uint8_t>& stream)
{
    std::vector<double> back;
    ASSERT_TRUE(TsdbDecodeXor(stream.data(), stream.size(), vals.size(), &back));
    ASSERT_EQ(back.size(), vals.size());
    for (size_t i = 0; i < vals.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint64_t>(back[i]), std::bit_cast<uint64_t>(vals[i])) << i;
}
}  // namespace

TEST(TsdbCodec, Crc32MatchesPublishedVectors)
{
    EXPECT_EQ(TsdbCrc32(nullptr, 0), 0u);
    auto v = Bytes("123456789");
    EXPECT_EQ(TsdbCrc32(v.data(), v.size()), 0xCBF43926u);
    v = Bytes("The quick brown fox jumps over the lazy dog");
    EXPECT_EQ(TsdbCrc32(v.data(), v.size()), 0x414FA339u);
}

TEST(TsdbCodec, WholeNumberColumnIsZigZagDeltas)
{
    const double vals[] = {5, 5, 6};
    ASSERT_TRUE(TsdbIsWholeNumbered(vals, 3));
    EXPECT_EQ(TsdbEncodeIntegers(vals, 3), (std::vector<uint8_t>{0x0A, 0x00, 0x02}));
    auto stream = TsdbEncodeIntegers(vals, 3);
    EXPECT_EQ(TsdbDecodeIntegers(stream.data(), stream.size(), 3), (std::vector<double>{5, 5, 6}));
}

TEST(TsdbCodec, ColumnsThatAreNotWholeNumbersUseXor)
{
    const double cases[] = {-0.0, 2.5, INFINITY, -INFINITY, NAN, 9223372036854775808.0};
    for (double c : cases) {
        const double vals[] = {1, c};
        EXPECT_FALSE(TsdbIsWholeNumbered(vals, 2)) << c;
    }
    const double ok[] = {-9223372036854775808.0, 0.0, 42, -7};
    EXPECT_TRUE(TsdbIsWholeNumbered(ok, 4));
}

TEST(TsdbCodec, DecimalPlacesAreTheFewestThatGiveEveryValueBack)
{
    const struct
    {
        std::vector<double> values;
        int places;
    } cases[] = {
        {{1, 2, -7}, 0},
        {{0.5, 12.3, -4.1}, 1},
        {{1.5, 2.25, 99.999}, 3},
        {{NAN, 0.5, NAN}, 1},
        {{NAN, NAN}, 0},
        {{0.5, std::bit_cast<double>(0x7FF8000000000001ull)}, -1},  // a NaN of its own comes back only from XOR
        {{0.000000000001}, 12},
        {{0.0000000000001}, -1},           // more places than the stream takes
        {{0.1 + 0.2}, -1},                 // 0.30000000000000004
        {{1.0 / 3}, -1},
        {{-0.0}, -1},                      // would read back as +0
        {{INFINITY}, -1},
        {{9007199254740993.0 * 4}, -1},    // past 2^53 as a whole number of its place
        {{123456789.5}, 1},
        // An earlier value that held at fewer places passes 2^53 as a whole
        // number of the places a later one needs.
        {{10000, 10000, 10000, 10000, 1.234567890123}, -1},
        {{1e12, 0.0001}, -1},
        {{5e15, 0.5}, -1},
        {{1e11, 0.0001}, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TsdbDecimalPlaces(c.values.data(), c.values.size()), c.places) << c.values[0];
}

TEST(TsdbCodec, DecimalStreamsGiveEveryValueAndGapBack)
{
    uint64_t s = 0x2545F4914F6CDD1Dull;
    for (int places : {0, 1, 3}) {
        std::vector<double> values;
        for (int i = 0; i < 500; ++i) {
            const double w = std::round(1000 * std::sin(i / 13.0)) + double(NextBits(&s) % 50);
            values.push_back(i % 37 == 5 || i == 0 ? NAN : w / std::pow(10.0, places));
        }
        ASSERT_EQ(TsdbDecimalPlaces(values.data(), values.size()), places);
        const auto stream = Decimals(values.data(), values.size(), places);
        EXPECT_EQ(stream[0], places);
        std::vector<double> back;
        ASSERT_TRUE(TsdbDecodeDecimals(stream.data(), stream.size(), values.size(), &back));
        ASSERT_EQ(back.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint64_t>(back[i]), std::bit_cast<uint64_t>(values[i])) << places << " " << i;
    }
    // One tenth a row: a byte a value while it moves by less than 6.4.
    const double gauge[] = {41.2, 41.5, 40.9, 43.0};
    EXPECT_EQ(Decimals(gauge, 4, 1), (std::vector<uint8_t>{1, 0, 0xB8, 0x06, 0x06, 0x0B, 0x2A}));
}

TEST(TsdbCodec, DecimalStreamsRefuseAValueTheirPlacesCannotHold)
{
    const double values[] = {10000, 1.234567890123};
    std::vector<uint8_t> stream = {1, 2, 3};
    EXPECT_FALSE(TsdbEncodeDecimals(values, 2, 12, &stream));
    EXPECT_TRUE(stream.empty());
    EXPECT_FALSE(TsdbEncodeDecimals(values, 2, 3, &stream)) << "the second value needs twelve places";
    EXPECT_TRUE(TsdbEncodeDecimals(values, 1, 11, &stream)) << "10000 alone holds up to eleven places";
}

TEST(TsdbCodec, DamagedDecimalStreamsAreRefused)
{
    const double values[] = {1.5, NAN, 2.5};
    const auto good = Decimals(values, 3, 1);  // 1, 1 NaN at row 1, 30, 20
    ASSERT_EQ(good, (std::vector<uint8_t>{1, 1, 1, 30, 20}));
    const struct
    {
        std::vector<uint8_t> stream;
        size_t rows;
        const char* why;
    } cases[] = {
        {{13, 0, 30, 20, 2}, 3, "more places than the stream takes"},
        {{1, 4, 0, 0, 0, 0}, 3, "more NaN rows than rows"},
        {{1, 1, 3, 30, 20}, 3, "a NaN row past the last"},
        {{1, 2, 0, 2, 30}, 3, "a second NaN row past the last"},
        {{1, 0, 30, 20}, 3, "too few values for the rows"},
        {{}, 3, "no places"},
    };
    for (const auto& c : cases) {
        std::vector<double> out;
        EXPECT_FALSE(TsdbDecodeDecimals(c.stream.data(), c.stream.size(), c.rows, &out)) << c.why;
    }
    std::vector<double> out;
    ASSERT_TRUE(TsdbDecodeDecimals(good.data(), good.size(), 3, &out));
    EXPECT_EQ(out[0], 1.5);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_EQ(out[2], 2.5);
}

TEST(TsdbCodec, ScaledStreamsGiveEveryValueBackAtItsScale)
{
    // Times of a poll every 29 to 32 s; columns of each scale: whole
    // numbers (to the ends of the 64-bit range), decimals with rows of no
    // value, a common factor, rates per second of the interval since the
    // column's previous value (also across a row of no value, and a first
    // value whose interval is none of the block's), a constant, nothing
    // but rows of no value.
    uint64_t s = 0xFEEDull;
    std::vector<int64_t> times;
    int64_t t = 1765843200;
    for (int i = 0; i < 300; ++i) {
        t += 29 + int64_t(NextBits(&s) % 4);
        times.push_back(t);
    }
    std::vector<std::vector<double>> columns(9);
    uint64_t counter = 1ull << 47;
    for (size_t i = 0; i < times.size(); ++i) {
        const double step = double(NextBits(&s) % 100000);
        counter += uint64_t(step);
        columns[0].push_back(double(counter));
        columns[1].push_back(i % 3 == 0 ? -9223372036854775808.0 : i % 3 == 1 ? 9223372036854774784.0 : -1.0);
        columns[2].push_back(i % 41 == 3 ? NAN : std::round(2000 + 300 * std::sin(double(i) / 9)) / 1000);
        columns[3].push_back(double(NextBits(&s) % 400) * 25);
        const int64_t interval = i == 0 ? 31 : times[i] - times[i % 17 == 6 ? i - 2 : i - 1];
        columns[4].push_back(i % 17 == 5 ? NAN : step * 8 / double(interval));
        columns[5].push_back(i == 0 ? step * 8 / 100000.0 : columns[4].back());
        columns[6].push_back(42.5);
        columns[7].push_back(NAN);
        columns[8].push_back(double(int64_t(NextBits(&s) % 2001) - 1000) / 100);
    }
    // Column 5's first value is per second of an interval the block does
    // not hold; its rows of no value are column 4's.
    for (size_t c = 0; c < columns.size(); ++c) {
        std::vector<uint8_t> stream;
        ASSERT_TRUE(Scaled(columns[c].data(), times.data(), times.size(), &stream)) << "column " << c;
        std::vector<double> back;
        ASSERT_TRUE(TsdbDecodeScaled(stream.data(), stream.size(), times.data(), times.size(), &back)) << c;
        ASSERT_EQ(back.size(), times.size());
        for (size_t i = 0; i < times.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint64_t>(back[i]), std::bit_cast<uint64_t>(columns[c][i]))
                << "column " << c << " row " << i;
        if (c != 1) {  // the ends of the range cost their 64 bits either way
            EXPECT_LT(stream.size(), TsdbEncodeXor(columns[c].data(), columns[c].size()).size()) << c;
        }
    }
    std::vector<uint8_t> stream;
    ASSERT_TRUE(Scaled(columns[6].data(), times.data(), times.size(), &stream));
    EXPECT_LE(stream.size(), 8u + 300 / 8) << "a constant costs a bit a row";
    ASSERT_TRUE(Scaled(columns[3].data(), times.data(), times.size(), &stream));
    EXPECT_EQ(stream[1], 25) << "the common factor";
}

TEST(TsdbCodec, ScaledStreamsRefuseValuesOfNoScale)
{
    const int64_t times[] = {30, 60, 90};
    const struct
    {
        std::vector<double> values;
        const char* why;
    } cases[] = {
        {{std::sqrt(2.0), std::sqrt(3.0), 1.0 / 7}, "no short decimal and no rate"},
        {{1, -0.0, 2}, "negative zero"},
        {{1, INFINITY, 2}, "an infinity"},
        {{1, std::bit_cast<double>(0x7FF8000000000001ull), 2}, "a NaN of its own"},
        {{0.5, 0.0000000000001, 1}, "more places than the stream takes, and no rate"},
        {{1.0 / 3}, "one value alone is no rate"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> stream = {1};
        EXPECT_FALSE(Scaled(c.values.data(), times, c.values.size(), &stream)) << c.why;
        EXPECT_TRUE(stream.empty()) << c.why;
    }
}

TEST(TsdbCodec, DamagedScaledStreamsAreRefused)
{
    const int64_t times[] = {30, 60, 90};
    const double values[] = {1.5, NAN, 2.5};
    std::vector<uint8_t> good;
    ASSERT_TRUE(Scaled(values, times, 3, &good));
    ASSERT_GE(good.size(), 4u);
    EXPECT_EQ(good[0] & 0x0F, 1) << "one decimal place";
    const struct
    {
        std::vector<uint8_t> stream;
        size_t rows;
        const char* why;
    } cases[] = {
        {{0x0D, 1, 0, 0}, 1, "more places than the stream takes"},
        {{0x30, 1, 0, 0}, 1, "differences of order 3"},
        {{0x80, 1, 0, 0}, 1, "a form bit of no meaning"},
        {{0x41, 1, 30, 0, 0}, 1, "per second with decimal places"},
        {{0x00, 0, 0, 0}, 1, "a factor of 0"},
        {{0x00, 1, 4, 0, 0}, 3, "more rows of no value than rows"},
        {{0x00, 1, 1, 0xE0, 0}, 3, "a row of no value past the last"},
        {{0x00, 1, 0, 0xFE}, 1, "a first value of more than 64 bits"},
        {{0x00, 1, 0}, 3, "too few bits for the rows"},
        {{0x40, 1, 0, 0x3F, 0xF0}, 2, "a first value as it is, cut short"},
        {{}, 3, "no form"},
    };
    for (const auto& c : cases) {
        std::vector<double> out;
        EXPECT_FALSE(TsdbDecodeScaled(c.stream.data(), c.stream.size(), times, c.rows, &out)) << c.why;
    }
    std::vector<double> out;
    ASSERT_TRUE(TsdbDecodeScaled(good.data(), good.size(), times, 3, &out));
    EXPECT_EQ(out[0], 1.5);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_EQ(out[2], 2.5);
}

TEST(TsdbCodec, RegularTimesTakeOneBitAfterTheSecond)
{
    const int64_t t[] = {1000, 1060, 1120, 1180};
    auto s = TsdbEncodeTimes(t, 4);
    // 64 bits of 1000, "10" + 7 bits of 123, "0", "0": 8 bytes plus 11 bits.
    const std::vector<uint8_t> want = {0, 0, 0, 0, 0, 0, 0x03, 0xE8, 0xBD, 0x80};
    EXPECT_EQ(s, want);
    EXPECT_EQ(TsdbDecodeTimes(s.data(), s.size(), 4), (std::vector<int64_t>{1000, 1060, 1120, 1180}));
}

TEST(TsdbCodec, TimesRoundTripInEveryDeltaClass)
{
    const std::vector<std::vector<int64_t>> cases = {
        {7},
        {100, 100, 100},
        {0, 64, 128 + 64, 128 + 64 - 63},            // 7-bit class at both ends
        {0, 256, 256 + 512, 256 + 512 + 257},        // 9-bit class
        {0, 2048, 4096 + 2048, 6144 + 2049},         // 12-bit class, and just past it
        {0, 5000, 5001, 1000000000, 1000000000},     // 64-bit difference form
        {-5, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()},
    };
    for (const auto& t : cases) {
        auto s = TsdbEncodeTimes(t.data(), t.size());
        EXPECT_EQ(TsdbDecodeTimes(s.data(), s.size(), t.size()), t);
    }
    const int64_t one[] = {123456};
    EXPECT_EQ(TsdbEncodeTimes(one, 1).size(), 8u);
}

TEST(TsdbCodec, XorKeepsEveryBitPattern)
{
    const std::vector<uint64_t> patterns = {
        0x7FF8000000000000ull, 0x7FF0000000000001ull, 0xFFF8DEADBEEF0001ull,  // NaN payloads
        0x7FF0000000000000ull, 0xFFF0000000000000ull,                          // infinities
        0x8000000000000000ull, 0x0000000000000001ull, 0x000FFFFFFFFFFFFFull,  // -0, subnormals
        0x3FF0000000000000ull, 0x3FF0000000000000ull, 0x4004000000000000ull};
    std::vector<double> vals;
    for (uint64_t p : patterns)
        vals.push_back(std::bit_cast<double>(p));
    for (TsdbXorWindows windows : {TsdbXorWindows::kNarrowest, TsdbXorWindows::kSearched}) {
        auto s = TsdbEncodeXor(vals.data(), vals.size(), windows);
        std::vector<double> back;
        ASSERT_TRUE(TsdbDecodeXor(s.data(), s.size(), vals.size(), &back));
        ASSERT_EQ(back.size(), vals.size());
        for (size_t i = 0; i < vals.size(); ++i)
            EXPECT_EQ(std::bit_cast<uint64_t>(back[i]), patterns[i]) << i;
        EXPECT_EQ(TsdbEncodeXor(vals.data(), 1, windows).size(), 8u);
    }
}

TEST(TsdbCodec, XorReaderAcceptsNarrowWindowsAndRefusesImpossibleOnes)
{
    // p0 = 1.0; then "11", L = 12, M - 1 = 3 (M = 4), bits 0101: x = 0x5 << 48.
    TsdbBitWriter w;
    w.WriteBits(0x3FF0000000000000ull, 64);
    w.WriteBits(0b11, 2);
    w.WriteBits(12, 6);
    w.WriteBits(3, 6);
    w.WriteBits(0b0101, 4);
    w.WriteBits(0b10, 2);  // same window again
    w.WriteBits(0b0101, 4);
    auto s = w.Take();
    std::vector<double> back;
    ASSERT_TRUE(TsdbDecodeXor(s.data(), s.size(), 3, &back));
    EXPECT_EQ(std::bit_cast<uint64_t>(back[1]), 0x3FF0000000000000ull ^ (0x5ull << 48));
    EXPECT_EQ(std::bit_cast<uint64_t>(back[2]), 0x3FF0000000000000ull);

    TsdbBitWriter bad;
    bad.WriteBits(0, 64);
    bad.WriteBits(0b11, 2);
    bad.WriteBits(40, 6);
    bad.WriteBits(40, 6);  // 40 + 41 > 64
    auto b = bad.Take();
    EXPECT_FALSE(TsdbDecodeXor(b.data(), b.size(), 2, &back));
}

TEST(TsdbCodec, XorWriterUsesNarrowWindowsAndKeepsEveryValue)
{
    // A gauge with one decimal, a slowly creeping value, and patterns whose
    // XOR touches the top and the bottom bit.
    std::vector<double> gauge, creep;
    for (int i = 0; i < 240; ++i) {
        gauge.push_back(std::round(500 + 150 * std::sin(i / 7.0)) / 10);
        creep.push_back(std::round((50 + i * 0.0005) * 100) / 100);
    }
    std::vector<double> edges = {std::bit_cast<double>(0x8000000000000001ull), 1.0, -1.0,
                                       std::bit_cast<double>(1ull), NAN, 0.0, -0.0};
    for (TsdbXorWindows windows : {TsdbXorWindows::kNarrowest, TsdbXorWindows::kSearched}) {
        for (const auto* vals : {&gauge, &creep, &edges}) {
            auto s = TsdbEncodeXor(vals->data(), vals->size(), windows);
            std::vector<double> back;
            ASSERT_TRUE(TsdbDecodeXor(s.data(), s.size(), vals->size(), &back));
            ASSERT_EQ(back.size(), vals->size());
            for (size_t i = 0; i < vals->size(); ++i)
                EXPECT_EQ(std::bit_cast<uint64_t>(back[i]), std::bit_cast<uint64_t>((*vals)[i])) << i;
        }
        // Well below 66 bits per changed value (the whole window), and the
        // searched windows never longer than the narrowest ones.
        for (const auto* vals : {&gauge, &creep}) {
            size_t fullBits = 64;
            for (size_t i = 1; i < vals->size(); ++i)
                fullBits += (*vals)[i] == (*vals)[i - 1] ? 1 : 66;
            EXPECT_LT(TsdbEncodeXor(vals->data(), vals->size(), windows).size() * 8, fullBits * 9 / 10);
            EXPECT_LE(TsdbEncodeXor(vals->data(), vals->size(), TsdbXorWindows::kSearched).size(),
                      TsdbEncodeXor(vals->data(), vals->size(), TsdbXorWindows::kNarrowest).size());
        }
    }
}

TEST(TsdbCodec, XorWriterOpensOneWindowThatServesTheNextValuesToo)
{
    // XORs alternate between two windows, (20, 30) and (22, 28) leading and
    // trailing zeros, 14 bits each: the narrowest window for each would be
    // opened anew every time (28 bits a value); one window of 16 bits that
    // fits both costs 30 bits once and then 18 bits a value.
    const uint64_t a = (1ull << 43) | (1ull << 30), b = (1ull << 41) | (1ull << 28);
    std::vector<double> vals;
    uint64_t p = 0x3FF0000000000000ull;
    for (int i = 0; i < 40; ++i) {
        vals.push_back(std::bit_cast<double>(p));
        p ^= i % 2 ? b : a;
    }
    auto s = TsdbEncodeXor(vals.data(), vals.size());
    EXPECT_EQ(s.size(), (64 + 30 + 18 * 38 + 7) / 8u);
    std::vector<double> back;
    ASSERT_TRUE(TsdbDecodeXor(s.data(), s.size(), vals.size(), &back));
    for (size_t i = 0; i < vals.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(back[i]), std::bit_cast<uint64_t>(vals[i])) << i;
}

TEST(TsdbCodec, SearchedWindowsGiveTheShortestStream)
{
    // Lengths the earlier writer (a beam of 8 ways, 4 values looked ahead)
    // gave for the same streams: never exceeded.
    const size_t beam[] = {3680, 260, 1971, 4025, 101, 94, 4950, 807, 422, 46, 8};
    const auto streams = WindowStreams();
    ASSERT_EQ(streams.size(), std::size(beam));
    for (size_t i = 0; i < streams.size(); ++i) {
        const auto& vals = streams[i];
        const auto searched = TsdbEncodeXor(vals.data(), vals.size(), TsdbXorWindows::kSearched);
        ExpectSameBits(vals, searched);
        EXPECT_EQ(searched.size(), ShortestXorBytes(vals)) << "stream " << i;
        EXPECT_LE(searched.size(), beam[i]) << "stream " << i;
        EXPECT_LE(searched.size(), TsdbEncodeXor(vals.data(), vals.size(), TsdbXorWindows::kNarrowest).size())
            << "stream " << i;
    }
}

TEST(TsdbCodec, SearchedWindowsAreShortestOnStreamsOfFewPatterns)
{
    // Short streams whose XORs come from a few patterns of different
    // windows (nested, overlapping, apart, the whole 64 bits), so that which
    // window to open, widen or keep matters at every value.
    const uint64_t patterns[] = {0x0000000000000001ull, 0x8000000000000000ull, 0x8000000000000001ull,
                                 0x00000FF000000000ull, 0x0000081000000000ull, 0x000000000FF00000ull,
                                 0x0000100000100000ull, 0x3FF0000000000000ull, 0x0000000000000F0Full,
                                 0xFFFFFFFFFFFFFFFFull};
    uint64_t s = 12345;
    for (int round = 0; round < 300; ++round) {
        std::vector<double> vals;
        uint64_t v = NextBits(&s);
        const int length = 1 + int(NextBits(&s) % 40);
        const uint64_t used = 2 + NextBits(&s) % 4;  // patterns in this stream
        const uint64_t offset = NextBits(&s) % std::size(patterns);
        for (int i = 0; i < length; ++i) {
            vals.push_back(std::bit_cast<double>(v));
            const uint64_t pick = NextBits(&s) % (used + 1);
            if (pick < used)  // else the value repeats
                v ^= patterns[(offset + pick) % std::size(patterns)];
        }
        const auto searched = TsdbEncodeXor(vals.data(), vals.size(), TsdbXorWindows::kSearched);
        ExpectSameBits(vals, searched);
        ASSERT_EQ(searched.size(), ShortestXorBytes(vals)) << "round " << round;
    }
}

TEST(TsdbCodec, FullWindowStreamsOfEarlierWritersStillDecode)
{
    // Every changed value as 1, 0 and the whole 64-bit XOR.
    const double vals[] = {1.5, 2.25, 2.25, -7.125};
    TsdbBitWriter w;
    w.WriteBits(std::bit_cast<uint64_t>(vals[0]), 64);
    for (int i = 1; i < 4; ++i) {
        const uint64_t x = std::bit_cast<uint64_t>(vals[i]) ^ std::bit_cast<uint64_t>(vals[i - 1]);
        if (x == 0) {
            w.WriteBits(0, 1);
        } else {
            w.WriteBits(0b10, 2);
            w.WriteBits(x, 64);
        }
    }
    auto s = w.Take();
    std::vector<double> back;
    ASSERT_TRUE(TsdbDecodeXor(s.data(), s.size(), 4, &back));
    EXPECT_EQ(back, (std::vector<double>(vals, vals + 4)));
}

namespace {
// The mode and stream of each column of a block.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> BlockColumns(const TsdbEncodedBlock& block)
{
    auto be32 = [](const uint8_t* q) {
        return (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3];
    };
    const uint8_t* p = block.bytes.data();
    const uint8_t* col = p + 12 + be32(p + 8);
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    for (uint32_t c = 0; c < be32(p + 4); ++c) {
        const uint32_t length = be32(col + 1);
        out.push_back({col[0], std::vector<uint8_t>(col + 5, col + 5 + length)});
        col += 5 + length;
    }
    return out;
}
}  // namespace

TEST(TsdbBlock, WholeNumberColumnsTakeTheShorterCoding)
{
    // A flag that stays 1 costs about a bit a row (as XOR would, where the
    // integer stream takes a byte); a counter that moves by thousands is
    // shorter as whole numbers of their common factor in bits than as
    // integer deltas of whole bytes.
    std::vector<int64_t> times;
    std::vector<std::vector<double>> rows;
    std::vector<double> counter;
    for (int i = 0; i < 120; ++i) {
        times.push_back(1000 + 30 * i);
        rows.push_back({1.0, 1e8 + 4093.0 * i * (i % 3)});
        counter.push_back(rows.back()[1]);
    }
    auto block = TsdbEncodeRows(Buffer(times, rows), 1);
    const auto columns = BlockColumns(block);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].first, 3) << "flag as scaled whole numbers";
    EXPECT_LE(columns[0].second.size(), 8u + 120 / 8 + 1);
    EXPECT_EQ(columns[1].first, 3) << "counter as scaled whole numbers";
    EXPECT_LT(columns[1].second.size(), TsdbEncodeIntegers(counter.data(), counter.size()).size());
    auto back = Decode(block, 0, UINT64_MAX, {0, 1});
    ASSERT_EQ(back.size(), 120u);
    for (size_t i = 0; i < 120; ++i) {
        EXPECT_EQ(back[i].values[0], rows[i][0]);
        EXPECT_EQ(back[i].values[1], rows[i][1]);
    }
}

TEST(TsdbBlock, DecimalColumnsAndRatesTakeWholeNumbersOfTheirScale)
{
    // A gauge of one decimal place, a counter with rows of no value, a
    // creeping value of two places that changes every twentieth row, the
    // mean of four cores' whole percents (quarters), and a counter's rate
    // in bits/s over poll intervals of 29 to 32 s: each shorter than as XOR
    // (the rate no longer than the whole numbers of bits of each interval
    // as integer deltas), and every value back bit for bit.
    std::vector<int64_t> times;
    std::vector<std::vector<double>> rows;
    std::vector<double> bits;
    uint64_t s = 0xC0FFEEull;
    int64_t t = 1000;
    int quarters = 160;
    for (int i = 0; i < 240; ++i) {
        const int64_t interval = 29 + int64_t(NextBits(&s) % 4);
        t += interval;
        times.push_back(t);
        quarters = std::clamp(quarters + int(NextBits(&s) % 41) - 20, 0, 400);
        bits.push_back(8.0 * double(100000 + NextBits(&s) % 40000) * double(interval));
        rows.push_back({std::round(500 + 150 * std::sin(i / 7.0) + double(NextBits(&s) % 80)) / 10,
                        i % 50 == 7 ? NAN : 1e6 + 977.0 * i, std::round((50 + (i / 20) * 0.01) * 100) / 100,
                        quarters / 4.0, bits.back() / double(interval)});
    }
    auto block = TsdbEncodeRows(Buffer(times, rows), 1);
    const auto columns = BlockColumns(block);
    ASSERT_EQ(columns.size(), 5u);
    for (size_t c = 0; c < 5; ++c) {
        EXPECT_EQ(columns[c].first, 3) << c;
        std::vector<double> values;
        for (const auto& r : rows)
            values.push_back(r[c]);
        EXPECT_LT(columns[c].second.size(), TsdbEncodeXor(values.data(), values.size()).size()) << c;
    }
    EXPECT_LE(columns[0].second.size(), 240u) << "at most a byte a tenth";
    EXPECT_LE(columns[3].second.size(), 240u) << "at most a byte a quarter";
    EXPECT_LE(columns[4].second.size(), TsdbEncodeIntegers(bits.data(), bits.size()).size());
    auto back = Decode(block, 0, UINT64_MAX, {0, 1, 2, 3, 4});
    ASSERT_EQ(back.size(), 240u);
    for (size_t i = 0; i < 240; ++i)
        for (size_t c = 0; c < 5; ++c)
            ASSERT_EQ(std::bit_cast<uint64_t>(back[i].values[c]), std::bit_cast<uint64_t>(rows[i][c])) << i << " " << c;
}

namespace {
// A value of a column of mixed magnitudes: whole numbers and short decimals
// of every size (with those whose whole number of a few places passes 2^53),
// rates per second of the row's interval, any bit pattern, and the values
// every coder must leave to another; of the given kind (0 to 8), or of any
// when it is negative.
double MixedValue(uint64_t* s, int64_t interval, int kind)
{
    const uint64_t bits = NextBits(s);
    const uint64_t pick = NextBits(s);
    const double sign = pick & 1 ? -1.0 : 1.0;
    const int digits = int((pick >> 8) % 20);   // of the whole number w, 0 to 19
    const int places = int((pick >> 16) % 14);  // 0 to 13
    const double w = double(bits % 10000000000000000000ull) / std::pow(10.0, 19 - digits);
    switch (kind >= 0 ? uint64_t(kind) : (pick >> 24) % 9) {
    case 0:
        return sign * std::floor(w);
    case 8:
        return sign * std::floor(w) / double(interval);
    case 1:
    case 2:
        return sign * std::floor(w) / std::pow(10.0, places);
    case 3:
        return sign * std::floor(w) * std::pow(10.0, places);
    case 4:
        return std::bit_cast<double>(bits);
    case 5: {
        const double special[] = {NAN, 0.0, -0.0, INFINITY, -INFINITY, std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(), 0.1 + 0.2, 9007199254740993.0 * 4,
                                  -9223372036854775808.0, 1.234567890123, 10000};
        return special[bits % std::size(special)];
    }
    default:
        // a value near the one before: small steps at one magnitude
        return sign * std::round(double(bits % 100000)) / std::pow(10.0, places % 4);
    }
}

// What a block gives back for a value written: itself, NaN as the one NaN of
// no value.
uint64_t ReadBackBits(double v)
{
    return std::isnan(v) ? std::bit_cast<uint64_t>(double(NAN)) : std::bit_cast<uint64_t>(v);
}
}  // namespace

TEST(TsdbBlock, EveryColumnOfMixedMagnitudesReadsBackBitForBit)
{
    // Blocks of eight columns, rows 58 to 62 s apart: most of two rows (as a
    // script sensor's hour of two readings), some up to 40; every column's
    // values come back as written, whatever coding was chosen for it.
    uint64_t s = 0x5DEECE66Dull;
    size_t columns = 0;
    for (int round = 0; round < 40000; ++round) {
        const size_t rows = round % 10 ? 2 : 1 + NextBits(&s) % 40;
        TsdbColumnBuffer b;
        std::vector<double> row(8);
        std::vector<int> kinds(8);
        for (int& k : kinds)
            k = NextBits(&s) % 3 ? -1 : int(NextBits(&s) % 9);  // a third of one kind throughout
        int64_t t = 1700000000;
        for (size_t r = 0; r < rows; ++r) {
            const int64_t interval = 58 + int64_t(NextBits(&s) % 5);
            t += interval;
            for (size_t c = 0; c < 8; ++c)
                row[c] = MixedValue(&s, interval, kinds[c]);
            b.Append(t, row);
        }
        const TsdbEncodedBlock block = TsdbEncodeRows(b, 1);
        ASSERT_TRUE(block.fault.empty()) << block.fault;
        std::vector<int64_t> times;
        std::vector<std::vector<double>> values;
        std::string reason;
        ASSERT_TRUE(TsdbDecodeColumns(block.bytes.data(), block.bytes.size(), block.entry.rows, 0, ~0ull,
                                      {0, 1, 2, 3, 4, 5, 6, 7}, &times, &values, &reason))
            << reason;
        ASSERT_EQ(times.size(), rows);
        for (size_t c = 0; c < 8; ++c, ++columns)
            for (size_t r = 0; r < rows; ++r)
                ASSERT_EQ(std::bit_cast<uint64_t>(values[c][r]), ReadBackBits(b.columns[c][r]))
                    << "round " << round << " column " << c << " row " << r << ": " << b.columns[c][r] << " read back as "
                    << values[c][r];
    }
    EXPECT_EQ(columns, 320000u);
}

TEST(TsdbBlock, ACodingThatDoesNotReadBackIsReplacedByFloatingValues)
{
    // The decimal stream an earlier coder wrote for a script sensor's hour:
    // twelve places, and 10000 (past 2^53 at twelve places) as 0.
    const double values[] = {10000, 10000, 10000, 10000, 1.234567890123};
    const int64_t times[] = {600, 1200, 1800, 2400, 3000};
    TsdbEncodedColumn column;
    column.mode = 2;
    column.stream = {12, 0, 0, 0, 0, 0};
    TsdbWriteVarint(2 * 1234567890123ull, &column.stream);
    std::string fault;
    EXPECT_FALSE(TsdbKeepExactColumn(values, times, 5, TsdbXorWindows::kNarrowest, &column, &fault));
    EXPECT_EQ(fault, "its decimal coding read row 0 of 5 back as 0 where 10000 was written, so it is stored as "
                     "floating values");
    EXPECT_EQ(column.mode, 0);
    std::vector<double> back;
    ASSERT_TRUE(TsdbDecodeXor(column.stream.data(), column.stream.size(), 5, &back));
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(back[i]), std::bit_cast<uint64_t>(values[i])) << i;

    // A stream that reads back is kept as it is.
    const double tenths[] = {0.5, 1.5};
    TsdbEncodedColumn good;
    good.mode = 2;
    ASSERT_TRUE(TsdbEncodeDecimals(tenths, 2, 1, &good.stream));
    const std::vector<uint8_t> stream = good.stream;
    fault.clear();
    EXPECT_TRUE(TsdbKeepExactColumn(tenths, times, 2, TsdbXorWindows::kNarrowest, &good, &fault));
    EXPECT_EQ(good.mode, 2);
    EXPECT_EQ(good.stream, stream);
    EXPECT_TRUE(fault.empty());
}

TEST(TsdbCodec, ExhaustedStreamsRepeatTheLastValue)
{
    const int64_t t[] = {10, 20};
    auto s = TsdbEncodeTimes(t, 2);
    EXPECT_EQ(TsdbDecodeTimes(s.data(), s.size(), 4), (std::vector<int64_t>{10, 20, 30, 40}));
    const double v[] = {1, 3};
    auto i = TsdbEncodeIntegers(v, 2);
    EXPECT_EQ(TsdbDecodeIntegers(i.data(), i.size(), 3), (std::vector<double>{1, 3, 3}));
    size_t pos = 0;
    EXPECT_EQ(TsdbReadVarint(nullptr, 0, &pos), 0u);
    std::vector<uint8_t> big;
    TsdbWriteVarint(~uint64_t{0}, &big);
    EXPECT_EQ(big.size(), 10u);
    EXPECT_EQ(TsdbReadVarint(big.data(), big.size(), &pos), ~uint64_t{0});
}

TEST(TsdbBlock, EqualTimesMergeAndLaterNaNDoesNotHideAValue)
{
    auto block = TsdbEncodeRows(Buffer({100, 100, 160}, {{1}, {NAN}, {3}}), 1);
    EXPECT_EQ(block.entry.rows, 2u);
    auto rows = Decode(block, 0, ~0ull, {0});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].time, 100);
    EXPECT_EQ(rows[0].values[0], 1);
    EXPECT_EQ(rows[1].time, 160);
    EXPECT_EQ(rows[1].values[0], 3);
}

TEST(TsdbBlock, RowsAreSortedAndTheLastValueOfATimeWins)
{
    auto block = TsdbEncodeRows(Buffer({300, 100, 200, 100}, {{3, 30}, {1, NAN}, {2, 20}, {9, 10}}), 1);
    auto rows = Decode(block, 0, ~0ull, {0, 1});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].time, 100);
    EXPECT_EQ(rows[0].values, (std::vector<double>{9, 10}));
    EXPECT_EQ(rows[1].time, 200);
    EXPECT_EQ(rows[2].time, 300);
    EXPECT_EQ(block.entry.firstTime, 100u);
    EXPECT_EQ(block.entry.lastTime, 300u);
    EXPECT_EQ(block.entry.rawSize, 3u * 3 * 8);
}

TEST(TsdbBlock, LayoutIsBigEndianWithModeAndLengthPerColumn)
{
    // One row at time 1, column 0 = 5 (integer), column 1 = 0.5 (one
    // decimal place: 5 tenths), column 2 = 0.1 + 0.2 (no short decimal: XOR).
    auto block = TsdbEncodeRows(Buffer({1}, {{5, 0.5, 0.1 + 0.2}}), 7);
    const std::vector<uint8_t> want = {
        0, 0, 0, 7,  0, 0, 0, 3,  0, 0, 0, 8,  0, 0, 0, 0, 0, 0, 0, 1,  // version, C, T, t0
        1, 0, 0, 0, 1, 0x0A,                                            // integer column
        2, 0, 0, 0, 3, 1, 0, 0x0A,                                      // decimal column: places, no NaN, 5
        0, 0, 0, 0, 8, 0x3F, 0xD3, 0x33, 0x33, 0x33, 0x33, 0x33, 0x34}; // XOR column
    EXPECT_EQ(block.bytes, want);
    EXPECT_EQ(block.entry.crc, TsdbCrc32(want.data(), want.size()));
    EXPECT_EQ(block.entry.schemaVersion, 7u);
    EXPECT_EQ(block.entry.columns, 3u);
    EXPECT_EQ(block.entry.blockOffset, 0u);
    EXPECT_EQ(block.entry.blockSequence, 0u);
    EXPECT_TRUE(TsdbEncodeRows(TsdbColumnBuffer{}, 1).bytes.empty());
}

TEST(TsdbBlock, ReaderSelectsRangeAndColumns)
{
    auto block = TsdbEncodeRows(Buffer({10, 20, 30}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), 1);
    struct Case
    {
        uint64_t from, to;
        std::vector<int32_t> cols;
        std::vector<int64_t> times;
        std::vector<double> firstRow;
    } cases[] = {
        {20, 20, {0}, {20}, {4}},
        {31, 99, {0}, {}, {}},
        {0, 25, {7}, {10, 20}, {NAN}},
        {0, 99, {2, 0, 2}, {10, 20, 30}, {3, 1, 3}},
        {0, 99, {}, {10, 20, 30}, {}},
        {0, 99, {-1, 1}, {10, 20, 30}, {NAN, 2}},
    };
    for (const auto& c : cases) {
        auto rows = Decode(block, c.from, c.to, c.cols);
        ASSERT_EQ(rows.size(), c.times.size());
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i].time, c.times[i]);
        if (!rows.empty()) {
            ASSERT_EQ(rows[0].values.size(), c.firstRow.size());
            for (size_t k = 0; k < c.firstRow.size(); ++k) {
                if (std::isnan(c.firstRow[k]))
                    EXPECT_TRUE(std::isnan(rows[0].values[k]));
                else
                    EXPECT_EQ(rows[0].values[k], c.firstRow[k]);
            }
        }
    }
}

TEST(TsdbBlock, ParallelEncodingGivesTheSameBytes)
{
    TsdbColumnBuffer b;
    for (int r = 0; r < 2048; ++r) {
        std::vector<double> v;
        for (int c = 0; c < 8; ++c)
            v.push_back(c % 2 ? r * 0.25 + c : r / 7 + c);
        b.Append(1700000000 + 30 * r, v);
    }
    auto parallel = TsdbEncodeRows(b, 3, true);
    auto serial = TsdbEncodeRows(b, 3, false);
    EXPECT_EQ(parallel.bytes, serial.bytes);
    EXPECT_EQ(TsdbEncodeRows(b, 3, true, TsdbXorWindows::kSearched).bytes,
              TsdbEncodeRows(b, 3, false, TsdbXorWindows::kSearched).bytes);
    auto rows = Decode(parallel, 0, ~0ull, {1, 2});
    ASSERT_EQ(rows.size(), 2048u);
    EXPECT_EQ(rows[2047].values[0], 2047 * 0.25 + 1);
    EXPECT_EQ(rows[2047].values[1], 2047 / 7 + 2);
}

TEST(TsdbBlock, StreamLengthsOutsideTheBlockAreRefused)
{
    auto block = TsdbEncodeRows(Buffer({10, 20}, {{1.5}, {2.5}}), 1);
    struct Case
    {
        size_t at;
        uint8_t value;
        uint32_t rows;
    } cases[] = {
        {8, 0xFF, 2},   // time stream length far beyond the block
        {11, 0xFF, 2},  // time stream length just beyond the block
        {23, 0xFF, 2},  // column stream length beyond the block
        {11, 4, 2},     // time stream too short for eight bytes of t0
        {0, 0, 1000},   // more rows than the streams can hold
    };
    for (const auto& c : cases) {
        auto bytes = block.bytes;
        bytes[c.at] = c.value;
        std::vector<TsdbRow> out;
        std::string reason;
        EXPECT_FALSE(TsdbDecodeRows(bytes.data(), bytes.size(), c.rows, 0, ~0ull, {0}, &out, &reason))
            << c.at;
        EXPECT_FALSE(reason.empty());
    }
    std::vector<TsdbRow> out;
    std::string reason;
    EXPECT_FALSE(TsdbDecodeRows(block.bytes.data(), 11, 2, 0, ~0ull, {0}, &out, &reason));
}
