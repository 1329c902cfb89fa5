// The bucketed read of a chart: for a table of windows over stores of blocks
// and buffered rows, its points are those of the full read thinned to the
// lowest and highest reading of each time bucket, read a stretch of blocks
// at a time.
#include "storage/tsdb/tsdb_device_store.h"
#include "tests/storage/tsdb/tsdb_test_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr int64_t kDay = 86400;
constexpr int64_t kT0 = 19000 * kDay;  // start of UTC day 19000

// The full read over [from, to] thinned by bucket: the reference the
// bucketed read must equal.
std::vector<std::vector<TsdbBucketPoint>> Thinned(const CTsdbDeviceStore& s, int64_t from, int64_t to,
                                                  const std::vector<std::string>& metrics, size_t buckets)
{
    TsdbQueryResult all;
    s.Query(&all, from, to, metrics);
    std::vector<std::vector<TsdbBucketPoint>> out(metrics.size());
    for (size_t q = 0; q < metrics.size(); ++q) {
        size_t r = 0;
        while (r < all.timestamps.size()) {
            const size_t b = TsdbBucketOf(all.timestamps[r], from, to, buckets);
            size_t e = r;
            size_t lo = SIZE_MAX, hi = SIZE_MAX;
            for (; e < all.timestamps.size() && TsdbBucketOf(all.timestamps[e], from, to, buckets) == b; ++e) {
                const double v = all.values[q][e];
                if (std::isnan(v))
                    continue;
                if (lo == SIZE_MAX || v < all.values[q][lo])
                    lo = e;
                if (hi == SIZE_MAX || v > all.values[q][hi])
                    hi = e;
            }
            if (lo == SIZE_MAX) {
                out[q].push_back({all.timestamps[r], NAN});
            } else {
                out[q].push_back({all.timestamps[std::min(lo, hi)], all.values[q][std::min(lo, hi)]});
                if (lo != hi)
                    out[q].push_back({all.timestamps[std::max(lo, hi)], all.values[q][std::max(lo, hi)]});
            }
            r = e;
        }
    }
    return out;
}

std::string Text(const std::vector<std::vector<TsdbBucketPoint>>& points)
{
    std::string out;
    for (const auto& series : points) {
        for (const TsdbBucketPoint& p : series)
            out += std::to_string(p.time - kT0) + "=" + (std::isnan(p.value) ? "nan" : std::to_string(p.value)) + " ";
        out += "|";
    }
    return out;
}

struct Window
{
    const char* name;
    std::function<void(CTsdbDeviceStore*)> write;
    int64_t from, to;  // from kT0
    size_t buckets;
    size_t points;  // of the first metric
};

}  // namespace

TEST(TsdbBucketRead, EqualsTheFullReadThinnedByBucketForEveryWindow)
{
    auto every = [](int64_t from, int64_t to, int64_t step, const std::function<double(int64_t)>& value) {
        return [=](CTsdbDeviceStore* s) {
            for (int64_t t = from; t <= to; t += step)
                s->Write(kT0 + t, {{"in", value(t)}, {"out", value(t) * 2}});
            s->FlushWithLock();
        };
    };
    auto saw = [](int64_t t) { return static_cast<double>((t / 60) % 17) - 8.5; };
    const std::vector<Window> windows = {
        {"an empty store", [](CTsdbDeviceStore*) {}, 0, kDay, 240, 0},
        {"one point", [](CTsdbDeviceStore* s) { s->Write(kT0 + 100, {{"in", 4}}); }, 0, kDay, 240, 1},
        {"a point outside the window", [](CTsdbDeviceStore* s) { s->Write(kT0 - 1, {{"in", 4}}); }, 0, kDay, 240, 0},
        {"three days at 60 s in blocks", every(0, 3 * kDay - 60, 60, saw), 0, 3 * kDay - 1, 240, 480},
        {"fewer readings than buckets", every(0, 3600, 600, saw), 0, 7200, 240, 7},
        {"one bucket", every(0, kDay, 60, saw), 0, kDay, 1, 2},
        {"a window starting mid-day", every(0, 2 * kDay, 60, saw), kDay / 3, kDay + kDay / 2, 97, 194},
        {"readings on the bucket edges", every(0, 1000, 100, [](int64_t t) { return t % 200 ? 1.0 : -1.0; }), 0, 999,
         10, 10},
        {"gaps of days", [&](CTsdbDeviceStore* s) {
             every(0, 3600, 60, saw)(s);
             every(4 * kDay, 4 * kDay + 3600, 60, saw)(s);
             s->Write(kT0 + 9 * kDay, {{"in", 50}});
         }, 0, 10 * kDay, 240, 6},
        {"rows without a number of the metric", [](CTsdbDeviceStore* s) {
             for (int64_t t = 0; t < 3600; t += 60)
                 s->Write(kT0 + t, t < 1800 ? std::map<std::string, double>{{"out", 1}}
                                            : std::map<std::string, double>{{"in", double(t)}, {"out", 2}});
         }, 0, 3599, 4, 6},
        {"blocks and the open buffer", [&](CTsdbDeviceStore* s) {
             every(0, kDay, 300, saw)(s);
             for (int64_t t = kDay + 300; t < kDay + 7200; t += 300)
                 s->Write(kT0 + t, {{"in", double(t % 7)}, {"out", 0}});
         }, 0, 2 * kDay, 48, 52},
        {"a time written again after a flush", [](CTsdbDeviceStore* s) {
             for (int64_t t = 0; t < 600; t += 60)
                 s->Write(kT0 + t, {{"in", 1}});
             s->FlushWithLock();
             s->Write(kT0 + 120, {{"in", 90}});
         }, 0, 599, 2, 3},
    };
    const std::vector<std::string> metrics = {"in", "out", "never stored"};
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        TsdbTestFolder dir;
        CTsdbDeviceStore store(7, dir.Path(), kDay);
        w.write(&store);
        TsdbBucketResult got;
        store.QueryBuckets(&got, kT0 + w.from, kT0 + w.to, metrics, w.buckets);
        ASSERT_EQ(got.points.size(), metrics.size());
        EXPECT_EQ(got.metrics, metrics);
        EXPECT_EQ(Text(got.points), Text(Thinned(store, kT0 + w.from, kT0 + w.to, metrics, w.buckets)));
        EXPECT_EQ(got.points[0].size(), w.points);
        for (size_t q = 0; q < got.points.size(); ++q)
            EXPECT_LE(got.points[q].size(), 2 * w.buckets);
    }
}

TEST(TsdbBucketRead, NothingIsReadForNoBucketsOrAReversedWindow)
{
    TsdbTestFolder dir;
    CTsdbDeviceStore store(7, dir.Path(), kDay);
    store.Write(kT0, {{"in", 1}});
    TsdbBucketResult got;
    store.QueryBuckets(&got, kT0, kT0 + 10, {"in"}, 0);
    EXPECT_TRUE(got.points[0].empty());
    store.QueryBuckets(&got, kT0 + 10, kT0, {"in"}, 4);
    EXPECT_TRUE(got.points[0].empty());
    EXPECT_EQ(got.rows, 0u);
    // the whole of time: only the stored row is walked
    store.QueryBuckets(&got, 0, INT64_MAX, {"in"}, 240);
    ASSERT_EQ(got.points[0].size(), 1u);
    EXPECT_EQ(got.points[0][0].time, kT0);
    EXPECT_EQ(got.rows, 1u);
}
