// The derived coding of time-series columns: the calculations sought (from
// another column's values or differences, or from whole numbers of the
// column's own with a few decimal places), their constants found from the
// values and tried on every row, and the stream of the shortest one.
// Compiled without contraction of floating operations: every step is the
// one rounding the calculation it stands for makes.
#include "storage/tsdb/coding/tsdb_derived.h"

#include "storage/tsdb/coding/tsdb_codec.h"
#include "storage/tsdb/coding/tsdb_scaled.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {
constexpr uint8_t kStartOwn = 0;
constexpr uint8_t kStartValues = 1;
constexpr uint8_t kStartDifferences = 2;
constexpr uint8_t kStepMultiply = 1;
constexpr uint8_t kStepDivide = 2;
constexpr uint8_t kStepPerInterval = 3;
constexpr size_t kHeaderBytes = 10;
constexpr size_t kMostSteps = 4;
constexpr int kMostOwnPlaces = 3;
constexpr size_t kProbeRows = 24;
constexpr double kWholeLimit = 9007199254740992.0;  // 2^53

struct Step
{
    uint8_t op = kStepMultiply;
    double constant = 1;
};

struct Form
{
    uint8_t start = kStartOwn;
    uint32_t column = 0;
    int places = 0;
    std::vector<Step> steps;
    bool PerInterval() const
    {
        return start == kStartDifferences
               || std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.op == kStepPerInterval; });
    }
};

bool Same(double a, double b)
{
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

double Apply(const std::vector<Step>& steps, double x, double interval)
{
    for (const Step& s : steps) {
        if (s.op == kStepMultiply)
            x = x * s.constant;
        else if (s.op == kStepDivide)
            x = x / s.constant;
        else
            x = x / interval;
    }
    return x;
}

// The steps undone, roughly: where the start value lies.
double Undo(const std::vector<Step>& steps, double v, double interval)
{
    for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
        if (s->op == kStepMultiply)
            v = v / s->constant;
        else if (s->op == kStepDivide)
            v = v * s->constant;
        else
            v = v * interval;
    }
    return v;
}

double PowerOfTen(int e)
{
    double p = 1;
    for (int i = 0; i < (e < 0 ? -e : e); ++i)
        p *= 10;
    return e < 0 ? 1 / p : p;
}

// A constant as found from one row, and the round numbers near it (of one
// to seven digits), since a calculation's constants are set by people.
void Snaps(double estimate, std::vector<double>* out)
{
    if (!std::isfinite(estimate) || estimate == 0)
        return;
    auto add = [out](double c) {
        if (std::isfinite(c) && c != 0 && std::find(out->begin(), out->end(), c) == out->end())
            out->push_back(c);
    };
    const int e = static_cast<int>(std::floor(std::log10(std::fabs(estimate))));
    for (int digits = 1; digits <= 7; ++digits) {
        const int shift = e - digits + 1;
        if (shift > 22 || shift < -22)
            continue;
        if (shift >= 0) {
            const double f = PowerOfTen(shift);
            add(std::nearbyint(estimate / f) * f);
        } else {
            const double f = PowerOfTen(-shift);
            add(std::nearbyint(estimate * f) / f);
        }
    }
    add(std::nearbyint(estimate));
    add(estimate);
}

// What the calculation of a column is tried on: the column's values, its
// times and the start values of a form at each row.
struct Trial
{
    const std::vector<double>* values;
    const int64_t* times;
    size_t count;
};

constexpr size_t kNoRow = ~size_t{0};

// The row before i at which the column a calculation starts from has a
// value (the source's rows that are not NaN; for numbers of its own, the
// column's own rows that are not of no value), kNoRow when none: a rate and
// a utilisation are taken over the interval since that row, as the poll
// engine takes them since the sensor's previous reading.
template <class HasValue>
size_t RowBefore(size_t i, HasValue has)
{
    while (i-- > 0)
        if (has(i))
            return i;
    return kNoRow;
}

double Interval(const int64_t* times, size_t i, size_t before)
{
    return static_cast<double>(
        static_cast<int64_t>(static_cast<uint64_t>(times[i]) - static_cast<uint64_t>(times[before])));
}

// Where a form at row i starts: the start value (NaN when there is none)
// and the interval its steps divide by, from the row before of its start.
struct Start
{
    double x = NAN;
    double interval = 1;
};

