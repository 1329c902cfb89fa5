// Block layout: schema version, column count, time stream, then per column a
// mode byte, a length and its value stream (in the shortest coding the
// column's values allow, checked by decoding it again before the block is
// made). Columns of wide, long blocks are encoded on several threads.
#include "storage/tsdb/coding/tsdb_block.h"

#include "storage/tsdb/coding/tsdb_bit_stream.h"
#include "storage/tsdb/coding/tsdb_codec.h"
#include "storage/tsdb/coding/tsdb_derived.h"
#include "storage/tsdb/coding/tsdb_scaled.h"
#include "storage/tsdb/tsdb_column_buffer.h"
#include "storage/tsdb/coding/tsdb_crc32.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace {
constexpr uint8_t kModeXor = 0;
constexpr uint8_t kModeInteger = 1;
// Decimals of a few places (and whole numbers with rows of no value): a
// block that holds one is in a segment of format version 7 or later.
constexpr uint8_t kModeDecimal = 2;
// Whole numbers of a scale in Rice codes (tsdb_scaled.h): format version 8
// or later.
constexpr uint8_t kModeScaled = 3;
// A calculation from another column or from numbers of its own
// (tsdb_derived.h). Its stream is one that readers of format 8 and earlier,
// taking it for floating values, refuse as a damaged block instead of
// misreading: segments that hold it keep the label 8, and such a reader
// still opens them, writes on and reads every other block.
constexpr uint8_t kModeDerived = 4;

const char* ModeName(uint8_t mode)
{
    switch (mode) {
    case kModeInteger:
        return "whole-number";
    case kModeDecimal:
        return "decimal";
    case kModeScaled:
        return "scaled";
    case kModeDerived:
        return "derived";
    default:
        return "floating";
    }
}

// Every row's value of one column stream of the block's rows at times, as
// the block reader reads it; source: the values of the column a derived
// stream starts from. False with *why when the stream does not fit the rows.
bool DecodeColumnStream(uint8_t mode, const uint8_t* stream, size_t length, const int64_t* times, uint32_t rowCount,
                        std::vector<double>* out, const char** why, const std::vector<double>* source = nullptr)
{
    if (mode == kModeDerived) {
        if (!TsdbDecodeDerived(stream, length, times, rowCount, source, out)) {
            *why = "derived column stream does not fit the block's rows";
            return false;
        }
        return true;
    }
    if (mode == kModeInteger) {
        if (rowCount > length) {
            *why = "column stream is too short for the block's rows";
            return false;
        }
        *out = TsdbDecodeIntegers(stream, length, rowCount);
        return true;
    }
    if (mode == kModeDecimal) {
        if (!TsdbDecodeDecimals(stream, length, rowCount, out)) {
            *why = "decimal column stream does not fit the block's rows";
            return false;
        }
        return true;
    }
    if (mode == kModeScaled) {
        if (!TsdbDecodeScaled(stream, length, times, rowCount, out)) {
            *why = "scaled column stream does not fit the block's rows";
            return false;
        }
        return true;
    }
    // Every row after the first costs at least one bit.
    if (rowCount > 0 && (length < 8 || rowCount - 1 > (length - 8) * 8ull)) {
        *why = "column stream is too short for the block's rows";
        return false;
    }
    if (!TsdbDecodeXor(stream, length, rowCount, out)) {
        *why = "column stream holds an impossible window";
        return false;
    }
    return true;
}

// The first row whose value the column's stream does not give back bit for
// bit (count when there is none), and what it gave there.
size_t FirstWrongRow(const TsdbEncodedColumn& column, const double* values, const int64_t* times, size_t count,
                     double* got, const std::vector<double>* source = nullptr)
{
    std::vector<double> back;
    const char* why = nullptr;
    if (count > UINT32_MAX
        || !DecodeColumnStream(column.mode, column.stream.data(), column.stream.size(), times, uint32_t(count), &back,
                               &why, source)
        || back.size() != count) {
        *got = NAN;
        return 0;
    }
    for (size_t i = 0; i < count; ++i)
        if (std::bit_cast<uint64_t>(back[i]) != std::bit_cast<uint64_t>(values[i])) {
            *got = back[i];
            return i;
        }
    return count;
}

