// The read a stretch at a time: over stores of blocks, late rows and open
// buffers, the stretches' rows one after the other are the rows of one
// Query over the window (equal times merged alike), a metric the store
// does not hold comes as an empty column, and a long window comes in
// stretches of about a block's rows.
#include "storage/tsdb/tsdb_device_store.h"
#include "tests/storage/tsdb/tsdb_test_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {
constexpr int64_t kStretchDay = 86400;
constexpr int64_t kStretchT0 = 19000 * kStretchDay;

// The rows as text: each time and its values (an empty column's as "-").
std::string RowsText(const std::vector<int64_t>& times, const std::vector<std::vector<double>>& values, size_t from,
                     size_t to)
{
    std::string out;
    for (size_t r = from; r < to; ++r) {
        out += std::to_string(times[r] - kStretchT0) + ":";
        for (const std::vector<double>& column : values)
            out += column.empty() ? "- " : std::isnan(column[r - from]) ? "nan " : std::to_string(column[r - from]) + " ";
        out += "\n";
    }
    return out;
}

struct StretchCase
{
    const char* name;
    std::function<void(CTsdbDeviceStore*)> write;
    int64_t from, to;  // from kStretchT0
};

}  // namespace

TEST(TsdbStretchRead, TheStretchesOneAfterTheOtherAreTheRowsOfOneQuery)
{
    auto every = [](int64_t from, int64_t to, int64_t step) {
        return [=](CTsdbDeviceStore* s) {
            for (int64_t t = from; t <= to; t += step)
                s->Write(kStretchT0 + t, {{"in", double(t % 97)}, {"out", double(t % 13)}});
            s->FlushWithLock();
        };
    };
    const std::vector<StretchCase> cases = {
        {"an empty store", [](CTsdbDeviceStore*) {}, 0, kStretchDay},
        {"thirty days at 60 s in blocks", every(0, 30 * kStretchDay, 60), 0, 30 * kStretchDay},
        {"a window starting and ending mid-block", every(0, 2 * kStretchDay, 60), 5000, kStretchDay + 7000},
        {"late rows in blocks of their own and the open buffer", [&](CTsdbDeviceStore* s) {
             every(0, kStretchDay, 300)(s);
             for (int64_t t = 600; t < 6000; t += 600)
                 s->Write(kStretchT0 + t, {{"in", 500}});
             s->FlushWithLock();
             s->Write(kStretchT0 + 1200, {{"out", 700}});
             for (int64_t t = kStretchDay + 300; t < kStretchDay + 3600; t += 300)
                 s->Write(kStretchT0 + t, {{"in", 1}});
         }, 0, 2 * kStretchDay},
    };
    const std::vector<std::string> metrics = {"in", "never stored", "out"};
    for (const StretchCase& c : cases) {
        SCOPED_TRACE(c.name);
        TsdbTestFolder dir;
        CTsdbDeviceStore store(7, dir.Path(), kStretchDay);
        c.write(&store);
        TsdbQueryResult whole;
        store.Query(&whole, kStretchT0 + c.from, kStretchT0 + c.to, metrics);
        whole.values[1].clear();  // what the stretches give for a metric not held
        std::string stretched;
        size_t rows = 0, stretches = 0;
        int64_t last = INT64_MIN;
        store.QueryStretches(kStretchT0 + c.from, kStretchT0 + c.to, metrics, [&](const TsdbQueryResult& piece) {
            ++stretches;
            ASSERT_EQ(piece.metrics, metrics);
            ASSERT_FALSE(piece.timestamps.empty());
            EXPECT_GT(piece.timestamps.front(), last) << "in time order";
            last = piece.timestamps.back();
            EXPECT_TRUE(piece.values[1].empty());
            EXPECT_LE(piece.timestamps.size(), 2 * CTsdbDeviceStore::kFlushRows);
            stretched += RowsText(piece.timestamps, piece.values, 0, piece.timestamps.size());
            rows += piece.timestamps.size();
        });
        EXPECT_EQ(RowsText(whole.timestamps, whole.values, 0, whole.timestamps.size()), stretched);
        EXPECT_EQ(whole.timestamps.size(), rows);
        if (rows > CTsdbDeviceStore::kFlushRows) {
            EXPECT_GT(stretches, 1u) << "a long window comes in pieces";
        }
    }
}
