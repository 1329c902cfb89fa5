// Store set: one store per device, retention over open and unopened
// devices, and per-device time ranges from disk and memory.
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/storage/tsdb/tsdb_test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <thread>

namespace fs = std::filesystem;

namespace {
constexpr int64_t kDay = 86400;
constexpr int64_t kT0 = 19000 * kDay;

void WriteAndFlush(CTsdbStoreSet& set, uint32_t id, std::initializer_list<int64_t> times)
{
    CTsdbDeviceStore* s = set.GetOrOpen(id);
    for (int64_t t : times) {
        s->Write(t, {{"v", 1}});
        s->FlushWithLock();
    }
}
}  // namespace

TEST(TsdbStoreSet, GetOrOpenCreatesOnceAndAnswersTheSameStore)
{
    TsdbTestFolder dir;
    CTsdbStoreSet set(dir.File("a/b/tsdb"));
    std::vector<uint32_t> ids;
    set.DeviceIds(&ids);
    EXPECT_TRUE(ids.empty());
    CTsdbDeviceStore* five = set.GetOrOpen(5);
    EXPECT_EQ(fs::file_size(dir.File("a/b/tsdb/device_5.schema")), 8u);
    EXPECT_EQ(set.GetOrOpen(5), five);
    set.GetOrOpen(3);
    set.DeviceIds(&ids);
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 5}));

    CTsdbDeviceStore* got[4] = {};
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&set, &g] { g = set.GetOrOpen(9); });
    for (auto& t : threads)
        t.join();
    for (auto* g : got)
        EXPECT_EQ(g, got[0]);
}

TEST(TsdbStoreSet, RetentionAlsoRemovesSegmentsOfUnopenedDevices)
{
    TsdbTestFolder dir;
    const int64_t cutoff = kT0 + 5 * kDay;
    {
        CTsdbStoreSet set(dir.Path());
        WriteAndFlush(set, 1, {kT0, cutoff});
        WriteAndFlush(set, 2, {kT0, kT0 + kDay, cutoff});
    }
    CTsdbStoreSet set(dir.Path());
    set.GetOrOpen(1);
    EXPECT_EQ(set.ApplyRetention(cutoff), 3);
    EXPECT_FALSE(fs::exists(dir.File("device_1_seg_19000.dat")));
    EXPECT_FALSE(fs::exists(dir.File("device_2_seg_19000.dat")));
    EXPECT_FALSE(fs::exists(dir.File("device_2_seg_19001.idx")));
    EXPECT_TRUE(fs::exists(dir.File("device_1_seg_19005.dat")));
    EXPECT_TRUE(fs::exists(dir.File("device_2_seg_19005.dat")));
    EXPECT_TRUE(fs::exists(dir.File("device_2_seg_19005.idx")));
    EXPECT_EQ(set.ApplyRetention(cutoff), 0);
    std::vector<TsdbRow> rows;
    set.GetOrOpen(2)->ReadRows(&rows, 0, INT64_MAX, {0});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].time, cutoff);
}

TEST(TsdbStoreSet, DeviceTimeRangesReadDiskAndMemory)
{
    TsdbTestFolder dir;
    {
        CTsdbStoreSet set(dir.Path());
        WriteAndFlush(set, 9, {kT0 + 50, kT0 + 2 * kDay});
        set.GetOrOpen(9)->Write(kT0 + 10, {{"v", 1}});
        set.GetOrOpen(9)->FlushWithLock();
    }
    for (const char* name : {"device_abc_seg_3.idx", "device_0_seg_3.idx", "device_-4_seg_3.idx"}) {
        fs::copy_file(dir.File("device_9_seg_19000.idx"), dir.File(name));
    }
    CTsdbStoreSet set(dir.Path());
    std::map<uint32_t, TsdbTimeRange> ranges;
    set.DeviceTimeRanges(&ranges);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[9].first, kT0 + 10);
    EXPECT_EQ(ranges[9].last, kT0 + 2 * kDay);

    set.GetOrOpen(4)->Write(kT0 + 7, {{"v", 1}});
    set.GetOrOpen(4)->Write(kT0 + 3, {{"v", 1}});
    ranges.clear();
    set.DeviceTimeRanges(&ranges);
    ASSERT_EQ(ranges.count(4), 1u);
    EXPECT_EQ(ranges[4].first, kT0 + 3);
    EXPECT_EQ(ranges[4].last, kT0 + 7);
    set.DeviceTimeRanges(nullptr);
}