void TsdbEncodeColumn(const std::vector<double>& values, const std::vector<int64_t>& times, TsdbXorWindows windows,
                      TsdbEncodedColumn* out, std::string* fault)
{
    // Values may take more than one coding: the shortest is kept, a tie
    // going to the older coding (integer, decimal, scaled), and XOR only when
    // shorter than the others; the XOR writer runs only when its least
    // possible length does not rule it out.
    const double* v = values.data();
    const size_t n = values.size();
    bool found = false;
    auto consider = [&](uint8_t mode, std::vector<uint8_t>* stream) {
        if (found && stream->size() >= out->stream.size())
            return;
        out->mode = mode;
        out->stream.swap(*stream);
        found = true;
    };
    std::vector<uint8_t> stream;
    const bool whole = TsdbIsWholeNumbered(v, n);
    const int places = whole ? 0 : TsdbDecimalPlaces(v, n);
    if (whole) {
        stream = TsdbEncodeIntegers(v, n);
        consider(kModeInteger, &stream);
    } else if (places >= 0 && TsdbEncodeDecimals(v, n, places, &stream)) {
        consider(kModeDecimal, &stream);
    }
    if (TsdbEncodeScaled(v, times.data(), n, places, &stream))
        consider(kModeScaled, &stream);
    if (!found || TsdbXorLowerBoundBytes(v, n) < out->stream.size()) {
        stream = TsdbEncodeXor(v, n, windows);
        consider(kModeXor, &stream);
    }
    TsdbKeepExactColumn(v, times.data(), n, windows, out, fault);
}

// Takes column numbers from the shared counter until none is left.
void TsdbColumnWorker(const std::vector<std::vector<double>>& cols, const std::vector<int64_t>& times,
                      TsdbXorWindows windows, std::vector<TsdbEncodedColumn>* out, std::vector<std::string>* faults,
                      std::atomic<size_t>* next)
{
    for (size_t c = next->fetch_add(1); c < cols.size(); c = next->fetch_add(1))
        TsdbEncodeColumn(cols[c], times, windows, &(*out)[c], &(*faults)[c]);
}

// Columns a calculation gives from another column or from numbers of their
// own, where that is shorter than the coding they have (a byte a row or
// more): each derived stream read back with the values of the column it
// starts from (itself coded alone and read back already) before it is kept.
// A column that another starts from is not derived itself. First the
// calculations from a column's differences (a counter's rate and
// utilisation) and from numbers of a column's own, then those from a
// column's values (a utilisation of a rate column), so that a counter is
// the start of both its rate and its utilisation where it is stored.
void DeriveColumns(const std::vector<std::vector<double>>& cols, const std::vector<int64_t>& times,
                   std::vector<TsdbEncodedColumn>* encoded, std::vector<std::string>* faults)
{
    const size_t n = times.size();
    if (n < kTsdbDerivedMinRows || n > UINT32_MAX)
        return;
    std::vector<uint8_t> source(cols.size(), 1), isSource(cols.size(), 0);
    std::vector<uint8_t> own(cols.size(), 0);  // derived from numbers of its own
    for (const bool values : {false, true}) {
        for (size_t c = 0; c < cols.size(); ++c) {
            // A column derived from numbers of its own may yet be shorter
            // derived from another's values.
            if ((*encoded)[c].mode == kModeDerived && !(values && own[c]))
                continue;
            if (isSource[c] || (*encoded)[c].stream.size() < n / 8)
                continue;
            if ((*encoded)[c].mode != kModeDerived && (*encoded)[c].stream.size() < n)
                continue;
            const bool wasDerived = (*encoded)[c].mode == kModeDerived;
            source[c] = 0;
            std::vector<uint8_t> stream;
            uint32_t from = UINT32_MAX;
            if (!TsdbEncodeDerived(cols, source, c, times.data(), (*encoded)[c].stream.size(), values,
                                   (*encoded)[c].mode == kModeXor, &stream, &from)) {
                if (!wasDerived)
                    source[c] = 1;
                continue;
            }
            TsdbEncodedColumn derived{kModeDerived, std::move(stream)};
            double got = 0;
            const std::vector<double>* start = from < cols.size() ? &cols[from] : nullptr;
            const size_t wrong = FirstWrongRow(derived, cols[c].data(), times.data(), n, &got, start);
            if (wrong != n) {
                char text[220];
                std::snprintf(text, sizeof text,
                              "its derived coding read row %zu of %zu back as %.17g where %.17g was written, so it "
                              "keeps its %s coding",
                              wrong, n, got, cols[c][wrong], ModeName((*encoded)[c].mode));
                (*faults)[c] = text;
                if (!wasDerived)
                    source[c] = 1;
                continue;
            }
            (*encoded)[c] = std::move(derived);
            own[c] = start ? 0 : 1;
            if (start)
                isSource[from] = 1;
        }
    }
}