Start StartAt(const Form& f, const std::vector<double>* src, const std::vector<double>& target, const int64_t* times,
              size_t i)
{
    Start s;
    size_t before = kNoRow;
    if (f.start == kStartDifferences || f.PerInterval()) {
        before = f.start == kStartOwn
                     ? RowBefore(i, [&](size_t j) { return std::bit_cast<uint64_t>(target[j]) != kTsdbNoValueBits; })
                     : RowBefore(i, [&](size_t j) { return !std::isnan((*src)[j]); });
        if (before == kNoRow) {
            s.interval = NAN;
            return s;
        }
        s.interval = Interval(times, i, before);
        if (!(s.interval > 0)) {
            s.interval = NAN;
            return s;
        }
    }
    if (f.start == kStartValues) {
        s.x = (*src)[i];
    } else if (f.start == kStartDifferences) {
        const double a = (*src)[i], b = (*src)[before];
        const double d = a - b;
        s.x = d;
    } else {
        s.x = 0;  // its own number, sought by the caller
    }
    return s;
}

// The whole number w of row i that gives v by the form (own numbers), when
// there is one.
bool OwnNumber(const Form& f, double v, double interval, int64_t* w)
{
    const double guess = Undo(f.steps, v, interval) * PowerOfTen(f.places);
    if (!(std::fabs(guess) < kWholeLimit - 4))
        return false;
    const double centre = std::nearbyint(guess);
    for (const double delta : {0.0, -1.0, 1.0, -2.0, 2.0}) {
        const double c = centre + delta;
        const int64_t n = static_cast<int64_t>(c);
        if (Same(Apply(f.steps, TsdbDecimalValue(n, f.places), interval), v)) {
            *w = n;
            return true;
        }
    }
    return false;
}

// A form's rows: those of no value, those it gives (with their own whole
// numbers when it starts from them) and the others.
struct Rows
{
    std::vector<size_t> none;
    std::vector<size_t> exceptions;
    std::vector<int64_t> own;  // the given rows' numbers, own forms only
    std::vector<int64_t> ownTimes;
};

bool Gives(const Form& f, const std::vector<double>* src, const Trial& t, size_t i, int64_t* w)
{
    const double v = (*t.values)[i];
    const Start s = StartAt(f, src, *t.values, t.times, i);
    if (std::isnan(s.x) || std::isnan(s.interval))
        return false;
    if (f.start == kStartOwn)
        return OwnNumber(f, v, s.interval, w);
    return Same(Apply(f.steps, s.x, s.interval), v);
}

// Whether the form gives most of the first rows that have a value.
bool Probe(const Form& f, const std::vector<double>* src, const Trial& t)
{
    size_t tried = 0, given = 0;
    for (size_t i = 0; i < t.count && tried < kProbeRows; ++i) {
        if (std::isnan((*t.values)[i]))
            continue;
        ++tried;
        int64_t w = 0;
        if (Gives(f, src, t, i, &w))
            ++given;
        else if (tried - given > kProbeRows / 4)
            return false;
    }
    return tried > 0 && given * 4 >= tried * 3;
}

// Every row sorted out by the form; false when it does not give most rows.
bool Sort(const Form& f, const std::vector<double>* src, const Trial& t, Rows* rows)
{
    *rows = Rows();
    size_t valued = 0;
    for (size_t i = 0; i < t.count; ++i) {
        const double v = (*t.values)[i];
        if (std::bit_cast<uint64_t>(v) == kTsdbNoValueBits) {
            rows->none.push_back(i);
            continue;
        }
        ++valued;
        int64_t w = 0;
        if (!std::isnan(v) && Gives(f, src, t, i, &w)) {
            if (f.start == kStartOwn) {
                rows->own.push_back(w);
                rows->ownTimes.push_back(t.times[i]);
            }
        } else {
            rows->exceptions.push_back(i);
            if (rows->exceptions.size() * 8 > t.count)
                return false;
        }
    }
    return valued > rows->exceptions.size();
}

