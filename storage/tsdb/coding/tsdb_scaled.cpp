// The scaled coding of time-series columns: the scales a column's values
// may have, the common factor of their whole numbers, and the differences of
// the order that writes them shortest, in adaptive Rice codes.
#include "storage/tsdb/coding/tsdb_scaled.h"

#include "storage/tsdb/coding/tsdb_bit_stream.h"
#include "storage/tsdb/coding/tsdb_codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

namespace {
constexpr uint8_t kScaledPlacesMask = 0x0F;
constexpr int kScaledOrderShift = 4;
constexpr uint8_t kScaledPerSecond = 0x40;
constexpr int kScaledHighestOrder = 2;
// A Rice code whose quotient reaches this many ones is an escape: a 6-bit
// length less one and that many bits of the value follow instead.
constexpr int kScaledEscapeOnes = 20;

uint64_t ScaledZigZag(int64_t w)
{
    return (static_cast<uint64_t>(w) << 1) ^ static_cast<uint64_t>(w >> 63);
}
int64_t ScaledUnZigZag(uint64_t z)
{
    return static_cast<int64_t>((z >> 1) ^ (0 - (z & 1)));
}

// The parameter of the next Rice code: the fewest low bits k that hold the
// mean of the last values (up to 64 of them, halved as more come).
struct RiceMean
{
    uint64_t sum = 0;
    uint32_t n = 0;
    int K() const
    {
        // The fewest k (up to 62) with sum / 2^k, rounded down, at most n:
        // from the difference of their bit lengths, then a step either way.
        if (sum <= n)
            return 0;
        int k = std::countl_zero(uint64_t{n}) - std::countl_zero(sum);
        k = std::clamp(k, 0, 62);
        while (k > 0 && (sum >> (k - 1)) <= n)
            --k;
        while (k < 62 && (sum >> k) > n)
            ++k;
        return k;
    }
    void Add(uint64_t z)
    {
        sum += std::min<uint64_t>(z, uint64_t{1} << 56);
        if (++n == 64) {
            sum >>= 1;
            n >>= 1;
        }
    }
};

// Counts the bits a stream would take, in place of a TsdbBitWriter, while
// the shortest order is sought.
struct ScaledBitCount
{
    uint64_t bits = 0;
    void WriteBits(uint64_t, int count) { bits += static_cast<uint64_t>(count); }
};

template <class Out>
void PutRaw(Out* w, uint64_t z)
{
    const int length = 64 - std::countl_zero(z);
    w->WriteBits(static_cast<uint64_t>(length), 7);
    if (length > 0)
        w->WriteBits(z, length);
}

bool GetRaw(TsdbBitReader* r, uint64_t* z)
{
    const int length = static_cast<int>(r->ReadBits(7));
    if (length > 64)
        return false;
    *z = length > 0 ? r->ReadBits(length) : 0;
    return true;
}

template <class Out>
void PutRice(Out* w, RiceMean* mean, uint64_t z)
{
    const int k = mean->K();
    const uint64_t q = z >> k;
    if (q < kScaledEscapeOnes) {
        w->WriteBits(((uint64_t{1} << q) - 1) << 1, static_cast<int>(q) + 1);  // q ones and a zero
        if (k > 0)
            w->WriteBits(z & ((uint64_t{1} << k) - 1), k);
    } else {
        w->WriteBits((uint64_t{1} << kScaledEscapeOnes) - 1, kScaledEscapeOnes);
        const int length = 64 - std::countl_zero(z);
        w->WriteBits(static_cast<uint64_t>(length - 1), 6);
        w->WriteBits(z, length);
    }
    mean->Add(z);
}

uint64_t GetRice(TsdbBitReader* r, RiceMean* mean)
{
    const int k = mean->K();
    uint64_t q = 0;
    while (q < kScaledEscapeOnes && r->ReadBit() != 0)
        ++q;
    uint64_t z = 0;
    if (q == kScaledEscapeOnes)
        z = r->ReadBits(static_cast<int>(r->ReadBits(6)) + 1);
    else
        z = (q << k) | (k > 0 ? r->ReadBits(k) : 0);
    mean->Add(z);
    return z;
}

// A scale that holds every value of a column, and the whole numbers of its
// rows that have a value.
struct ScaledForm
{
    int places = 0;
    bool perSecond = false;
    // Per second: the first value's interval, or 0 when no interval of the
    // block gives it back and its 64 bits are written as they are (it then
    // has no whole number).
    uint64_t firstInterval = 0;
    double firstValue = 0;
    std::vector<int64_t> whole;
};

bool WholeForm(const double* values, size_t count, ScaledForm* form)
{
    form->whole.clear();
    for (size_t i = 0; i < count; ++i) {
        const double v = values[i];
        if (std::isnan(v))
            continue;
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0) || v != std::floor(v)
            || (v == 0 && std::signbit(v)))
            return false;
        form->whole.push_back(static_cast<int64_t>(v));
    }
    return true;
}