uint32_t GetBe32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
}  // namespace

bool TsdbKeepExactColumn(const double* values, const int64_t* times, size_t count, TsdbXorWindows windows,
                         TsdbEncodedColumn* column, std::string* fault)
{
    double got = 0;
    const size_t wrong = FirstWrongRow(*column, values, times, count, &got);
    if (wrong == count)
        return true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "its %s coding read row %zu of %zu back as %.17g where %.17g was written, so it is stored as "
                  "floating values",
                  ModeName(column->mode), wrong, count, got, values[wrong]);
    *fault = text;
    column->mode = kModeXor;
    column->stream = TsdbEncodeXor(values, count, windows);
    if (FirstWrongRow(*column, values, times, count, &got) != count)
        throw std::runtime_error("A block was not written: its floating coding did not read back as written either ("
                                 + *fault + ")");
    return false;
}

TsdbEncodedBlock TsdbEncodeRows(const TsdbColumnBuffer& buffer, uint32_t schemaVersion, bool parallel,
                                TsdbXorWindows windows)
{
    TsdbEncodedBlock block;
    const size_t n = buffer.Rows();
    if (n == 0)
        return block;
    const size_t colCount = buffer.columns.size();

    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    const auto& t = buffer.times;
    auto less = [&](size_t a, size_t b) { return uint64_t(t[a]) < uint64_t(t[b]); };
    if (!std::is_sorted(order.begin(), order.end(), less))
        std::stable_sort(order.begin(), order.end(), less);

    // One output row per run of equal times; the run's last non-NaN value wins.
    std::vector<int64_t> times;
    std::vector<std::vector<double>> cols(colCount);
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && t[order[j]] == t[order[i]])
            ++j;
        times.push_back(t[order[i]]);
        for (size_t c = 0; c < colCount; ++c) {
            double v = NAN;
            for (size_t k = j; k > i; --k) {
                const double x = buffer.columns[c][order[k - 1]];
                if (!std::isnan(x)) {
                    v = x;
                    break;
                }
            }
            cols[c].push_back(v);
        }
        i = j;
    }
    const size_t rows = times.size();

    const std::vector<uint8_t> timeStream = TsdbEncodeTimes(times.data(), rows);
    if (TsdbDecodeTimes(timeStream.data(), timeStream.size(), rows) != times)
        throw std::runtime_error("A block of " + std::to_string(rows)
                                 + " rows was not written: its times did not read back as written");
    std::vector<TsdbEncodedColumn> encoded(colCount);
    std::vector<std::string> faults(colCount);
    if (parallel && colCount >= 8 && rows >= 2048) {
        const size_t hw = std::max<size_t>(2, std::thread::hardware_concurrency());
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        std::exception_ptr failed;
        std::mutex failedMutex;
        auto work = [&] {
            try {
                TsdbColumnWorker(cols, times, windows, &encoded, &faults, &next);
            } catch (...) {
                std::lock_guard lock(failedMutex);
                failed = std::current_exception();
                next = colCount;
            }
        };
        for (size_t i = 0; i < std::min(colCount, hw); ++i)
            workers.emplace_back(work);
        for (auto& w : workers)
            w.join();
        if (failed)
            std::rethrow_exception(failed);
    } else {
        for (size_t c = 0; c < colCount; ++c)
            TsdbEncodeColumn(cols[c], times, windows, &encoded[c], &faults[c]);
    }
    DeriveColumns(cols, times, &encoded, &faults);
    for (size_t c = 0; c < colCount; ++c) {
        if (faults[c].empty())
            continue;
        if (!block.fault.empty())
            block.fault += "; ";
        block.fault += "column " + std::to_string(c) + " did not read back as written: " + faults[c];
    }

    TsdbBitWriter w;
    w.WriteBits(schemaVersion, 32);
    w.WriteBits(colCount, 32);
    w.WriteBits(timeStream.size(), 32);
    w.WriteBytes(timeStream.data(), timeStream.size());
    for (const auto& col : encoded) {
        w.WriteBits(col.mode, 8);
        w.WriteBits(col.stream.size(), 32);
        w.WriteBytes(col.stream.data(), col.stream.size());
    }
    block.bytes = w.Take();

    TsdbIndexEntry& e = block.entry;
    e.firstTime = static_cast<uint64_t>(times.front());
    e.lastTime = static_cast<uint64_t>(times.back());
    e.rawSize = static_cast<uint32_t>(rows * (colCount + 1) * 8);
    e.rows = static_cast<uint32_t>(rows);
    e.schemaVersion = schemaVersion;
    e.columns = static_cast<uint32_t>(colCount);
    e.crc = TsdbCrc32(block.bytes.data(), block.bytes.size());
    return block;
}

