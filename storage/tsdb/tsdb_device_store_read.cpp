// Reads of one device store: rows of a time range from the segments and both
// buffers, merged by time; the stored time range; queries by metric name and
// their bucketed form for charts.
#include "storage/tsdb/tsdb_device_store.h"

#include "storage/tsdb/files/tsdb_mapped_file.h"

#include <algorithm>
#include <cmath>

void CTsdbDeviceStore::ReadRows(std::vector<TsdbRow>* out, int64_t from, int64_t to,
                                const std::vector<int32_t>& columns) const
{
    std::shared_lock s(segmentLock_);
    ReadRowsUnlocked(out, from, to, columns);
}

void CTsdbDeviceStore::ReadRowsUnlocked(std::vector<TsdbRow>* out, int64_t from, int64_t to,
                                        const std::vector<int32_t>& columns) const
{
    out->clear();
    const uint64_t ufrom = static_cast<uint64_t>(from), uto = static_cast<uint64_t>(to);
    std::vector<std::pair<const CTsdbMappedFile*, const TsdbIndexEntry*>> blocks;
    for (const auto& seg : segments_)
        for (size_t i : seg->FindBlocks(ufrom, uto))
            blocks.emplace_back(seg.get(), &seg->Entries()[i]);
    std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
        return a.second->blockSequence < b.second->blockSequence;
    });
    std::vector<uint8_t> scratch;
    for (const auto& [seg, entry] : blocks)
        ReadBlock(*seg, *entry, ufrom, uto, columns, out, &scratch);
    ReadBufferRows(flushingBuffer_, from, to, columns, out);
    ReadBufferRows(writeBuffer_, from, to, columns, out);
    auto less = [](const TsdbRow& a, const TsdbRow& b) { return uint64_t(a.time) < uint64_t(b.time); };
    if (!std::is_sorted(out->begin(), out->end(), less))
        std::stable_sort(out->begin(), out->end(), less);
    MergeEqualTimes(out);
}

// The blocks are read straight into columns; only when the rows are not in
// time order or repeat a time (blocks overlapping, rows of a flush being
// cut) do they go through the rows' sort and merge.
void CTsdbDeviceStore::ReadColumnsUnlocked(std::vector<int64_t>* times, std::vector<std::vector<double>>* values,
                                           int64_t from, int64_t to, const std::vector<int32_t>& columns) const
{
    times->clear();
    values->assign(columns.size(), std::vector<double>());
    const uint64_t ufrom = static_cast<uint64_t>(from), uto = static_cast<uint64_t>(to);
    std::vector<std::pair<const CTsdbMappedFile*, const TsdbIndexEntry*>> blocks;
    for (const auto& seg : segments_)
        for (size_t i : seg->FindBlocks(ufrom, uto))
            blocks.emplace_back(seg.get(), &seg->Entries()[i]);
    std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
        return a.second->blockSequence < b.second->blockSequence;
    });
    // Room for the rows of the blocks and buffers (a year is a hundred
    // thousand rows: grown by doubling, each column would be copied over).
    // A block's row count is read from its index file: taken at most as one
    // row a bit, and the whole at most kReserveRows.
    constexpr size_t kReserveRows = size_t{1} << 22;
    size_t most = flushingBuffer_.times.size() + writeBuffer_.times.size();
    for (const auto& block : blocks)
        most += std::min<uint64_t>(block.second->rows, uint64_t{block.second->blockLength} * 8);
    most = std::min(most, kReserveRows);
    times->reserve(most);
    for (auto& column : *values)
        column.reserve(most);
    std::vector<uint8_t> scratch;
    for (const auto& [seg, entry] : blocks)
        ReadBlockColumns(*seg, *entry, ufrom, uto, columns, times, values, &scratch);
    for (const TsdbColumnBuffer* buffer : {&flushingBuffer_, &writeBuffer_}) {
        for (size_t r = 0; r < buffer->times.size(); ++r) {
            const uint64_t t = static_cast<uint64_t>(buffer->times[r]);
            if (t < ufrom || t > uto)
                continue;
            times->push_back(buffer->times[r]);
            for (size_t q = 0; q < columns.size(); ++q) {
                const int32_t c = columns[q];
                (*values)[q].push_back(c >= 0 && static_cast<size_t>(c) < buffer->columns.size()
                                           ? buffer->columns[static_cast<size_t>(c)][r]
                                           : NAN);
            }
        }
    }
    bool plain = true;
    for (size_t r = 1; r < times->size() && plain; ++r)
        plain = static_cast<uint64_t>((*times)[r - 1]) < static_cast<uint64_t>((*times)[r]);
    if (plain)
        return;
    std::vector<TsdbRow> rows(times->size());
    for (size_t r = 0; r < rows.size(); ++r) {
        rows[r].time = (*times)[r];
        rows[r].values.reserve(columns.size());
        for (size_t q = 0; q < columns.size(); ++q)
            rows[r].values.push_back((*values)[q][r]);
    }
    auto less = [](const TsdbRow& a, const TsdbRow& b) { return uint64_t(a.time) < uint64_t(b.time); };
    if (!std::is_sorted(rows.begin(), rows.end(), less))
        std::stable_sort(rows.begin(), rows.end(), less);
    MergeEqualTimes(&rows);
    times->clear();
    values->assign(columns.size(), std::vector<double>());
    for (const TsdbRow& row : rows) {
        times->push_back(row.time);
        for (size_t q = 0; q < columns.size(); ++q)
            (*values)[q].push_back(q < row.values.size() ? row.values[q] : NAN);
    }
}

