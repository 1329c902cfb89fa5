// Time, XOR and integer stream coding of the time-series blocks.
#include "storage/tsdb/tsdb_codec.h"

#include "storage/tsdb/tsdb_bit_stream.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {
uint64_t Bits(double v)
{
    return std::bit_cast<uint64_t>(v);
}
double FromBits(uint64_t b)
{
    return std::bit_cast<double>(b);
}
uint64_t ZigZag(int64_t w)
{
    return (static_cast<uint64_t>(w) << 1) ^ static_cast<uint64_t>(w >> 63);
}
int64_t UnZigZag(uint64_t z)
{
    return static_cast<int64_t>((z >> 1) ^ (0 - (z & 1)));
}
}  // namespace

std::vector<uint8_t> TsdbEncodeTimes(const int64_t* times, size_t count)
{
    TsdbBitWriter w;
    if (count == 0)
        return {};
    w.WriteBits(static_cast<uint64_t>(times[0]), 64);
    uint64_t prevDelta = 0;
    for (size_t i = 1; i < count; ++i) {
        const uint64_t d = static_cast<uint64_t>(times[i]) - static_cast<uint64_t>(times[i - 1]);
        const int64_t x = static_cast<int64_t>(d - prevDelta);
        if (x == 0) {
            w.WriteBits(0, 1);
        } else if (x >= -63 && x <= 64) {
            w.WriteBits(0b10, 2);
            w.WriteBits(static_cast<uint64_t>(x + 63), 7);
        } else if (x >= -255 && x <= 256) {
            w.WriteBits(0b110, 3);
            w.WriteBits(static_cast<uint64_t>(x + 255), 9);
        } else if (x >= -2047 && x <= 2048) {
            w.WriteBits(0b1110, 4);
            w.WriteBits(static_cast<uint64_t>(x + 2047), 12);
        } else {
            w.WriteBits(0b1111, 4);
            w.WriteBits(d, 64);
        }
        prevDelta = d;
    }
    return w.Take();
}

std::vector<int64_t> TsdbDecodeTimes(const uint8_t* stream, size_t length, size_t count)
{
    std::vector<int64_t> out;
    if (count == 0)
        return out;
    out.reserve(count);
    TsdbBitReader r(stream, length);
    uint64_t t = r.ReadBits(64);
    uint64_t delta = 0;
    out.push_back(static_cast<int64_t>(t));
    for (size_t i = 1; i < count; ++i) {
        if (r.ReadBit() == 0) {
            // unchanged difference
        } else if (r.ReadBit() == 0) {
            delta += r.ReadBits(7) - 63;
        } else if (r.ReadBit() == 0) {
            delta += r.ReadBits(9) - 255;
        } else if (r.ReadBit() == 0) {
            delta += r.ReadBits(12) - 2047;
        } else {
            delta = r.ReadBits(64);
        }
        t += delta;
        out.push_back(static_cast<int64_t>(t));
    }
    return out;
}

std::vector<uint8_t> TsdbEncodeXor(const double* values, size_t count)
{
    // A changed value is written in the current window of leading and
    // trailing zero bits when it fits and that is not dearer than opening a
    // window that fits it exactly (12 bits of window fields more).
    TsdbBitWriter w;
    if (count == 0)
        return {};
    uint64_t prev = Bits(values[0]);
    w.WriteBits(prev, 64);
    int lead = 0, trail = 0;
    for (size_t i = 1; i < count; ++i) {
        const uint64_t cur = Bits(values[i]);
        const uint64_t x = cur ^ prev;
        prev = cur;
        if (x == 0) {
            w.WriteBits(0, 1);
            continue;
        }
        const int xLead = std::countl_zero(x);
        const int xTrail = std::countr_zero(x);
        const int meaningful = 64 - xLead - xTrail;
        const int window = 64 - lead - trail;
        if (xLead >= lead && xTrail >= trail && window <= meaningful + 12) {
            w.WriteBits(0b10, 2);
            w.WriteBits(x >> trail, window);
            continue;
        }
        w.WriteBits(0b11, 2);
        w.WriteBits(static_cast<uint64_t>(xLead), 6);
        w.WriteBits(static_cast<uint64_t>(meaningful - 1), 6);
        w.WriteBits(x >> xTrail, meaningful);
        lead = xLead;
        trail = xTrail;
    }
    return w.Take();
}

bool TsdbDecodeXor(const uint8_t* stream, size_t length, size_t count, std::vector<double>* out)
{
    out->clear();
    if (count == 0)
        return true;
    out->reserve(count);
    TsdbBitReader r(stream, length);
    uint64_t prev = r.ReadBits(64);
    out->push_back(FromBits(prev));
    int lead = 0, trail = 0;
    for (size_t i = 1; i < count; ++i) {
        if (r.ReadBit() != 0) {
            if (r.ReadBit() != 0) {
                lead = static_cast<int>(r.ReadBits(6));
                const int meaningful = static_cast<int>(r.ReadBits(6)) + 1;
                if (lead + meaningful > 64)
                    return false;
                trail = 64 - lead - meaningful;
            }
            const int n = 64 - lead - trail;
            prev ^= r.ReadBits(n) << trail;
        }
        out->push_back(FromBits(prev));
    }
    return true;
}

void TsdbWriteVarint(uint64_t value, std::vector<uint8_t>* out)
{
    while (value >= 0x80) {
        out->push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out->push_back(static_cast<uint8_t>(value));
}

uint64_t TsdbReadVarint(const uint8_t* data, size_t length, size_t* position)
{
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
        if (*position >= length)
            return i == 0 ? 0 : v;
        const uint8_t b = data[(*position)++];
        v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0)
            break;
    }
    return v;
}

bool TsdbIsWholeNumbered(const double* values, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const double v = values[i];
        if (!std::isfinite(v) || v != std::floor(v) || v < -9223372036854775808.0
            || v >= 9223372036854775808.0 || (v == 0 && std::signbit(v)))
            return false;
    }
    return true;
}

std::vector<uint8_t> TsdbEncodeIntegers(const double* values, size_t count)
{
    std::vector<uint8_t> out;
    int64_t prev = 0;
    for (size_t i = 0; i < count; ++i) {
        const int64_t w = static_cast<int64_t>(values[i]);
        const int64_t d = i == 0 ? w : static_cast<int64_t>(static_cast<uint64_t>(w) - static_cast<uint64_t>(prev));
        TsdbWriteVarint(ZigZag(d), &out);
        prev = w;
    }
    return out;
}

std::vector<double> TsdbDecodeIntegers(const uint8_t* stream, size_t length, size_t count)
{
    std::vector<double> out;
    out.reserve(count);
    size_t pos = 0;
    uint64_t w = 0;
    for (size_t i = 0; i < count; ++i) {
        w += static_cast<uint64_t>(UnZigZag(TsdbReadVarint(stream, length, &pos)));
        out.push_back(static_cast<double>(static_cast<int64_t>(w)));
    }
    return out;
}