bool DecimalForm(const double* values, size_t count, int places, ScaledForm* form)
{
    if (places < 1)
        return false;
    form->places = places;
    form->whole.clear();
    for (size_t i = 0; i < count; ++i) {
        int64_t w = 0;
        if (std::isnan(values[i]))
            continue;
        if (!TsdbWholeOfPlace(values[i], places, &w))
            return false;
        form->whole.push_back(w);
    }
    return true;
}

// The whole number n with n / interval = v bit for bit.
bool PerSecondOf(double v, int64_t interval, int64_t* n)
{
    const double product = std::nearbyint(v * static_cast<double>(interval));
    if (!(product >= -9223372036854775808.0 && product < 9223372036854775808.0))
        return false;
    *n = static_cast<int64_t>(product);
    return std::bit_cast<uint64_t>(static_cast<double>(*n) / static_cast<double>(interval))
           == std::bit_cast<uint64_t>(v);
}

bool PerSecondForm(const double* values, const int64_t* times, size_t count, ScaledForm* form)
{
    form->perSecond = true;
    form->whole.clear();
    std::vector<int64_t> intervals;
    size_t first = count, previous = count;
    for (size_t i = 0; i < count; ++i) {
        if (std::isnan(values[i]))
            continue;
        if (first == count) {
            first = previous = i;
            continue;
        }
        const int64_t interval =
            static_cast<int64_t>(static_cast<uint64_t>(times[i]) - static_cast<uint64_t>(times[previous]));
        int64_t n = 0;
        if (interval <= 0 || !PerSecondOf(values[i], interval, &n))
            return false;
        if (intervals.size() < 8 && std::find(intervals.begin(), intervals.end(), interval) == intervals.end())
            intervals.push_back(interval);
        form->whole.push_back(n);
        previous = i;
    }
    // One value alone says nothing of a rate.
    if (intervals.empty())
        return false;
    // The first value's interval lies before the block: one of the first
    // few in it (the next value's first), else its bits as they are.
    form->firstValue = values[first];
    form->firstInterval = 0;
    for (int64_t interval : intervals) {
        int64_t n = 0;
        if (PerSecondOf(values[first], interval, &n)) {
            form->firstInterval = static_cast<uint64_t>(interval);
            form->whole.insert(form->whole.begin(), n);
            break;
        }
    }
    return true;
}

uint64_t Magnitude(int64_t w)
{
    return w < 0 ? 0 - static_cast<uint64_t>(w) : static_cast<uint64_t>(w);
}

// The stream's bytes before its bit stream.
void PutHeader(const ScaledForm& form, size_t none, uint64_t factor, int order, std::vector<uint8_t>* out)
{
    out->clear();
    out->push_back(static_cast<uint8_t>(form.places | (order << kScaledOrderShift)
                                        | (form.perSecond ? kScaledPerSecond : 0)));
    TsdbWriteVarint(factor, out);
    if (form.perSecond) {
        TsdbWriteVarint(form.firstInterval, out);
        if (form.firstInterval == 0) {
            const uint64_t bits = std::bit_cast<uint64_t>(form.firstValue);
            for (int shift = 56; shift >= 0; shift -= 8)
                out->push_back(static_cast<uint8_t>(bits >> shift));
        }
    }
    TsdbWriteVarint(none, out);
}

// The bit stream: the rows of no value (the first one's row, then each
// one's distance less one from the one before), then the differences.
template <class Out>
void PutBody(const std::vector<int64_t>& units, const double* values, size_t count, int order, Out* w)
{
    RiceMean gaps;
    for (size_t i = 0, last = 0, listed = 0; i < count; ++i) {
        if (!std::isnan(values[i]))
            continue;
        PutRice(w, &gaps, listed++ == 0 ? i : i - last - 1);
        last = i;
    }
    RiceMean mean;
    uint64_t u1 = 0, u2 = 0;  // the two whole numbers before, over the factor
    for (size_t i = 0; i < units.size(); ++i) {
        const uint64_t u = static_cast<uint64_t>(units[i]);
        uint64_t r = u;
        if (order == 1 && i > 0)
            r = u - u1;
        else if (order == 2 && i > 0)
            r = i == 1 ? u - u1 : u - 2 * u1 + u2;
        const uint64_t z = ScaledZigZag(static_cast<int64_t>(r));
        if (i <= static_cast<size_t>(order)) {
            // The first values set out from nothing; the last of them is
            // the first difference of the order, which the Rice codes
            // start from.
            PutRaw(w, z);
            if (i == static_cast<size_t>(order))
                mean.Add(z);
        } else {
            PutRice(w, &mean, z);
        }
        u2 = u1;
        u1 = u;
    }
}
}  // namespace