void CTsdbDeviceStore::ReadBufferRows(const TsdbColumnBuffer& buffer, int64_t from, int64_t to,
                                      const std::vector<int32_t>& columns, std::vector<TsdbRow>* out)
{
    for (size_t r = 0; r < buffer.times.size(); ++r) {
        const uint64_t t = static_cast<uint64_t>(buffer.times[r]);
        if (t < static_cast<uint64_t>(from) || t > static_cast<uint64_t>(to))
            continue;
        TsdbRow row;
        row.time = buffer.times[r];
        row.values.reserve(columns.size());
        for (int32_t c : columns)
            row.values.push_back(c >= 0 && static_cast<size_t>(c) < buffer.columns.size()
                                     ? buffer.columns[static_cast<size_t>(c)][r]
                                     : NAN);
        out->push_back(std::move(row));
    }
}

void CTsdbDeviceStore::MergeEqualTimes(std::vector<TsdbRow>* rows)
{
    bool any = false;
    for (size_t i = 1; i < rows->size() && !any; ++i)
        any = (*rows)[i].time == (*rows)[i - 1].time;
    if (!any)
        return;
    std::vector<TsdbRow> merged;
    merged.reserve(rows->size());
    for (auto& row : *rows) {
        if (!merged.empty() && merged.back().time == row.time)
            MergeRow(&merged.back(), row);
        else
            merged.push_back(std::move(row));
    }
    *rows = std::move(merged);
}

void CTsdbDeviceStore::MergeRow(TsdbRow* kept, const TsdbRow& later)
{
    if (later.values.size() > kept->values.size())
        kept->values.resize(later.values.size(), NAN);
    for (size_t i = 0; i < later.values.size(); ++i)
        if (!std::isnan(later.values[i]))
            kept->values[i] = later.values[i];
}