// Only the lowest and highest segments are read: an unreadable one there
// gives way to the next readable one, and the days between do not count.
TEST(TsdbStoreSet, DeviceTimeRangesReadTheOuterReadableSegments)
{
    TsdbTestFolder dir;
    {
        CTsdbStoreSet set(dir.Path());
        WriteAndFlush(set, 5, {kT0 + 20, kT0 + kDay + 30, kT0 + 2 * kDay + 40, kT0 + 3 * kDay + 50});
    }
    fs::resize_file(dir.File("device_5_seg_19000.idx"), 0);
    fs::resize_file(dir.File("device_5_seg_19003.idx"), 0);
    std::map<uint32_t, TsdbTimeRange> ranges;
    CTsdbStoreSet(dir.Path()).DeviceTimeRanges(&ranges);
    ASSERT_EQ(ranges.count(5), 1u);
    EXPECT_EQ(ranges[5].first, kT0 + kDay + 30);
    EXPECT_EQ(ranges[5].last, kT0 + 2 * kDay + 40);

    fs::resize_file(dir.File("device_5_seg_19002.idx"), 0);
    ranges.clear();
    CTsdbStoreSet(dir.Path()).DeviceTimeRanges(&ranges);
    EXPECT_EQ(ranges[5].first, kT0 + kDay + 30);
    EXPECT_EQ(ranges[5].last, kT0 + kDay + 30);
}

// The walk takes index files by their names' numbers (leading zeros too)
// and follows links to files; a folder or a dangling link named like an
// index file is not one.
TEST(TsdbStoreSet, DeviceTimeRangesTakeOddNamesAndLinksToFiles)
{
    TsdbTestFolder dir;
    TsdbTestFolder other;
    {
        CTsdbStoreSet set(other.Path());
        WriteAndFlush(set, 5, {kT0 + 20, kT0 + kDay + 30});
        WriteAndFlush(set, 6, {kT0 + 7});
    }
    fs::copy_file(other.File("device_5_seg_19000.idx"), dir.File("device_0005_seg_019000.idx"));
    fs::create_symlink(other.File("device_5_seg_19001.idx"), dir.File("device_5_seg_19001.idx"));
    fs::create_symlink(other.File("device_6_seg_19000.idx"), dir.File("device_6_seg_18999.idx"));
    fs::remove(other.File("device_6_seg_19000.idx"));  // that link now dangles
    fs::create_directory(dir.File("device_8_seg_19000.idx"));
    std::map<uint32_t, TsdbTimeRange> ranges;
    CTsdbStoreSet(dir.Path()).DeviceTimeRanges(&ranges);
    ASSERT_EQ(ranges.size(), 1u);
    ASSERT_EQ(ranges.count(5), 1u);
    EXPECT_EQ(ranges[5].first, kT0 + 20);
    EXPECT_EQ(ranges[5].last, kT0 + kDay + 30);
}

TEST(TsdbStoreSet, StoresAreFlushedWhenTheSetCloses)
{
    TsdbTestFolder dir;
    {
        CTsdbStoreSet set(dir.Path());
        set.GetOrOpen(1)->Write(kT0, {{"v", 1}});
        set.GetOrOpen(2)->Write(kT0, {{"v", 2}});
        set.FlushAll();
        set.GetOrOpen(2)->Write(kT0 + 1, {{"v", 3}});
    }
    EXPECT_EQ(fs::file_size(dir.File("device_2.wal")), 0u);
    CTsdbStoreSet set(dir.Path());
    std::vector<TsdbRow> rows;
    set.GetOrOpen(2)->ReadRows(&rows, 0, INT64_MAX, {0});
    EXPECT_EQ(rows.size(), 2u);
}

TEST(TsdbStoreSet, ReadersSeeEveryRowWhileAWriterFlushes)
{
    TsdbTestFolder dir;
    CTsdbStoreSet set(dir.Path());
    CTsdbDeviceStore* s = set.GetOrOpen(1);
    constexpr int kRows = 600;
    std::atomic<int> written{0};
    std::atomic<bool> bad{false};
    std::thread reader([&] {
        while (written.load() < kRows) {
            const int before = written.load();
            TsdbQueryResult r;
            s->Query(&r, 0, INT64_MAX, {"v"});
            // Rows are never lost or doubled between buffers and blocks.
            if (int(r.timestamps.size()) < before || r.timestamps.size() > size_t(kRows))
                bad = true;
            for (size_t i = 1; i < r.timestamps.size(); ++i)
                if (r.timestamps[i] <= r.timestamps[i - 1])
                    bad = true;
        }
    });
    for (int i = 0; i < kRows; ++i) {
        s->Write(kT0 + i * 30, {{"v", double(i)}});
        if (i % 7 == 0)
            set.FlushAll();
        written = i + 1;
    }
    reader.join();
    EXPECT_FALSE(bad);
}
