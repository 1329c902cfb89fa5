// Time, XOR and integer stream coding of the time-series blocks.
#include "storage/tsdb/coding/tsdb_codec.h"

#include "storage/tsdb/coding/tsdb_bit_stream.h"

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
// The window search of the XOR writer: the shortest stream the reader
// accepts, found by a dynamic programme over the window in effect after each
// changed value. A value fits a window (leading and trailing zero bits) when
// its XOR has at least as many of both; it then costs 2 + the window's width
// bits in the window in effect, or 14 + the width to open that window, from
// whatever window came before. A window opened for a value and kept up to a
// later one need not be wider than the union of their XORs (the fewest
// leading and the fewest trailing zeros among them), so only those unions
// are opened: a few per value. A window kept is dropped once it costs more
// than the cheapest way so far plus 12 (opening it again is as cheap). The
// reader's starting window (all 64 bits) is a way of its own until the first
// window is opened.
struct XorWay
{
    uint64_t bits;  // bits of the stream up to and including this value
    uint32_t from;  // the way of the previous changed value it extends, kStartWay for the start window
    uint8_t lead;
    uint8_t trail;
    bool opened;  // this value opened the window (else it was in effect)
};
constexpr uint32_t kStartWay = ~uint32_t{0};

// The window each changed value is written in, and whether it opens it.
struct XorChoice
{
    uint8_t lead;
    uint8_t trail;
    bool opened;
};

// The search's arrays, kept by each thread from one stream to the next
// (fresh memory for every stream costs more than the search).
struct XorSearchScratch
{
    std::vector<uint8_t> lead, trail;
    std::vector<uint32_t> fewerLead, fewerTrail, stack, cheapestOf;
    std::vector<XorWay> ways;
    std::vector<size_t> first;
    uint32_t stamp[64 * 64] = {};
    uint32_t mark = 0;
};

