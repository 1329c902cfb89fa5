// A finished day rewritten as one block answers every read as before, with
// late rows (a probe's backlog, a corrected reading, a clock set back) and
// rewrites of a time mixed into the cycles: the order of writes that once
// let an older value come back, random cycles checked against what was
// written, and day files of an earlier version whose blocks hold rows of two
// days.
#include "storage/tsdb/coding/tsdb_block.h"
#include "storage/tsdb/files/tsdb_index_entry.h"
#include "storage/tsdb/files/tsdb_mapped_file.h"
#include "storage/tsdb/tsdb_column_buffer.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/storage/tsdb/tsdb_test_folder.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {
constexpr int64_t kDay = 86400;
constexpr int64_t kYesterday = 19000 * kDay;
constexpr int64_t kToday = kYesterday + kDay;
const std::vector<std::string> kNames = {"a", "b", "c"};

size_t Entries(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size / kTsdbIndexEntrySize;
}

// What reads must answer: per time, per metric, the last value written that
// is not NaN (NaN where none was).
using Model = std::map<int64_t, std::vector<double>>;

void Remember(Model* model, int64_t time, const std::map<std::string, double>& row)
{
    auto& values = model->try_emplace(time, std::vector<double>(kNames.size(), NAN)).first->second;
    for (size_t i = 0; i < kNames.size(); ++i) {
        auto it = row.find(kNames[i]);
        if (it != row.end() && !std::isnan(it->second))
            values[i] = it->second;
    }
}

// The rows of [from, to] that differ from the model, as sentences (empty
// when every time and value reads back bit for bit).
std::vector<std::string> Differences(CTsdbDeviceStore* store, const Model& model, int64_t from, int64_t to)
{
    TsdbQueryResult r;
    store->Query(&r, from, to, kNames);
    std::vector<std::string> out;
    auto it = model.lower_bound(from);
    size_t row = 0;
    while (row < r.timestamps.size() || (it != model.end() && it->first <= to)) {
        const bool modelled = it != model.end() && it->first <= to;
        if (row >= r.timestamps.size() || (modelled && it->first < r.timestamps[row])) {
            out.push_back("time " + std::to_string(it->first) + " is missing");
            ++it;
            continue;
        }
        if (!modelled || r.timestamps[row] < it->first) {
            out.push_back("time " + std::to_string(r.timestamps[row]) + " was never written");
            ++row;
            continue;
        }
        for (size_t q = 0; q < kNames.size(); ++q) {
            const double got = r.values[q][row], want = it->second[q];
            if (std::bit_cast<uint64_t>(got) != std::bit_cast<uint64_t>(want)
                && !(std::isnan(got) && std::isnan(want)))
                out.push_back("time " + std::to_string(it->first) + " " + kNames[q] + " reads "
                              + std::to_string(got) + " where " + std::to_string(want) + " was written last");
        }
        ++it;
        ++row;
    }
    return out;
}

// Rewrites every finished day, whether the set's own worker got there first
// or not, until none is left.
void CompactAll(CTsdbStoreSet& set)
{
    for (int round = 0; round < 100 && set.CompactFinishedDays() > 0; ++round) {
    }
}
}  // namespace

TEST(TsdbCompactionReads, ALateRowOfYesterdayLeavesTodaysRewrittenValueInForce)
{
    TsdbTestFolder dir;
    CTsdbStoreSet set(dir.Path());
    CTsdbDeviceStore* s = set.GetOrOpen(3);
    Model model;
    auto write = [&](int64_t time, double v) {
        s->Write(time, {{"a", v}});
        Remember(&model, time, {{"a", v}});
    };
    const int64_t at10 = kToday + 10 * 3600;
    write(at10, 1);
    set.FlushAll();
    write(kYesterday + 23 * 3600 + 50 * 60, 2);  // a late row of yesterday
    write(at10 + 300, 3);
    set.FlushAll();
    write(at10, 9);  // 10:00 corrected
    write(kToday + 11 * 3600, 4);
    set.FlushAll();
    write(kYesterday + 23 * 3600 + 55 * 60, 5);  // another late row of yesterday
    set.FlushAll();
    write(kToday + 11 * 3600 + 300, 6);
    set.FlushAll();

    EXPECT_EQ(Differences(s, model, kYesterday, kToday + kDay), std::vector<std::string>{});
    CompactAll(set);
    EXPECT_EQ(Entries(dir.File("device_3_seg_19000.idx")), 1u);
    EXPECT_EQ(Differences(s, model, kYesterday, kToday + kDay), std::vector<std::string>{});
    TsdbQueryResult r;
    s->Query(&r, at10, at10, {"a"});
    ASSERT_EQ(r.timestamps.size(), 1u);
    EXPECT_EQ(r.values[0][0], 9.0);
}