void PutBe(std::vector<uint8_t>* out, uint64_t v, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(v >> shift));
}
uint64_t GetBe(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

void PutRowList(const std::vector<size_t>& rows, std::vector<uint8_t>* out)
{
    for (size_t k = 0; k < rows.size(); ++k)
        TsdbWriteVarint(k == 0 ? rows[0] : rows[k] - rows[k - 1] - 1, out);
}

// The stream of the form over its sorted rows.
bool Write(const Form& f, const Rows& rows, const Trial& t, std::vector<uint8_t>* out)
{
    out->clear();
    out->push_back(static_cast<uint8_t>(f.start | (f.places << 4)));
    PutBe(out, f.column, 4);
    out->push_back(static_cast<uint8_t>(f.steps.size()));
    out->push_back(0);
    out->push_back(0);
    out->push_back(0xFF);
    out->push_back(0xFF);
    for (const Step& s : f.steps) {
        out->push_back(s.op);
        if (s.op != kStepPerInterval)
            PutBe(out, std::bit_cast<uint64_t>(s.constant), 8);
    }
    TsdbWriteVarint(rows.none.size(), out);
    TsdbWriteVarint(rows.exceptions.size(), out);
    PutRowList(rows.none, out);
    PutRowList(rows.exceptions, out);
    for (size_t i : rows.exceptions)
        PutBe(out, std::bit_cast<uint64_t>((*t.values)[i]), 8);
    if (f.start == kStartOwn) {
        std::vector<double> numbers(rows.own.begin(), rows.own.end());
        std::vector<uint8_t> nested;
        if (!TsdbEncodeScaled(numbers.data(), rows.ownTimes.data(), numbers.size(), 0, &nested))
            return false;
        TsdbWriteVarint(nested.size(), out);
        out->insert(out->end(), nested.begin(), nested.end());
    }
    return true;
}

// The forms tried for a column, with the constants its values suggest:
// from another column, its values times or over a constant (a utilisation
// in percent of a speed, of bytes as bits too) and its differences over the
// interval (a counter's rate, per second of bits or bytes, and the
// utilisation of that rate); from numbers of its own, a mean of a few
// readings of a few decimal places, and a utilisation of a difference of
// octets over the interval and one of the usual link speeds.
struct Shape
{
    uint8_t start;
    std::vector<Step> steps;  // a constant of 0 is found from the values
};

const std::vector<Shape>& ColumnShapes()
{
    static const std::vector<Shape> shapes = {
        {kStartValues, {{kStepMultiply, 0}}},
        {kStartValues, {{kStepDivide, 0}}},
        {kStartValues, {{kStepDivide, 0}, {kStepMultiply, 100}}},
        {kStartValues, {{kStepMultiply, 8}, {kStepDivide, 0}, {kStepMultiply, 100}}},
        {kStartValues, {{kStepMultiply, 100}, {kStepDivide, 0}}},
        {kStartDifferences, {{kStepPerInterval, 1}}},
        {kStartDifferences, {{kStepMultiply, 8}, {kStepPerInterval, 1}}},
        {kStartDifferences, {{kStepPerInterval, 1}, {kStepMultiply, 8}, {kStepDivide, 0}, {kStepMultiply, 100}}},
        {kStartDifferences, {{kStepMultiply, 8}, {kStepPerInterval, 1}, {kStepDivide, 0}, {kStepMultiply, 100}}},
    };
    return shapes;
}

// The constant of the shape's unknown step that gives v from x at row i.
double ConstantFor(const Shape& shape, double x, double v, double interval)
{
    // The steps before the unknown one applied to x, those after it undone
    // from v; the unknown one joins the two.
    size_t unknown = 0;
    while (unknown < shape.steps.size() && !(shape.steps[unknown].op != kStepPerInterval
                                             && shape.steps[unknown].constant == 0))
        ++unknown;
    if (unknown == shape.steps.size())
        return NAN;
    const std::vector<Step> before(shape.steps.begin(), shape.steps.begin() + static_cast<long>(unknown));
    const std::vector<Step> after(shape.steps.begin() + static_cast<long>(unknown) + 1, shape.steps.end());
    const double a = Apply(before, x, interval), b = Undo(after, v, interval);
    return shape.steps[unknown].op == kStepMultiply ? b / a : a / b;
}

// Whether v keeps one ratio to the start value (over the interval, for a
// per-interval start) on the first rows that have both: every shape from
// that start is such a ratio, so a source that fails it is passed over
// before any constant is sought (a device has hundreds of columns).
bool OneRatio(uint8_t start, const std::vector<double>& src, const Trial& t)
{
    Form f;
    f.start = start;
    double first = 0;
    size_t seen = 0;
    for (size_t i = 0; i < t.count && seen < 3; ++i) {
        const double v = (*t.values)[i];
        const Start st = StartAt(f, &src, *t.values, t.times, i);
        const double x = st.x, interval = st.interval;
        if (std::isnan(v) || std::isnan(x) || v == 0 || x == 0 || !std::isfinite(v) || !std::isfinite(x)
            || !(interval > 0))
            continue;
        const double ratio = v * interval / x;
        if (seen++ == 0)
            first = ratio;
        else if (!(std::fabs(ratio / first - 1) < 1e-9))
            return false;
    }
    return seen >= 2;
}

void AddColumnForms(const std::vector<double>& src, uint32_t column, const Trial& t, uint8_t start,
                    std::vector<Form>* forms)
{
    if (!OneRatio(start, src, t))
        return;
    for (const Shape& shape : ColumnShapes()) {
        if (shape.start != start)
            continue;
        const bool unknown = std::any_of(shape.steps.begin(), shape.steps.end(), [](const Step& s) {
            return s.op != kStepPerInterval && s.constant == 0;
        });
        Form base;
        base.start = shape.start;
        base.column = column;
        base.steps = shape.steps;
        if (!unknown) {
            forms->push_back(base);
            continue;
        }
        // The constants the first few rows suggest.
        std::vector<double> constants;
        size_t seen = 0;
        for (size_t i = 0; i < t.count && seen < 3; ++i) {
            const double v = (*t.values)[i];
            const Start st = StartAt(base, &src, *t.values, t.times, i);
            const double x = st.x, interval = st.interval;
            if (std::isnan(v) || std::isnan(x) || v == 0 || x == 0 || !(interval > 0) || !std::isfinite(v))
                continue;
            ++seen;
            Snaps(ConstantFor(shape, x, v, interval), &constants);
        }
        for (double c : constants) {
            Form f = base;
            for (Step& s : f.steps)
                if (s.op != kStepPerInterval && s.constant == 0)
                    s.constant = c;
            forms->push_back(f);
        }
    }
}

void AddOwnForms(std::vector<Form>* forms)
{
    for (int places = 0; places <= kMostOwnPlaces; ++places)
        for (const double n : {2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0, 12.0, 16.0}) {
            Form f;
            f.places = places;
            f.steps = {{kStepDivide, n}};
            forms->push_back(f);
        }
    for (const double speed : {1e5, 1e6, 1.5e6, 2e6, 1e7, 4.5e7, 1e8, 1.55e8, 6.22e8, 1e9, 2.5e9, 5e9, 1e10, 2.5e10,
                               4e10, 1e11}) {
        Form f;
        f.steps = {{kStepPerInterval, 1}, {kStepMultiply, 8}, {kStepDivide, speed}, {kStepMultiply, 100}};
        forms->push_back(f);
        f.steps = {{kStepMultiply, 8}, {kStepPerInterval, 1}, {kStepDivide, speed}, {kStepMultiply, 100}};
        forms->push_back(f);
    }
}

bool ReadRowList(const uint8_t* data, size_t length, size_t* pos, uint64_t n, size_t count, std::vector<size_t>* rows)
{
    rows->clear();
    uint64_t row = 0;
    for (uint64_t k = 0; k < n; ++k) {
        if (*pos >= length)
            return false;
        const uint64_t step = TsdbReadVarint(data, length, pos);
        if (step >= count)
            return false;
        row = k == 0 ? step : row + 1 + step;
        if (row >= count)
            return false;
        rows->push_back(static_cast<size_t>(row));
    }
    return true;
}
}  // namespace

