// Time, XOR and integer stream coding of the time-series blocks.
#include "storage/tsdb/tsdb_codec.h"

#include "storage/tsdb/tsdb_bit_stream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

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

namespace {
// The window search of the XOR writer. A window (leading and trailing zero
// bits) opened for one value serves every later value whose XOR fits in it
// at 2 + its width bits; opening costs 12 bits more. Which windows to open
// is chosen by a beam search over the stream: after each changed value at
// most kBeam ways of writing the stream so far (cheapest first) are kept,
// each ending in a different window; new windows are tried that fit this
// value exactly or together with the next values (up to kAhead of them).
constexpr int kBeam = 8;
constexpr int kAhead = 4;

struct XorWay
{
    uint8_t lead;
    uint8_t trail;
    bool opened;  // this value opened the window (else reused it)
    int8_t from;  // the way of the previous changed value it extends
    uint64_t bits;  // bits of the stream up to and including this value
};
}  // namespace

namespace {
// Each changed value in the current window when it fits and that is not
// dearer than opening the narrowest window that fits it (12 bits more).
std::vector<uint8_t> EncodeXorNarrowest(const double* values, size_t count)
{
    TsdbBitWriter w;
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
}  // namespace

std::vector<uint8_t> TsdbEncodeXor(const double* values, size_t count, TsdbXorWindows windows)
{
    TsdbBitWriter w;
    if (count == 0)
        return {};
    if (windows == TsdbXorWindows::kNarrowest)
        return EncodeXorNarrowest(values, count);
    std::vector<uint64_t> xors(count, 0);
    std::vector<size_t> changed;  // positions whose value differs from the one before
    for (size_t i = 1; i < count; ++i) {
        xors[i] = Bits(values[i]) ^ Bits(values[i - 1]);
        if (xors[i] != 0)
            changed.push_back(i);
    }
    // ways[k * kBeam + j]: way j after the k-th changed value; counts[k] of them.
    // Not cleared: every way is written before it is read.
    std::unique_ptr<XorWay[]> ways(new XorWay[changed.size() * kBeam]);
    std::vector<uint8_t> counts(changed.size(), 0);
    const XorWay start{0, 0, false, -1, 0};  // the whole 64 bits, as the reader starts
    for (size_t k = 0; k < changed.size(); ++k) {
        const uint64_t x = xors[changed[k]];
        const int xLead = std::countl_zero(x), xTrail = std::countr_zero(x);
        const XorWay* prev = k == 0 ? &start : &ways[(k - 1) * kBeam];
        const int prevCount = k == 0 ? 1 : counts[k - 1];
        XorWay* out = &ways[k * kBeam];
        XorWay next[kBeam + kAhead];
        int n = 0;
        int cheapest = 0;
        for (int j = 0; j < prevCount; ++j) {
            if (prev[j].bits < prev[cheapest].bits)
                cheapest = j;
            if (xLead >= prev[j].lead && xTrail >= prev[j].trail)
                next[n++] = {prev[j].lead, prev[j].trail, false, static_cast<int8_t>(j),
                             prev[j].bits + 2 + uint64_t(64 - prev[j].lead - prev[j].trail)};
        }
        int lead = 64, trail = 64;
        for (size_t a = k; a < changed.size() && a < k + kAhead; ++a) {
            lead = std::min(lead, std::countl_zero(xors[changed[a]]));
            trail = std::min(trail, std::countr_zero(xors[changed[a]]));
            const uint64_t bits = prev[cheapest].bits + 14 + uint64_t(64 - lead - trail);
            int same = -1;
            for (int j = 0; j < n; ++j)
                if (next[j].lead == lead && next[j].trail == trail)
                    same = j;
            XorWay opened{static_cast<uint8_t>(lead), static_cast<uint8_t>(trail), true,
                          static_cast<int8_t>(cheapest), bits};
            if (same < 0)
                next[n++] = opened;
            else if (bits < next[same].bits)
                next[same] = opened;
        }
        for (int a = 1; a < n; ++a)  // cheapest first (a handful of ways)
            for (int b = a; b > 0 && next[b].bits < next[b - 1].bits; --b)
                std::swap(next[b], next[b - 1]);
        n = std::min(n, kBeam);
        std::copy(next, next + n, out);
        counts[k] = static_cast<uint8_t>(n);
    }
    // The cheapest last way, followed back to the first changed value.
    std::vector<const XorWay*> chosen(changed.size());
    int j = 0;
    for (size_t k = changed.size(); k-- > 0;) {
        if (k == changed.size() - 1)
            for (int c = 1; c < counts[k]; ++c)
                if (ways[k * kBeam + c].bits < ways[k * kBeam + j].bits)
                    j = c;
        chosen[k] = &ways[k * kBeam + j];
        j = chosen[k]->from;
    }
    w.WriteBits(Bits(values[0]), 64);
    size_t k = 0;
    for (size_t i = 1; i < count; ++i) {
        if (xors[i] == 0) {
            w.WriteBits(0, 1);
            continue;
        }
        const XorWay& way = *chosen[k++];
        const int meaningful = 64 - way.lead - way.trail;
        if (way.opened) {
            w.WriteBits(0b11, 2);
            w.WriteBits(way.lead, 6);
            w.WriteBits(static_cast<uint64_t>(meaningful - 1), 6);
        } else {
            w.WriteBits(0b10, 2);
        }
        w.WriteBits(xors[i] >> way.trail, meaningful);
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