namespace {

// The block's times and the requested columns, whole (columns not in the
// block read NaN). False with *reason when the block is damaged.
bool DecodeBlockColumns(const uint8_t* block, size_t length, uint32_t rowCount, const std::vector<int32_t>& columns,
                        std::vector<int64_t>* times, std::vector<std::vector<double>>* values, std::string* reason)
{
    auto damaged = [&](const char* what) {
        *reason = what;
        return false;
    };
    if (length < 12)
        return damaged("block header does not fit the block");
    const uint32_t colCount = GetBe32(block + 4);
    const uint32_t timeLen = GetBe32(block + 8);
    if (timeLen > length - 12)
        return damaged("time stream does not fit the block");
    // Every row after the first costs at least one bit of every stream, so a
    // row count the streams cannot hold marks a damaged entry or block.
    auto fits = [&](size_t bits) { return rowCount <= 1 || rowCount - 1 <= bits; };
    if (timeLen < 8 || !fits((timeLen - 8) * 8ull))
        return damaged("time stream is too short for the block's rows");
    *times = TsdbDecodeTimes(block + 12, timeLen, rowCount);

    values->assign(columns.size(), std::vector<double>());
    std::vector<bool> filled(columns.size(), false);
    // Where each column's stream lies: a derived column reads the one it
    // starts from, wherever that lies.
    struct Record
    {
        uint8_t mode;
        size_t pos;
        uint32_t len;
    };
    std::vector<Record> records;
    records.reserve(std::min<size_t>(colCount, (length - 12 - timeLen) / 5));
    size_t pos = 12 + timeLen;
    for (uint32_t c = 0; c < colCount; ++c) {
        if (length - pos < 5)
            return damaged("column record does not fit the block");
        const uint8_t mode = block[pos];
        const uint32_t len = GetBe32(block + pos + 1);
        pos += 5;
        if (len > length - pos)
            return damaged("column stream does not fit the block");
        records.push_back({mode, pos, len});
        pos += len;
    }
    std::vector<double> start;
    uint32_t startColumn = UINT32_MAX;
    for (size_t q = 0; q < columns.size(); ++q) {
        if (columns[q] < 0 || static_cast<uint32_t>(columns[q]) >= colCount
            || std::find(columns.begin(), columns.begin() + static_cast<long>(q), columns[q])
                   != columns.begin() + static_cast<long>(q))
            continue;
        const Record& r = records[static_cast<size_t>(columns[q])];
        const char* why = nullptr;
        const std::vector<double>* source = nullptr;
        uint32_t from = 0;
        if (r.mode == kModeDerived && TsdbDerivedSource(block + r.pos, r.len, &from)) {
            if (from >= colCount || records[from].mode == kModeDerived)
                return damaged("derived column names a column it cannot start from");
            if (startColumn != from) {
                const Record& s = records[from];
                if (!DecodeColumnStream(s.mode, block + s.pos, s.len, times->data(), rowCount, &start, &why))
                    return damaged(why);
                startColumn = from;
            }
            source = &start;
        }
        if (!DecodeColumnStream(r.mode, block + r.pos, r.len, times->data(), rowCount, &(*values)[q], &why, source))
            return damaged(why);
        filled[q] = true;
    }
    for (size_t q = 0; q < columns.size(); ++q) {
        if (filled[q])
            continue;
        auto first = std::find(columns.begin(), columns.end(), columns[q]);
        const size_t f = static_cast<size_t>(first - columns.begin());
        if (filled[f])
            (*values)[q] = (*values)[f];
        else
            (*values)[q].assign(rowCount, NAN);
    }
    return true;
}

// The rows [begin, end) of the block within [from, to]: the block's times
// ascend, so they are one run.
void RowsWithin(const std::vector<int64_t>& times, uint32_t rowCount, uint64_t from, uint64_t to, size_t* begin,
                size_t* end)
{
    size_t r = 0;
    while (r < rowCount && static_cast<uint64_t>(times[r]) < from)
        ++r;
    *begin = r;
    // The first row past to ends the run (the rows path stops there too).
    while (r < rowCount && static_cast<uint64_t>(times[r]) <= to)
        ++r;
    *end = r;
}

}  // namespace