bool TsdbEncodeDerived(const std::vector<std::vector<double>>& cols, const std::vector<uint8_t>& source,
                       size_t target, const int64_t* times, size_t limit, bool values, bool own,
                       std::vector<uint8_t>* out, uint32_t* sourceColumn)
{
    out->clear();
    const Trial t{&cols[target], times, cols[target].size()};
    if (t.count < kTsdbDerivedMinRows)
        return false;
    std::vector<Form> forms;
    if (own && !values)
        AddOwnForms(&forms);
    for (size_t k = 0; k < cols.size(); ++k)
        if (k != target && k < source.size() && source[k] && cols[k].size() == t.count)
            AddColumnForms(cols[k], static_cast<uint32_t>(k), t, values ? kStartValues : kStartDifferences, &forms);
    std::vector<uint8_t> stream;
    Rows rows;
    bool found = false;
    for (const Form& f : forms) {
        const std::vector<double>* src = f.start == kStartOwn ? nullptr : &cols[f.column];
        if (!Probe(f, src, t) || !Sort(f, src, t, &rows) || !Write(f, rows, t, &stream))
            continue;
        if (stream.size() >= limit || (found && stream.size() >= out->size()))
            continue;
        out->swap(stream);
        if (f.start != kStartOwn)
            *sourceColumn = f.column;
        found = true;
    }
    return found;
}

bool TsdbDerivedSource(const uint8_t* stream, size_t length, uint32_t* column)
{
    if (length < kHeaderBytes || (stream[0] & 3) == kStartOwn)
        return false;
    *column = static_cast<uint32_t>(GetBe(stream + 1, 4));
    return true;
}