void SearchXorWindows(const std::vector<uint64_t>& xors, std::vector<XorChoice>* out)
{
    const size_t n = xors.size();
    std::vector<XorChoice>& chosen = *out;
    chosen.resize(n);
    if (n == 0)
        return;
    // On the heap at first use, not in every thread's static block.
    thread_local std::unique_ptr<XorSearchScratch> held;
    if (!held)
        held = std::make_unique<XorSearchScratch>();
    XorSearchScratch& scratch = *held;
    std::vector<uint8_t>& lead = scratch.lead;
    std::vector<uint8_t>& trail = scratch.trail;
    lead.resize(n);
    trail.resize(n);
    for (size_t k = 0; k < n; ++k) {
        lead[k] = static_cast<uint8_t>(std::countl_zero(xors[k]));
        trail[k] = static_cast<uint8_t>(std::countr_zero(xors[k]));
    }
    // The next value with fewer leading (trailing) zeros than value k, or n.
    std::vector<uint32_t>& fewerLead = scratch.fewerLead;
    std::vector<uint32_t>& fewerTrail = scratch.fewerTrail;
    fewerLead.resize(n);
    fewerTrail.resize(n);
    {
        std::vector<uint32_t>& stack = scratch.stack;
        for (int pass = 0; pass < 2; ++pass) {
            const std::vector<uint8_t>& zeros = pass == 0 ? lead : trail;
            std::vector<uint32_t>& next = pass == 0 ? fewerLead : fewerTrail;
            stack.clear();
            for (size_t k = n; k-- > 0;) {
                while (!stack.empty() && zeros[stack.back()] >= zeros[k])
                    stack.pop_back();
                next[k] = stack.empty() ? uint32_t(n) : stack.back();
                stack.push_back(uint32_t(k));
            }
        }
    }
    std::vector<XorWay>& ways = scratch.ways;  // every value's ways, one after the other
    std::vector<size_t>& first = scratch.first;  // value k's ways: [first[k], first[k + 1])
    std::vector<uint32_t>& cheapestOf = scratch.cheapestOf;  // the cheapest way after each value
    ways.clear();
    first.assign(n + 1, 0);
    cheapestOf.resize(n);
    // stamp[lead * 64 + trail] is the mark of the last value with a way in that window.
    uint32_t* stamp = scratch.stamp;
    if (scratch.mark > ~uint32_t{0} - n - 1) {
        std::fill(stamp, stamp + 64 * 64, 0);
        scratch.mark = 0;
    }
    uint64_t start = 0;  // every changed value so far in the start window
    uint64_t cheapest = 0;  // bits of the cheapest way after the previous value
    uint32_t cheapestWay = kStartWay;
    for (size_t k = 0; k < n; ++k) {
        first[k] = ways.size();
        const uint64_t reopen = cheapest + 12;
        const uint32_t mark = ++scratch.mark;
        if (k > 0)
            for (size_t j = first[k - 1]; j < first[k]; ++j) {
                const XorWay p = ways[j];
                if (lead[k] < p.lead || trail[k] < p.trail || p.bits > reopen)
                    continue;
                stamp[p.lead * 64 + p.trail] = mark;
                ways.push_back({p.bits + 2 + uint64_t(64 - p.lead - p.trail), uint32_t(j), p.lead, p.trail, false});
            }
        // The unions of this value with the next ones, narrowest first.
        size_t rl = k, rt = k;  // the values that set the union's leading and trailing zeros
        for (;;) {
            const int l = lead[rl], t = trail[rt];
            if (stamp[l * 64 + t] != mark) {
                stamp[l * 64 + t] = mark;
                ways.push_back({reopen + 2 + uint64_t(64 - l - t), cheapestWay, uint8_t(l), uint8_t(t), true});
            }
            const size_t nl = fewerLead[rl], nt = fewerTrail[rt];
            if (nl >= n && nt >= n)
                break;
            if (nl <= nt)
                rl = nl;
            if (nt <= nl)
                rt = nt;
        }
        start += 66;
        cheapest = start;
        cheapestWay = kStartWay;
        for (size_t j = first[k]; j < ways.size(); ++j)
            if (ways[j].bits < cheapest) {
                cheapest = ways[j].bits;
                cheapestWay = uint32_t(j);
            }
        cheapestOf[k] = cheapestWay;
    }
    // The cheapest way after the last value, followed back to the first.
    uint32_t way = cheapestOf[n - 1];
    for (size_t k = n; k-- > 0;) {
        if (way == kStartWay) {
            chosen[k] = {0, 0, false};
            continue;
        }
        const XorWay& w = ways[way];
        chosen[k] = {w.lead, w.trail, w.opened};
        way = w.from;
    }
}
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
    thread_local std::vector<uint64_t> xors;  // of the values that differ from the one before
    thread_local std::vector<XorChoice> chosen;
    xors.clear();
    for (size_t i = 1; i < count; ++i)
        if (Bits(values[i]) != Bits(values[i - 1]))
            xors.push_back(Bits(values[i]) ^ Bits(values[i - 1]));
    SearchXorWindows(xors, &chosen);
    w.WriteBits(Bits(values[0]), 64);
    size_t k = 0;
    for (size_t i = 1; i < count; ++i) {
        if (Bits(values[i]) == Bits(values[i - 1])) {
            w.WriteBits(0, 1);
            continue;
        }
        const XorChoice& way = chosen[k];
        const int meaningful = 64 - way.lead - way.trail;
        if (way.opened) {
            w.WriteBits(0b11, 2);
            w.WriteBits(way.lead, 6);
            w.WriteBits(static_cast<uint64_t>(meaningful - 1), 6);
        } else {
            w.WriteBits(0b10, 2);
        }
        w.WriteBits(xors[k++] >> way.trail, meaningful);
    }
    return w.Take();
}

