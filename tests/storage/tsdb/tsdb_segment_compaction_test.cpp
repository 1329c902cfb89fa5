// A finished day held in hourly blocks is rewritten as one block by the
// set's worker, reading exactly as before (a metric added at noon, missing
// values, a time written twice); a rewrite cut short by a crash is finished
// or undone at the next open, whichever file it stopped at.
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/files/tsdb_index_entry.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/storage/tsdb/tsdb_test_folder.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {
constexpr int64_t kDay = 86400;
constexpr int64_t kT0 = 19000 * kDay;
constexpr int64_t kStep = 600;

size_t Entries(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size / kTsdbIndexEntrySize;
}

bool AnyCompactCopy(const std::string& folder)
{
    for (const auto& item : fs::directory_iterator(folder))
        if (item.path().extension() == ".compact")
            return true;
    return false;
}

// A day of cycles on device 3: "a" all day, "b" from noon, a missing "a" at
// 05:00, and at 15:00 a late row for 03:00 that sets only "b".
void WriteDay(CTsdbStoreSet& set)
{
    CTsdbDeviceStore* s = set.GetOrOpen(3);
    for (int64_t t = kT0; t < kT0 + kDay; t += kStep) {
        std::map<std::string, double> row{{"a", double(t - kT0) / 7.0}};
        if (t == kT0 + 5 * 3600)
            row["a"] = NAN;
        if (t >= kT0 + 12 * 3600)
            row["b"] = double((t - kT0) / kStep);
        s->Write(t, row);
        if (t == kT0 + 15 * 3600)
            s->Write(kT0 + 3 * 3600, {{"a", NAN}, {"b", 99}});
        set.FlushAll();
    }
}

struct Answer
{
    std::vector<int64_t> times;
    std::vector<uint64_t> a, b;  // bit patterns, so NaN compares
};

Answer Read(CTsdbDeviceStore* s)
{
    TsdbQueryResult r;
    s->Query(&r, kT0, kT0 + kDay - 1, {"a", "b"});
    Answer out;
    out.times = r.timestamps;
    for (size_t i = 0; i < r.timestamps.size(); ++i) {
        out.a.push_back(std::bit_cast<uint64_t>(r.values[0][i]));
        out.b.push_back(std::bit_cast<uint64_t>(r.values[1][i]));
    }
    return out;
}

void ExpectSame(const Answer& want, const Answer& got)
{
    EXPECT_EQ(want.times, got.times);
    EXPECT_EQ(want.a, got.a);
    EXPECT_EQ(want.b, got.b);
}
}  // namespace

TEST(TsdbCompaction, AFinishedDayBecomesOneBlockThatReadsTheSame)
{
    TsdbTestFolder dir;
    const std::string index = dir.File("device_3_seg_19000.idx");
    Answer before;
    {
        CTsdbStoreSet set(dir.Path());
        WriteDay(set);
        EXPECT_GE(Entries(index), 23u);  // an hour a block, the last hour still open
        before = Read(set.GetOrOpen(3));
        ASSERT_EQ(before.times.size(), size_t(kDay / kStep));
        EXPECT_EQ(before.b[3 * 3600 / kStep], std::bit_cast<uint64_t>(99.0));
        EXPECT_EQ(before.a[3 * 3600 / kStep], std::bit_cast<uint64_t>(3 * 3600 / kStep * double(kStep) / 7.0));
        EXPECT_TRUE(std::isnan(std::bit_cast<double>(before.a[5 * 3600 / kStep])));

        // The next day's first cycle cuts the last hour: the day is finished
        // and the set's worker rewrites it.
        set.GetOrOpen(3)->Write(kT0 + kDay, {{"a", 1}});
        set.FlushAll();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (Entries(index) != 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(Entries(index), 1u);
        ExpectSame(before, Read(set.GetOrOpen(3)));
        EXPECT_FALSE(AnyCompactCopy(dir.Path()));
        // A late row for the finished day is stored beside the rewritten block.
        set.GetOrOpen(3)->Write(kT0 + 3 * 3600 + 1, {{"a", -1}});
        set.FlushAll();
    }
    CTsdbStoreSet set(dir.Path());
    EXPECT_EQ(Entries(index), 2u);
    Answer after = Read(set.GetOrOpen(3));
    ASSERT_EQ(after.times.size(), before.times.size() + 1);
    const size_t late = 3 * 3600 / kStep + 1;
    EXPECT_EQ(after.times[late], kT0 + 3 * 3600 + 1);
    after.times.erase(after.times.begin() + long(late));
    after.a.erase(after.a.begin() + long(late));
    after.b.erase(after.b.begin() + long(late));
    ExpectSame(before, after);
}

TEST(TsdbCompaction, ARewriteCutShortIsFinishedOrUndoneAtTheNextOpen)
{
    TsdbTestFolder dir;
    const std::string data = dir.File("device_3_seg_19000.dat"), index = dir.File("device_3_seg_19000.idx");
    Answer want;
    {
        CTsdbStoreSet set(dir.Path());
        WriteDay(set);
    }  // the close cuts the last hour
    const auto oldData = TsdbTestFolder::Read(data), oldIndex = TsdbTestFolder::Read(index);
    {
        CTsdbStoreSet set(dir.Path());
        want = Read(set.GetOrOpen(3));
        EXPECT_EQ(set.CompactFinishedDays(), 1);
        EXPECT_EQ(set.CompactFinishedDays(), 0);
    }
    const auto newData = TsdbTestFolder::Read(data), newIndex = TsdbTestFolder::Read(index);
    ASSERT_EQ(newIndex.size(), kTsdbIndexEntrySize);
    const size_t hourly = oldIndex.size() / kTsdbIndexEntrySize;
    ASSERT_GE(hourly, 24u);

    struct Stop
    {
        const char* at;
        bool dataCopy, indexCopy, dataReplaced;
        size_t entries;  // after the open
    };
    const Stop stops[] = {
        {"copies written, nothing replaced", true, true, false, hourly},
        {"data copy written, index copy not begun", true, false, false, hourly},
        {"data replaced, index not yet", false, true, true, 1},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.at);
        TsdbTestFolder::Write(data, stop.dataReplaced ? newData : oldData);
        TsdbTestFolder::Write(index, oldIndex);
        if (stop.dataCopy)
            TsdbTestFolder::Write(data + ".compact", newData);
        if (stop.indexCopy)
            TsdbTestFolder::Write(index + ".compact", newIndex);
        CTsdbStoreSet set(dir.Path());
        ExpectSame(want, Read(set.GetOrOpen(3)));
        EXPECT_EQ(Entries(index), stop.entries);
        EXPECT_FALSE(AnyCompactCopy(dir.Path()));
    }
}