bool TsdbDecodeRows(const uint8_t* block, size_t length, uint32_t rowCount, uint64_t from,
                    uint64_t to, const std::vector<int32_t>& columns, std::vector<TsdbRow>* out,
                    std::string* reason)
{
    if (rowCount == 0)
        return true;
    std::vector<int64_t> times;
    std::vector<std::vector<double>> values;
    if (!DecodeBlockColumns(block, length, rowCount, columns, &times, &values, reason))
        return false;
    for (uint32_t r = 0; r < rowCount; ++r) {
        const uint64_t tm = static_cast<uint64_t>(times[r]);
        if (tm < from)
            continue;
        if (tm > to)
            break;
        TsdbRow row;
        row.time = times[r];
        row.values.reserve(columns.size());
        for (size_t q = 0; q < columns.size(); ++q)
            row.values.push_back(values[q][r]);
        out->push_back(std::move(row));
    }
    return true;
}

bool TsdbDecodeColumns(const uint8_t* block, size_t length, uint32_t rowCount, uint64_t from, uint64_t to,
                       const std::vector<int32_t>& columns, std::vector<int64_t>* times,
                       std::vector<std::vector<double>>* values, std::string* reason)
{
    if (rowCount == 0)
        return true;
    std::vector<int64_t> blockTimes;
    std::vector<std::vector<double>> blockValues;
    if (!DecodeBlockColumns(block, length, rowCount, columns, &blockTimes, &blockValues, reason))
        return false;
    // The rows path keeps the rows before the first one past to, skipping
    // those before from among them; in a block of ascending times that is
    // the one run found here. Out of order times take the rows path's walk.
    bool ascending = true;
    for (uint32_t r = 1; r < rowCount && ascending; ++r)
        ascending = static_cast<uint64_t>(blockTimes[r - 1]) <= static_cast<uint64_t>(blockTimes[r]);
    values->resize(columns.size());
    if (!ascending) {
        for (uint32_t r = 0; r < rowCount; ++r) {
            const uint64_t tm = static_cast<uint64_t>(blockTimes[r]);
            if (tm < from)
                continue;
            if (tm > to)
                break;
            times->push_back(blockTimes[r]);
            for (size_t q = 0; q < columns.size(); ++q)
                (*values)[q].push_back(blockValues[q][r]);
        }
        return true;
    }
    size_t begin = 0, end = 0;
    RowsWithin(blockTimes, rowCount, from, to, &begin, &end);
    times->insert(times->end(), blockTimes.begin() + static_cast<std::ptrdiff_t>(begin),
                  blockTimes.begin() + static_cast<std::ptrdiff_t>(end));
    for (size_t q = 0; q < columns.size(); ++q)
        (*values)[q].insert((*values)[q].end(), blockValues[q].begin() + static_cast<std::ptrdiff_t>(begin),
                            blockValues[q].begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}