size_t TsdbXorLowerBoundBytes(const double* values, size_t count)
{
    if (count == 0)
        return 0;
    uint64_t bits = 64;
    for (size_t i = 1; i < count; ++i) {
        const uint64_t x = Bits(values[i]) ^ Bits(values[i - 1]);
        bits += x == 0 ? 1 : 2 + uint64_t(64 - std::countl_zero(x) - std::countr_zero(x));
    }
    return static_cast<size_t>((bits + 7) / 8);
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

namespace {
// 10^p for p up to kTsdbMaxDecimals, each exact as a double.
constexpr double kPowersOfTen[kTsdbMaxDecimals + 1] = {1e0, 1e1, 1e2, 1e3, 1e4,  1e5,  1e6,
                                                       1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
constexpr uint64_t kNoValueBits = kTsdbNoValueBits;
// Whole numbers of a last place stay exact as doubles below 2^53.
constexpr double kExactLimit = 9007199254740992.0;

// The whole number of v's last place with p places, when it reads back as v.
bool WholeOfPlace(double v, int p, int64_t* w)
{
    const double scaled = std::nearbyint(v * kPowersOfTen[p]);
    if (!(std::fabs(scaled) < kExactLimit))
        return false;
    *w = static_cast<int64_t>(scaled);
    return std::bit_cast<uint64_t>(TsdbDecimalValue(*w, p)) == std::bit_cast<uint64_t>(v);
}
}  // namespace

bool TsdbWholeOfPlace(double v, int places, int64_t* w)
{
    return places >= 0 && places <= kTsdbMaxDecimals && WholeOfPlace(v, places, w);
}

double TsdbDecimalValue(int64_t w, int places)
{
    return static_cast<double>(w) / kPowersOfTen[places];
}

int TsdbDecimalPlaces(const double* values, size_t count)
{
    // The places grow to the first that holds the value at hand, so no fewer
    // hold every value. A value that held at fewer places need not hold at
    // more (its whole number may reach 2^53, or round to another), so the
    // values before the last rise are tried again at the final places, and
    // the places rise further while one of them does not hold.
    int places = 0;
    size_t lastRise = 0;  // the values before it were tried at fewer places only
    int64_t w = 0;
    for (size_t i = 0; i < count; ++i) {
        const double v = values[i];
        if (std::isnan(v)) {
            // Only the NaN of no value comes back as it was given.
            if (std::bit_cast<uint64_t>(v) != kNoValueBits)
                return -1;
            continue;
        }
        if (!std::isfinite(v) || (v == 0 && std::signbit(v)))
            return -1;
        while (!WholeOfPlace(v, places, &w)) {
            if (++places > kTsdbMaxDecimals)
                return -1;
            lastRise = i;
        }
    }
    size_t i = 0;
    while (i < lastRise) {
        if (std::isnan(values[i]) || WholeOfPlace(values[i], places, &w)) {
            ++i;
            continue;
        }
        if (++places > kTsdbMaxDecimals)
            return -1;
        lastRise = count;  // every value again at these places
        i = 0;
    }
    return places;
}

namespace {
// The rows of no value of a decimal stream: their count and the gaps between
// them. The reader marks them in *none and answers false when they do not
// fit count rows.
void WriteNoValueRows(const double* values, size_t count, std::vector<uint8_t>* out)
{
    size_t gaps = 0;
    for (size_t i = 0; i < count; ++i)
        if (std::isnan(values[i]))
            ++gaps;
    TsdbWriteVarint(gaps, out);
    size_t last = 0;
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        if (!std::isnan(values[i]))
            continue;
        TsdbWriteVarint(first ? i : i - last - 1, out);
        first = false;
        last = i;
    }
}

bool ReadNoValueRows(const uint8_t* stream, size_t length, size_t* position, size_t count, std::vector<uint8_t>* none,
                     size_t* gaps)
{
    const uint64_t listed = TsdbReadVarint(stream, length, position);
    if (listed > count)
        return false;
    none->assign(count, 0);
    uint64_t row = 0;
    for (uint64_t g = 0; g < listed; ++g) {
        const uint64_t step = TsdbReadVarint(stream, length, position);
        row = g == 0 ? step : row + 1 + step;
        if (row >= count || (g > 0 && step >= count))
            return false;
        (*none)[row] = 1;
    }
    *gaps = static_cast<size_t>(listed);
    return true;
}
}  // namespace

bool TsdbEncodeDecimals(const double* values, size_t count, int places, std::vector<uint8_t>* out)
{
    out->clear();
    if (places < 0 || places > kTsdbMaxDecimals)
        return false;
    out->push_back(static_cast<uint8_t>(places));
    WriteNoValueRows(values, count, out);
    int64_t prev = 0;
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        if (std::isnan(values[i]))
            continue;
        int64_t w = 0;
        if (!WholeOfPlace(values[i], places, &w)) {
            out->clear();
            return false;
        }
        const int64_t d = any ? static_cast<int64_t>(static_cast<uint64_t>(w) - static_cast<uint64_t>(prev)) : w;
        TsdbWriteVarint(ZigZag(d), out);
        prev = w;
        any = true;
    }
    return true;
}

bool TsdbDecodeDecimals(const uint8_t* stream, size_t length, size_t count, std::vector<double>* out)
{
    out->clear();
    if (length < 1)
        return count == 0;
    const int places = stream[0];
    if (places > kTsdbMaxDecimals)
        return false;
    size_t pos = 1;
    std::vector<uint8_t> none;
    size_t gaps = 0;
    if (!ReadNoValueRows(stream, length, &pos, count, &none, &gaps))
        return false;
    // Every value left costs at least one byte.
    if (count - gaps > length - pos)
        return false;
    out->reserve(count);
    uint64_t w = 0;
    for (size_t i = 0; i < count; ++i) {
        if (none[i]) {
            out->push_back(std::bit_cast<double>(kNoValueBits));
            continue;
        }
        w += static_cast<uint64_t>(UnZigZag(TsdbReadVarint(stream, length, &pos)));
        out->push_back(TsdbDecimalValue(static_cast<int64_t>(w), places));
    }
    return true;
}