// Cycles of 10 minutes over four days on two devices; some cycles add a late
// row of up to two days back or write a time again with some of its metrics,
// NaN among them (as a probe's backlog, a corrected reading or a clock set
// back give them). Every read equals what was written, before the finished
// days are rewritten, after, and after the set is opened again.
TEST(TsdbCompactionReads, RandomLateRowsAndRewritesReadTheSameBeforeAndAfterEveryRewrite)
{
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TsdbTestFolder dir;
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> unit(0, 1);
        std::map<uint32_t, Model> models;
        const int64_t end = kYesterday + 4 * kDay;
        auto randomRow = [&](bool whole) {
            std::map<std::string, double> row;
            for (const auto& name : kNames) {
                const double p = unit(rng);
                if (whole || p < 0.5)
                    row[name] = p < 0.05 ? NAN : std::round(unit(rng) * 1000) / 10;
            }
            return row;
        };
        {
            CTsdbStoreSet set(dir.Path());
            for (int64_t t = kYesterday; t < end; t += 600) {
                for (const uint32_t device : {3u, 4u}) {
                    CTsdbDeviceStore* s = set.GetOrOpen(device);
                    Model& model = models[device];
                    auto write = [&](int64_t time, const std::map<std::string, double>& row) {
                        s->Write(time, row);
                        Remember(&model, time, row);
                    };
                    write(t, randomRow(true));
                    if (unit(rng) < 0.3 && t - kYesterday > 600) {
                        // A late row, or a time written again: most of the
                        // last hours (the rows still open or just cut), some
                        // of up to two days back.
                        const int64_t reach = unit(rng) < 0.6 ? 3 * 3600 : 2 * kDay;
                        const int64_t back = 1 + int64_t(unit(rng) * double(std::min<int64_t>(t - kYesterday, reach)));
                        int64_t when = t - back;
                        if (unit(rng) < 0.5)
                            when -= when % 600;
                        write(when, randomRow(false));
                    }
                }
                set.FlushAll();
            }
            for (const uint32_t device : {3u, 4u})
                ASSERT_EQ(Differences(set.GetOrOpen(device), models[device], kYesterday, end), std::vector<std::string>{})
                    << "device " << device << " before the rewrite";
            CompactAll(set);
            EXPECT_GE(Entries(dir.File("device_3_seg_19000.idx")), 1u);
            for (const uint32_t device : {3u, 4u})
                ASSERT_EQ(Differences(set.GetOrOpen(device), models[device], kYesterday, end), std::vector<std::string>{})
                    << "device " << device << " after the rewrite";
        }
        CTsdbStoreSet set(dir.Path());
        CompactAll(set);
        for (const uint32_t device : {3u, 4u})
            EXPECT_EQ(Differences(set.GetOrOpen(device), models[device], kYesterday, end), std::vector<std::string>{})
                << "device " << device << " opened again";
        // The days the rows were spread over are each one block now.
        for (const int64_t day : {19000, 19001, 19002})
            EXPECT_EQ(Entries(dir.File("device_3_seg_" + std::to_string(day) + ".idx")), 1u) << "day " << day;
    }
}

namespace {
// A block of rows of "a" in the segment of its first time, numbered sequence,
// as an earlier version stored it.
void AppendOldBlock(const std::string& folder, const std::vector<std::pair<int64_t, double>>& rows, uint64_t sequence)
{
    TsdbColumnBuffer buffer;
    for (const auto& [time, value] : rows)
        buffer.Append(time, {value});
    TsdbEncodedBlock block = TsdbEncodeRows(buffer, 2, false);
    block.entry.blockSequence = sequence;
    const std::string base =
        folder + "/device_3_seg_" + std::to_string(block.entry.firstTime / uint64_t(kDay));
    CTsdbMappedFile seg(0, block.entry.firstTime / uint64_t(kDay), base + ".dat", base + ".idx");
    seg.Open();
    const uint64_t offset = seg.AppendBlock(block.bytes.data(), uint32_t(block.bytes.size()), &block.entry);
    seg.SyncBlock(offset, block.bytes.size());
    seg.AppendIndexEntry(block.entry, true);
}
}  // namespace

// Day files as an earlier version wrote them for the order of writes above:
// yesterday's file holds a block of yesterday's late row and today's 10:00
// = 1, today's file the later 10:00 = 9. Today's 10:00 reads 9 before the
// finished days are rewritten and after.
TEST(TsdbCompactionReads, DayFilesOfAnEarlierVersionWithRowsOfTwoDaysInABlockReadTheSameAfterTheRewrite)
{
    TsdbTestFolder dir;
    {
        // The schema: one metric, "a".
        const std::vector<uint8_t> schema = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a'};
        TsdbTestFolder::Write(dir.File("device_3.schema"), schema);
    }
    const int64_t at10 = kToday + 10 * 3600;
    const int64_t late1 = kYesterday + 23 * 3600 + 50 * 60, late2 = late1 + 300;
    AppendOldBlock(dir.Path(), {{at10, 1}, {late1, 2}}, 0);
    AppendOldBlock(dir.Path(), {{at10 + 300, 3}, {at10, 9}}, 1);
    AppendOldBlock(dir.Path(), {{kToday + 11 * 3600, 4}}, 2);
    AppendOldBlock(dir.Path(), {{late2, 5}}, 3);
    Model model;
    for (const auto& [time, value] : std::vector<std::pair<int64_t, double>>{
             {at10, 1}, {late1, 2}, {at10 + 300, 3}, {at10, 9}, {kToday + 11 * 3600, 4}, {late2, 5}})
        Remember(&model, time, {{"a", value}});

    CTsdbStoreSet set(dir.Path());
    CTsdbDeviceStore* s = set.GetOrOpen(3);
    ASSERT_EQ(Differences(s, model, kYesterday, kToday + kDay), std::vector<std::string>{});
    s->Write(kToday + kDay + 60, {{"a", 7}});  // tomorrow: both days are finished
    Remember(&model, kToday + kDay + 60, {{"a", 7}});
    set.FlushAll();
    set.FlushEveryStore();
    CompactAll(set);
    EXPECT_EQ(Differences(s, model, kYesterday, kToday + 2 * kDay), std::vector<std::string>{});
    // Today's file has nothing in the way and is one block now; yesterday's
    // keeps its blocks, whose rewrite would put 10:00 = 1 after 10:00 = 9.
    EXPECT_EQ(Entries(dir.File("device_3_seg_19001.idx")), 1u);
    EXPECT_EQ(Entries(dir.File("device_3_seg_19000.idx")), 2u);
    CTsdbStoreSet again(dir.Path());
    EXPECT_EQ(Differences(again.GetOrOpen(3), model, kYesterday, kToday + 2 * kDay), std::vector<std::string>{});
}