bool TsdbEncodeScaled(const double* values, const int64_t* times, size_t count, int places,
                      std::vector<uint8_t>* out)
{
    out->clear();
    size_t none = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!std::isnan(values[i]))
            continue;
        if (std::bit_cast<uint64_t>(values[i]) != kTsdbNoValueBits)
            return false;
        ++none;
    }
    ScaledForm forms[2];
    size_t found = 0;
    if (WholeForm(values, count, &forms[found])) {
        ++found;  // whole numbers are no shorter per second
    } else {
        if (DecimalForm(values, count, places, &forms[found]))
            ++found;
        if (PerSecondForm(values, times, count, &forms[found]))
            ++found;
    }
    // The shortest form and order by their lengths, then that one written.
    size_t best = 0, bestForm = 0;
    uint64_t factors[2] = {1, 1};
    std::vector<int64_t> units[2];  // the whole numbers over the common factor
    int bestOrder = -1;
    std::vector<uint8_t> header;
    for (size_t f = 0; f < found; ++f) {
        uint64_t factor = 0;
        for (int64_t w : forms[f].whole)
            if ((factor = std::gcd(factor, Magnitude(w))) == 1)
                break;
        if (factor == 0 || factor > uint64_t(INT64_MAX))
            factor = 1;
        factors[f] = factor;
        units[f] = std::move(forms[f].whole);
        if (factor > 1)
            for (int64_t& u : units[f])
                u /= static_cast<int64_t>(factor);
        for (int order = 0; order <= kScaledHighestOrder; ++order) {
            PutHeader(forms[f], none, factor, order, &header);
            ScaledBitCount bits;
            PutBody(units[f], values, count, order, &bits);
            const size_t length = header.size() + static_cast<size_t>((bits.bits + 7) / 8);
            if (bestOrder < 0 || length < best) {
                best = length;
                bestForm = f;
                bestOrder = order;
            }
        }
    }
    if (bestOrder < 0)
        return false;
    PutHeader(forms[bestForm], none, factors[bestForm], bestOrder, out);
    TsdbBitWriter w;
    PutBody(units[bestForm], values, count, bestOrder, &w);
    const std::vector<uint8_t>& bits = w.Bytes();
    out->insert(out->end(), bits.begin(), bits.end());
    return !out->empty();
}

bool TsdbDecodeScaled(const uint8_t* stream, size_t length, const int64_t* times, size_t count,
                      std::vector<double>* out)
{
    out->clear();
    if (length < 1)
        return count == 0;
    const uint8_t formByte = stream[0];
    const int places = formByte & kScaledPlacesMask;
    const int order = (formByte >> kScaledOrderShift) & 3;
    const bool perSecond = (formByte & kScaledPerSecond) != 0;
    if (places > kTsdbMaxDecimals || order > kScaledHighestOrder || (formByte & 0x80) != 0
        || (perSecond && places != 0))
        return false;
    size_t pos = 1;
    const uint64_t factor = TsdbReadVarint(stream, length, &pos);
    const uint64_t firstInterval = perSecond ? TsdbReadVarint(stream, length, &pos) : 0;
    const bool firstAsItIs = perSecond && firstInterval == 0;
    double firstValue = 0;
    if (firstAsItIs) {
        if (length - pos < 8)
            return false;
        uint64_t bits = 0;
        for (int b = 0; b < 8; ++b)
            bits = (bits << 8) | stream[pos++];
        firstValue = std::bit_cast<double>(bits);
    }
    const uint64_t gaps = TsdbReadVarint(stream, length, &pos);
    // Every row costs at least one bit (the first value written as it is
    // none).
    if (factor == 0 || gaps > count || count > (length - pos) * 8 + (firstAsItIs ? 1 : 0))
        return false;
    TsdbBitReader r(stream + pos, length - pos);
    std::vector<uint8_t> none(count, 0);
    RiceMean gapMean;
    for (uint64_t g = 0, row = 0; g < gaps; ++g) {
        const uint64_t step = GetRice(&r, &gapMean);
        if (step >= count)
            return false;
        row = g == 0 ? step : row + 1 + step;
        if (row >= count)
            return false;
        none[row] = 1;
    }
    RiceMean mean;
    out->reserve(count);
    uint64_t u1 = 0, u2 = 0;
    size_t index = 0, previous = count;
    for (size_t i = 0; i < count; ++i) {
        if (none[i]) {
            out->push_back(std::bit_cast<double>(kTsdbNoValueBits));
            continue;
        }
        if (firstAsItIs && previous == count) {
            out->push_back(firstValue);
            previous = i;
            continue;
        }
        uint64_t z = 0;
        if (index <= static_cast<size_t>(order)) {
            if (!GetRaw(&r, &z))
                return false;
            if (index == static_cast<size_t>(order))
                mean.Add(z);
        } else {
            z = GetRice(&r, &mean);
        }
        const uint64_t d = static_cast<uint64_t>(ScaledUnZigZag(z));
        uint64_t u = d;
        if (order == 1 && index > 0)
            u = u1 + d;
        else if (order == 2 && index > 0)
            u = index == 1 ? u1 + d : 2 * u1 - u2 + d;
        u2 = u1;
        u1 = u;
        const int64_t w = static_cast<int64_t>(u * factor);
        if (perSecond) {
            const uint64_t interval = previous == count ? firstInterval
                                                        : static_cast<uint64_t>(times[i]) - static_cast<uint64_t>(times[previous]);
            out->push_back(static_cast<double>(w) / static_cast<double>(static_cast<int64_t>(interval)));
        } else {
            out->push_back(TsdbDecimalValue(w, places));
        }
        previous = i;
        ++index;
    }
    return true;
}