bool CTsdbDeviceStore::TimeRange(int64_t* first, int64_t* last) const
{
    { std::lock_guard b(bufferMutex_); }
    std::shared_lock s(segmentLock_);
    uint64_t earliest = ~uint64_t{0}, latest = 0;
    for (const auto& seg : segments_) {
        if (seg->EarliestFirstTime() != ~uint64_t{0})
            earliest = std::min(earliest, seg->EarliestFirstTime());
        latest = std::max(latest, seg->LatestLastTime());
    }
    for (const TsdbColumnBuffer* buf : {&writeBuffer_, &flushingBuffer_})
        for (int64_t t : buf->times) {
            earliest = std::min(earliest, static_cast<uint64_t>(t));
            latest = std::max(latest, static_cast<uint64_t>(t));
        }
    if (latest == 0 && earliest == ~uint64_t{0})
        return false;
    if (first)
        *first = static_cast<int64_t>(earliest == ~uint64_t{0} ? latest : earliest);
    if (last)
        *last = static_cast<int64_t>(latest == 0 ? earliest : latest);
    return true;
}

void CTsdbDeviceStore::Query(TsdbQueryResult* out, int64_t from, int64_t to,
                             const std::vector<std::string>& metrics) const
{
    { std::lock_guard b(bufferMutex_); }
    std::shared_lock s(segmentLock_);
    QueryUnlocked(out, from, to, metrics);
}

void CTsdbDeviceStore::QueryUnlocked(TsdbQueryResult* out, int64_t from, int64_t to,
                                     const std::vector<std::string>& metrics) const
{
    TsdbQueryResult result;
    result.metrics = metrics;
    result.values.resize(metrics.size());
    if (!metrics.empty()) {
        std::vector<int32_t> columns;
        columns.reserve(metrics.size());
        for (const auto& name : metrics)
            columns.push_back(std::max(MetricIndex(name), -1));
        ReadColumnsUnlocked(&result.timestamps, &result.values, from, to, columns);
    }
    *out = std::move(result);
}

void CTsdbDeviceStore::QueryStretches(int64_t from, int64_t to, const std::vector<std::string>& metrics,
                                      const std::function<void(const TsdbQueryResult&)>& fn) const
{
    if (metrics.empty() || from > to || to < 0)
        return;
    from = std::max<int64_t>(from, 0);
    // The columns the store holds, and where each metric's column goes.
    std::vector<int32_t> columns;
    std::vector<int32_t> place(metrics.size(), -1);
    for (size_t q = 0; q < metrics.size(); ++q) {
        const int32_t c = MetricIndex(metrics[q]);
        if (c < 0)
            continue;
        place[q] = static_cast<int32_t>(columns.size());
        columns.push_back(c);
    }
    // The stretches: the time ranges of the blocks and buffers in the
    // window, in time order, those that overlap joined (so that equal times
    // still merge) and neighbours joined up to a block's rows.
    struct Stretch
    {
        int64_t first, last;
        uint64_t rows;
    };
    std::vector<Stretch> stretches;
    {
        { std::lock_guard b(bufferMutex_); }
        std::shared_lock s(segmentLock_);
        const uint64_t ufrom = static_cast<uint64_t>(from), uto = static_cast<uint64_t>(to);
        for (const auto& seg : segments_) {
            for (size_t i : seg->FindBlocks(ufrom, uto)) {
                const TsdbIndexEntry& e = seg->Entries()[i];
                stretches.push_back({static_cast<int64_t>(std::max(e.firstTime, ufrom)),
                                     static_cast<int64_t>(std::min(e.lastTime, uto)), e.rows});
            }
        }
        for (const TsdbColumnBuffer* buffer : {&flushingBuffer_, &writeBuffer_}) {
            Stretch open{to, from, 0};
            for (int64_t t : buffer->times) {
                if (t < from || t > to)
                    continue;
                open.first = std::min(open.first, t);
                open.last = std::max(open.last, t);
                ++open.rows;
            }
            if (open.rows)
                stretches.push_back(open);
        }
    }
    std::sort(stretches.begin(), stretches.end(),
              [](const Stretch& x, const Stretch& y) { return x.first < y.first; });
    std::vector<Stretch> joined;
    for (const Stretch& st : stretches) {
        if (!joined.empty() && (st.first <= joined.back().last || joined.back().rows + st.rows <= kFlushRows)) {
            joined.back().last = std::max(joined.back().last, st.last);
            joined.back().rows += st.rows;
            continue;
        }
        joined.push_back(st);
    }
    TsdbQueryResult piece;
    piece.metrics = metrics;
    piece.values.resize(metrics.size());
    std::vector<std::vector<double>> values;
    for (const Stretch& st : joined) {
        {
            { std::lock_guard b(bufferMutex_); }
            std::shared_lock s(segmentLock_);
            ReadColumnsUnlocked(&piece.timestamps, &values, st.first, st.last, columns);
        }
        if (piece.timestamps.empty())
            continue;
        for (size_t q = 0; q < metrics.size(); ++q) {
            if (place[q] < 0)
                piece.values[q].clear();
            else
                piece.values[q].swap(values[static_cast<size_t>(place[q])]);
        }
        fn(piece);
    }
}

