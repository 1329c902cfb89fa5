// Store set: one store per device, retention over open and unopened
// devices, and per-device time ranges from disk and memory.
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/storage/tsdb/tsdb_test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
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

// Descriptors and mappings of this process on segment data files in folder.
size_t OpenDataFiles(const std::string& folder)
{
    size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link;
        const std::string target = fs::read_symlink(it->path(), link).string();
        if (!link && target.rfind(folder, 0) == 0 && target.find(".dat") != std::string::npos)
            ++count;
    }
    return count;
}

size_t MappedDataFiles(const std::string& folder)
{
    size_t count = 0;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(folder + "/") != std::string::npos && line.find(".dat") != std::string::npos)
            ++count;
    return count;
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

// The set lists the folder once for the stores it opens, and again when
// the folder has changed since: a store opened after files were added
// finds them, data files with leading zeros in their numbers too, and its
// cut-short compaction copies are cleared; a folder named like a data file
// and another device's name with a leading zero are not its files.
TEST(TsdbStoreSet, StoresFindTheirFilesAsTheFolderIsWhenTheyOpen)
{
    TsdbTestFolder dir;
    TsdbTestFolder other;
    {
        CTsdbStoreSet set(other.Path());
        WriteAndFlush(set, 5, {kT0 + 20, kT0 + kDay + 30});
        WriteAndFlush(set, 6, {kT0 + 7});
    }
    {
        CTsdbStoreSet set(dir.Path());
        WriteAndFlush(set, 1, {kT0});
    }
    CTsdbStoreSet set(dir.Path());
    // Unchanged for a minute: the listing the next open takes is kept.
    fs::last_write_time(dir.Path(), fs::file_time_type::clock::now() - std::chrono::minutes(1));
    ASSERT_EQ(set.GetOrOpen(1)->MetricNames(), std::vector<std::string>{"v"});

    for (const char* name : {"device_5.schema", "device_5_seg_19000.idx", "device_5_seg_19001.dat",
                             "device_5_seg_19001.idx"})
        fs::copy_file(other.File(name), dir.File(name));
    fs::copy_file(other.File("device_5_seg_19000.dat"), dir.File("device_5_seg_019000.dat"));
    fs::copy_file(other.File("device_5_seg_19000.dat"), dir.File("device_5_seg_19000.dat.compact"));
    fs::copy_file(other.File("device_6_seg_19000.dat"), dir.File("device_05_seg_19002.dat"));
    fs::create_directory(dir.File("device_5_seg_19003.dat"));
    TsdbQueryResult r;
    set.GetOrOpen(5)->Query(&r, 0, INT64_MAX, {"v"});
    EXPECT_EQ(r.timestamps, (std::vector<int64_t>{kT0 + 20, kT0 + kDay + 30}));
    EXPECT_FALSE(fs::exists(dir.File("device_5_seg_19000.dat.compact")));
    set.GetOrOpen(1)->Query(&r, 0, INT64_MAX, {"v"});
    EXPECT_EQ(r.timestamps, std::vector<int64_t>{kT0});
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

TEST(TsdbStoreSet, SegmentFilesStayUnderTheBoundWhileThreadsReadAndWriteManyStores)
{
    // 6 devices x 24 days (and late rows into earlier days) are up to 144
    // segments under a bound of 8: every segment is let go and opened again many times,
    // for reads and for appends, while others read it.
    TsdbTestFolder dir;
    constexpr size_t kLimit = 8;
    constexpr int kDevices = 6, kDays = 24, kRowsADay = 6, kWriters = 3, kReaders = 2;
    const auto value = [](uint32_t id, int64_t t) { return double(id) * 1e7 + double(t - kT0) / 60.0; };
    std::map<uint32_t, std::map<int64_t, double>> expected;
    std::mutex expectedLock;
    std::atomic<int> written[kDevices + 1] = {};
    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> failures{0};
    std::atomic<size_t> mostHeld{0}, mostDescriptors{0}, mostMappings{0};
    const auto note = [](std::atomic<size_t>& most, size_t now) {
        for (size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
    };
    const auto check = [&](CTsdbDeviceStore* s, uint32_t id) {
        const int before = written[id].load();
        TsdbQueryResult r;
        s->Query(&r, 0, INT64_MAX, {"v"});
        bool good = int(r.timestamps.size()) >= before && r.values.size() == 1
                    && r.values[0].size() == r.timestamps.size();
        for (size_t i = 0; good && i < r.timestamps.size(); ++i)
            good = (i == 0 || r.timestamps[i] > r.timestamps[i - 1]) && r.values[0][i] == value(id, r.timestamps[i]);
        if (!good)
            ++failures;
    };
    {
        CTsdbStoreSet set(dir.Path(), kLimit);
        EXPECT_EQ(set.OpenSegmentLimit(), kLimit);
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                try {
                    for (int day = 0; day < kDays; ++day) {
                        for (uint32_t id = 1 + 2 * w; id <= uint32_t(2 + 2 * w); ++id) {
                            CTsdbDeviceStore* s = set.GetOrOpen(id);
                            std::vector<int64_t> times;
                            for (int k = 0; k < kRowsADay; ++k)
                                times.push_back(kT0 + day * kDay + k * 3600 + id);
                            if (day >= 10)
                                times.push_back(kT0 + (day - 10) * kDay + 1800 + id);  // a late row
                            for (int64_t t : times) {
                                s->Write(t, {{"v", value(id, t)}});
                                {
                                    std::lock_guard lock(expectedLock);
                                    expected[id][t] = value(id, t);
                                }
                                ++written[id];
                            }
                            if ((day + int(id)) % 3 == 0)
                                s->FlushWithLock();
                            check(set.GetOrOpen(uint32_t(1 + (day + w) % kDevices)), uint32_t(1 + (day + w) % kDevices));
                        }
                        if (day % 4 == w)
                            set.FlushAll();
                    }
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
                --writersLeft;
            });
        }
        for (int r = 0; r < kReaders; ++r) {
            threads.emplace_back([&, r] {
                try {
                    for (uint32_t n = 0; writersLeft.load() > 0; ++n) {
                        const uint32_t id = 1 + (n + uint32_t(r) * 3) % kDevices;
                        check(set.GetOrOpen(id), id);
                        note(mostHeld, set.OpenSegmentFiles());
                        note(mostDescriptors, OpenDataFiles(dir.Path()));
                        note(mostMappings, MappedDataFiles(dir.Path()));
                    }
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            });
        }
        for (auto& t : threads)
            t.join();
        set.FlushAll();
        for (uint32_t id = 1; id <= kDevices; ++id)
            check(set.GetOrOpen(id), id);
        EXPECT_LE(set.OpenSegmentFiles(), kLimit);
        EXPECT_LE(OpenDataFiles(dir.Path()), kLimit);
        EXPECT_LE(MappedDataFiles(dir.Path()), kLimit);
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(mostHeld.load(), kLimit);
    // Each thread holds at most one file beyond the bound while it uses it,
    // and the background rewrite of a finished day one copy.
    EXPECT_LE(mostDescriptors.load(), kLimit + kWriters + kReaders + 1);
    EXPECT_LE(mostMappings.load(), kLimit + kWriters + kReaders + 1);
    EXPECT_GT(mostDescriptors.load(), 0u);

    // Every row is back, with its value, from a set opened afresh.
    CTsdbStoreSet set(dir.Path(), kLimit);
    size_t segments = 0;
    for (const auto& item : fs::directory_iterator(dir.Path()))
        segments += item.path().extension() == ".dat";
    // A flush after days without one puts their rows into one segment.
    EXPECT_GE(segments, 6 * kLimit);
    for (uint32_t id = 1; id <= kDevices; ++id) {
        TsdbQueryResult r;
        set.GetOrOpen(id)->Query(&r, 0, INT64_MAX, {"v"});
        ASSERT_EQ(r.timestamps.size(), expected[id].size()) << id;
        size_t i = 0;
        for (const auto& [t, v] : expected[id]) {
            EXPECT_EQ(r.timestamps[i], t);
            EXPECT_EQ(r.values[0][i], v);
            ++i;
        }
        EXPECT_LE(set.OpenSegmentFiles(), kLimit);
        EXPECT_LE(OpenDataFiles(dir.Path()), kLimit);
    }
}

// A script sensor's hour (10000 four times, then a value of twelve decimal
// places), and columns that mix 1e12 with 0.0001 and 5e15 with 0.5, read
// back as written once the hour is cut into a block, also after the set is
// opened again.
TEST(TsdbStoreSet, AnHourOfMixedMagnitudesReadsBackAsWrittenOnceItIsABlock)
{
    TsdbTestFolder dir;
    const std::vector<std::string> names = {"script", "large", "huge"};
    const std::vector<std::vector<double>> written = {
        {10000, 10000, 10000, 10000, 1.234567890123},
        {1e12, 1e12, 0.0001, 1e12, 0.0001},
        {5e15, 0.5, 5e15, 0.5, 5e15},
    };
    auto expectWritten = [&](CTsdbDeviceStore* s) {
        TsdbQueryResult q;
        s->Query(&q, kT0, kT0 + 3599, names);
        ASSERT_EQ(q.timestamps.size(), 5u);
        for (size_t m = 0; m < names.size(); ++m)
            for (size_t i = 0; i < 5; ++i)
                EXPECT_EQ(q.values[m][i], written[m][i]) << names[m] << " row " << i;
    };
    {
        CTsdbStoreSet set(dir.Path());
        CTsdbDeviceStore* s = set.GetOrOpen(3);
        for (size_t i = 0; i < 5; ++i) {
            std::map<std::string, double> row;
            for (size_t m = 0; m < names.size(); ++m)
                row[names[m]] = written[m][i];
            s->Write(kT0 + 600 * int64_t(i), row);
            set.FlushAll();
        }
        s->Write(kT0 + 3600, {{"script", 1}});  // the next hour's first reading cuts the hour
        set.FlushAll();
        ASSERT_TRUE(fs::exists(dir.File("device_3_seg_19000.idx")));
        EXPECT_EQ(fs::file_size(dir.File("device_3_seg_19000.idx")), 56u) << "the hour is one block";
        expectWritten(s);
    }
    CTsdbStoreSet reopened(dir.Path());
    expectWritten(reopened.GetOrOpen(3));
}