bool TsdbDecodeDerived(const uint8_t* stream, size_t length, const int64_t* times, size_t count,
                       const std::vector<double>* source, std::vector<double>* out)
{
    out->clear();
    if (length < kHeaderBytes)
        return false;
    Form f;
    f.start = stream[0] & 3;
    f.places = stream[0] >> 4;
    f.column = static_cast<uint32_t>(GetBe(stream + 1, 4));
    const size_t steps = stream[5];
    if (f.start > kStartDifferences || (stream[0] & 0x0C) != 0 || f.places > kTsdbMaxDecimals
        || (f.start != kStartOwn && f.places != 0) || steps == 0 || steps > kMostSteps || stream[6] != 0
        || stream[7] != 0 || stream[8] != 0xFF || stream[9] != 0xFF)
        return false;
    if (f.start != kStartOwn && (!source || source->size() != count))
        return false;
    size_t pos = kHeaderBytes;
    for (size_t s = 0; s < steps; ++s) {
        if (pos >= length)
            return false;
        Step step;
        step.op = stream[pos++];
        if (step.op < kStepMultiply || step.op > kStepPerInterval)
            return false;
        if (step.op != kStepPerInterval) {
            if (length - pos < 8)
                return false;
            step.constant = std::bit_cast<double>(GetBe(stream + pos, 8));
            pos += 8;
        }
        f.steps.push_back(step);
    }
    if (pos >= length)
        return false;
    const uint64_t noneCount = TsdbReadVarint(stream, length, &pos);
    if (pos >= length)
        return false;
    const uint64_t exceptionCount = TsdbReadVarint(stream, length, &pos);
    if (noneCount > count || exceptionCount > count - noneCount)
        return false;
    std::vector<size_t> none, exceptions;
    if (!ReadRowList(stream, length, &pos, noneCount, count, &none)
        || !ReadRowList(stream, length, &pos, exceptionCount, count, &exceptions))
        return false;
    std::vector<uint8_t> kind(count, 0);  // 1 no value, 2 an exception
    for (size_t i : none)
        kind[i] = 1;
    for (size_t i : exceptions) {
        if (kind[i] != 0)
            return false;
        kind[i] = 2;
    }
    if (exceptionCount > (length - pos) / 8)
        return false;
    std::vector<double> exceptionValues;
    for (uint64_t k = 0; k < exceptionCount; ++k, pos += 8)
        exceptionValues.push_back(std::bit_cast<double>(GetBe(stream + pos, 8)));
    const size_t given = count - static_cast<size_t>(noneCount) - static_cast<size_t>(exceptionCount);
    std::vector<double> own;
    if (f.start == kStartOwn) {
        if (pos >= length)
            return false;
        const uint64_t nested = TsdbReadVarint(stream, length, &pos);
        if (pos > length || nested > length - pos)
            return false;
        std::vector<int64_t> givenTimes;
        givenTimes.reserve(given);
        for (size_t i = 0; i < count; ++i)
            if (kind[i] == 0)
                givenTimes.push_back(times[i]);
        if (!TsdbDecodeScaled(stream + pos, static_cast<size_t>(nested), givenTimes.data(), given, &own)
            || own.size() != given)
            return false;
        for (double w : own)
            if (!(std::fabs(w) < kWholeLimit) || w != std::floor(w))
                return false;
    }
    // The column's own rows of no value are known before its values: the
    // row before of a calculation of its own numbers is one that is not.
    std::vector<double> shape(count, 0);
    for (size_t i = 0; i < count; ++i)
        if (kind[i] == 1)
            shape[i] = std::bit_cast<double>(kTsdbNoValueBits);
    out->reserve(count);
    size_t nextException = 0, nextOwn = 0;
    for (size_t i = 0; i < count; ++i) {
        if (kind[i] == 1) {
            out->push_back(std::bit_cast<double>(kTsdbNoValueBits));
            continue;
        }
        if (kind[i] == 2) {
            out->push_back(exceptionValues[nextException++]);
            continue;
        }
        // A row the calculation gives has a row before when it needs one.
        const Start s = StartAt(f, source, shape, times, i);
        if (std::isnan(s.interval))
            return false;
        const double x = f.start == kStartOwn ? TsdbDecimalValue(static_cast<int64_t>(own[nextOwn++]), f.places) : s.x;
        out->push_back(Apply(f.steps, x, s.interval));
    }
    return true;
}