namespace {

// One metric's bucket as the rows pass: its first row, and its lowest and
// highest reading.
struct BucketFold
{
    bool seen = false;
    int64_t first = 0;
    bool any = false;
    int64_t lowAt = 0, highAt = 0;
    double low = 0, high = 0;
};

void EmitBucket(const BucketFold& fold, std::vector<TsdbBucketPoint>* out)
{
    if (!fold.seen)
        return;
    if (!fold.any) {
        out->push_back({fold.first, NAN});
        return;
    }
    if (fold.lowAt == fold.highAt) {
        out->push_back({fold.lowAt, fold.low});
        return;
    }
    const bool lowFirst = fold.lowAt < fold.highAt;
    out->push_back(lowFirst ? TsdbBucketPoint{fold.lowAt, fold.low} : TsdbBucketPoint{fold.highAt, fold.high});
    out->push_back(lowFirst ? TsdbBucketPoint{fold.highAt, fold.high} : TsdbBucketPoint{fold.lowAt, fold.low});
}

}  // namespace

void CTsdbDeviceStore::QueryBuckets(TsdbBucketResult* out, int64_t from, int64_t to,
                                    const std::vector<std::string>& metrics, size_t buckets) const
{
    TsdbBucketResult result;
    result.metrics = metrics;
    result.points.resize(metrics.size());
    if (metrics.empty() || buckets == 0 || from > to || to < 0) {
        *out = std::move(result);
        return;
    }
    from = std::max<int64_t>(from, 0);
    std::vector<BucketFold> folds(metrics.size());
    size_t bucket = 0;
    QueryStretches(from, to, metrics, [&](const TsdbQueryResult& piece) {
        const std::vector<int64_t>& times = piece.timestamps;
        result.rows += times.size();
        for (size_t r = 0; r < times.size(); ++r) {
            const int64_t t = times[r];
            const size_t b = TsdbBucketOf(t, from, to, buckets);
            if (b != bucket) {
                for (size_t q = 0; q < folds.size(); ++q) {
                    EmitBucket(folds[q], &result.points[q]);
                    folds[q] = BucketFold{};
                }
                bucket = b;
            }
            for (size_t q = 0; q < folds.size(); ++q) {
                BucketFold& f = folds[q];
                if (!f.seen) {
                    f.seen = true;
                    f.first = t;
                }
                const std::vector<double>& column = piece.values[q];
                const double v = r < column.size() ? column[r] : NAN;
                if (std::isnan(v))
                    continue;
                if (!f.any) {
                    f.any = true;
                    f.low = f.high = v;
                    f.lowAt = f.highAt = t;
                    continue;
                }
                if (v < f.low) {
                    f.low = v;
                    f.lowAt = t;
                }
                if (v > f.high) {
                    f.high = v;
                    f.highAt = t;
                }
            }
        }
    });
    for (size_t q = 0; q < folds.size(); ++q)
        EmitBucket(folds[q], &result.points[q]);
    *out = std::move(result);
}
