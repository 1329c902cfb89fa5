// Device store: its files, the write and flush path, recovery from the log,
// reads, retention, and the faults a flush can meet.
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/files/tsdb_mapped_file.h"
#include "service/datahome/safe_files.h"
#include "service/log/log.h"
#include "tests/storage/tsdb/tsdb_test_folder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
constexpr int64_t kDay = 86400;
constexpr int64_t kT0 = 19000 * kDay;  // start of UTC day 19000

std::vector<uint8_t> Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

void AppendWalRecord(std::vector<uint8_t>* out, int64_t time, const std::vector<double>& values)
{
    for (int i = 0; i < 8; ++i)
        out->push_back(uint8_t(uint64_t(time) >> (8 * i)));
    auto n = Le32(uint32_t(values.size()));
    out->insert(out->end(), n.begin(), n.end());
    for (double v : values) {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        for (int i = 0; i < 8; ++i)
            out->push_back(uint8_t(b >> (8 * i)));
    }
}

std::vector<TsdbIndexEntry> IndexEntries(const std::string& path)
{
    auto bytes = TsdbTestFolder::Read(path);
    std::vector<TsdbIndexEntry> out;
    for (size_t i = 0; i + 56 <= bytes.size(); i += 56)
        out.push_back(TsdbIndexEntryFromBytes(bytes.data() + i));
    return out;
}

std::vector<TsdbRow> All(const CTsdbDeviceStore& s, const std::vector<int32_t>& cols = {0})
{
    std::vector<TsdbRow> rows;
    s.ReadRows(&rows, 0, INT64_MAX, cols);
    return rows;
}

std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

struct StoreFixture : ::testing::Test
{
    TsdbTestFolder dir;
    std::string F(const std::string& name) const { return dir.File(name); }
    std::unique_ptr<CTsdbDeviceStore> Open(uint32_t id = 7)
    {
        return std::make_unique<CTsdbDeviceStore>(id, dir.Path(), kDay);
    }
};
}  // namespace

TEST_F(StoreFixture, NewStoreWritesOnlyAnEmptySchema)
{
    auto s = Open();
    EXPECT_EQ(TsdbTestFolder::Read(F("device_7.schema")), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(fs::exists(F("device_7.wal")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    EXPECT_EQ(s->MetricIndex("x"), -1);
}

TEST_F(StoreFixture, NewNamesGetColumnsInByteOrderAndRaiseTheVersion)
{
    auto s = Open();
    s->Write(kT0, {{"b", 2}, {"a", 1}});
    EXPECT_EQ(s->MetricIndex("a"), 0);
    EXPECT_EQ(s->MetricIndex("b"), 1);
    const std::vector<uint8_t> schema = {3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b'};
    EXPECT_EQ(TsdbTestFolder::Read(F("device_7.schema")), schema);
    std::vector<uint8_t> wal;
    AppendWalRecord(&wal, kT0, {1, 2});
    EXPECT_EQ(TsdbTestFolder::Read(F("device_7.wal")), wal);

    const auto before = fs::last_write_time(F("device_7.schema"));
    fs::last_write_time(F("device_7.schema"), before - std::chrono::hours(1));
    s->Write(kT0 + 30, {{"a", 3}});
    EXPECT_EQ(fs::last_write_time(F("device_7.schema")), before - std::chrono::hours(1));
    s->Write(kT0 + 60, {{"c", 3}});
    EXPECT_EQ(TsdbTestFolder::Read(F("device_7.schema"))[0], 4);
    EXPECT_EQ(s->MetricNames(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(StoreFixture, OverlongNamesAreNotStored)
{
    auto s = Open();
    s->Write(kT0, {{std::string(1025, 'n'), 1}, {"ok", 2}});
    EXPECT_EQ(s->MetricNames(), (std::vector<std::string>{"ok"}));
    s.reset();
    EXPECT_NO_THROW(Open());
}

TEST_F(StoreFixture, FlushesAtTwentyThousandRows)
{
    auto s = Open();
    for (int i = 0; i < 19999; ++i)
        s->Write(kT0 + i, {{"v", double(i)}});
    EXPECT_FALSE(fs::exists(F("device_7_seg_19000.idx")));
    s->Write(kT0 + 19999, {{"v", 19999}});
    auto entries = IndexEntries(F("device_7_seg_19000.idx"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rows, 20000u);
    EXPECT_EQ(fs::file_size(F("device_7.wal")), 0u);
    EXPECT_EQ(All(*s).size(), 20000u);
}

TEST_F(StoreFixture, ReplayOfALongLogFlushesInBlocksOfTenThousand)
{
    std::vector<uint8_t> wal;
    for (int i = 0; i < 25000; ++i)
        AppendWalRecord(&wal, kT0 + i, {double(i)});
    AppendWalRecord(&wal, kT0 + 25000, {1});
    wal.resize(wal.size() - 3);
    TsdbTestFolder::Write(F("device_7.wal"), wal);
    auto s = Open();
    auto entries = IndexEntries(F("device_7_seg_19000.idx"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].rows, 10000u);
    EXPECT_EQ(entries[1].rows, 10000u);
    EXPECT_EQ(entries[2].rows, 5000u);
    EXPECT_EQ(entries[2].blockSequence, 2u);
    EXPECT_EQ(fs::file_size(F("device_7.wal")), 0u);
    auto rows = All(*s);
    ASSERT_EQ(rows.size(), 25000u);
    EXPECT_EQ(rows.back().values[0], 24999);
}

TEST_F(StoreFixture, AFlushOfRowsOfTwoDaysStoresABlockInEachDay)
{
    auto s = Open();
    s->Write(kT0 + kDay + 1, {{"v", 2}});
    s->Write(kT0 + kDay - 1, {{"v", 1}});  // a late row of the day before
    s->FlushWithLock();
    auto first = IndexEntries(F("device_7_seg_19000.idx")), second = IndexEntries(F("device_7_seg_19001.idx"));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].firstTime, uint64_t(kT0 + kDay - 1));
    EXPECT_EQ(first[0].lastTime, uint64_t(kT0 + kDay - 1));
    EXPECT_EQ(second[0].firstTime, uint64_t(kT0 + kDay + 1));
    s->Write(kT0 + kDay + 1, {{"v", 3}});
    s->FlushWithLock();
    EXPECT_EQ(IndexEntries(F("device_7_seg_19001.idx")).size(), 2u);
    auto rows = All(*s);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].values[0], 1);
    EXPECT_EQ(rows[1].values[0], 3);  // the later block wins at an equal time
}

TEST_F(StoreFixture, OpensOnlyItsOwnNumberedSegments)
{
    {
        CTsdbDeviceStore other(17, dir.Path(), kDay);
        other.Write(kT0 + 5, {{"v", 17}});
    }
    {
        auto s = Open();
        s->Write(kT0, {{"v", 7}});
    }
    TsdbTestFolder::Write(F("device_7_seg_x.dat"), {1, 2, 3});
    TsdbTestFolder::Write(F("device_7_seg_+1.dat"), {1, 2, 3});
    auto s = Open();
    auto rows = All(*s);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values[0], 7);
    int64_t first = 0, last = 0;
    EXPECT_TRUE(s->TimeRange(&first, &last));
    EXPECT_EQ(first, kT0);
    EXPECT_EQ(last, kT0);
}

TEST_F(StoreFixture, RefusedSegmentIsSetAsideNotDeleted)
{
    std::vector<uint8_t> bad = {0x54, 0x42, 0x44, 0x54, 6, 0, 0, 0, 0x10};
    bad.resize(8192);
    TsdbTestFolder::Write(F("device_7_seg_19000.dat"), bad);
    auto s = Open();
    EXPECT_TRUE(fs::exists(F("device_7_seg_19000.dat.refused")));
    s->Write(kT0, {{"v", 1}});
    s->FlushWithLock();
    s.reset();
    EXPECT_EQ(All(*Open()).size(), 1u);
}

TEST_F(StoreFixture, RetentionKeepsASegmentEndingAtTheCutOff)
{
    auto s = Open();
    const int64_t T = kT0 + 10 * kDay;
    for (int64_t t : {T - 1 - 3 * kDay, T - 1, T + kDay + 100}) {
        s->Write(t - 100, {{"v", 1}});
        s->Write(t, {{"v", 2}});
        s->FlushWithLock();
    }
    // A segment with no entries stays whatever its age.
    CTsdbMappedFile(0, 1, F("device_7_seg_1.dat"), F("device_7_seg_1.idx")).Open();
    s.reset();
    s = Open();
    EXPECT_EQ(s->DropSegmentsBefore(T), 2);
    EXPECT_FALSE(fs::exists(F("device_7_seg_19006.dat")));
    EXPECT_FALSE(fs::exists(F("device_7_seg_19009.idx")));
    EXPECT_TRUE(fs::exists(F("device_7_seg_19011.dat")));
    EXPECT_TRUE(fs::exists(F("device_7_seg_1.dat")));
    EXPECT_EQ(s->DropSegmentsBefore(T - kDay), 0);
    EXPECT_EQ(s->DropSegmentsBefore(T + kDay + 100), 0);  // latest time equals the cut-off: kept
    EXPECT_EQ(s->DropSegmentsBefore(T + kDay + 101), 1);
}

TEST_F(StoreFixture, DamagedSchemaFilesPreventOpening)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        std::string error;
    } cases[] = {
        {{1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b'}, "Corrupted schema file"},
        {{1, 0, 0, 0, 1, 0, 0, 0, 0x01, 0x04, 0, 0, 'a'}, "Corrupted schema file"},
        {{1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'a'}, "Failed to read metric name"},
        {{1, 0, 0, 0, 0, 0, 0}, "Failed to read schema header"},
    };
    for (const auto& c : cases) {
        TsdbTestFolder::Write(F("device_7.schema"), c.bytes);
        EXPECT_EQ(ErrorOf([&] { Open(); }), c.error);
    }
}

TEST_F(StoreFixture, QueriesMergeEqualTimesAndHonourRangeEnds)
{
    auto s = Open();
    s->Write(kT0, {{"a", 1}, {"b", 2}});
    s->Write(kT0 + 60, {{"a", 3}});
    s->FlushWithLock();
    s->Write(kT0, {{"a", 5}});        // same time again, b missing
    s->Write(kT0 + 120, {{"b", 8}});  // still in the write buffer

    TsdbQueryResult r;
    s->Query(&r, kT0, kT0 + 120, {"b", "never", "a"});
    EXPECT_EQ(r.metrics, (std::vector<std::string>{"b", "never", "a"}));
    EXPECT_EQ(r.timestamps, (std::vector<int64_t>{kT0, kT0 + 60, kT0 + 120}));
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.values[0][0], 2);
    EXPECT_EQ(r.values[2][0], 5);
    EXPECT_TRUE(std::isnan(r.values[0][1]));
    EXPECT_EQ(r.values[0][2], 8);
    for (double v : r.values[1])
        EXPECT_TRUE(std::isnan(v));

    s->Query(&r, kT0 + 1, kT0 + 119, {"a"});
    EXPECT_EQ(r.timestamps, (std::vector<int64_t>{kT0 + 60}));
    s->Query(&r, 0, INT64_MAX, {});
    EXPECT_TRUE(r.timestamps.empty());
    EXPECT_TRUE(r.values.empty());

    std::vector<TsdbRow> before = All(*s, {0, 1});
    s->FlushWithLock();
    std::vector<TsdbRow> after = All(*s, {0, 1});
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].time, after[i].time);
        for (size_t k = 0; k < 2; ++k)
            EXPECT_EQ(std::bit_cast<uint64_t>(before[i].values[k]), std::bit_cast<uint64_t>(after[i].values[k]));
    }
}

// A query reads its columns straight from the blocks; it must give the rows
// ReadRows gives, value for value: over blocks of several flushes holding
// the same times, rows out of order and repeated in both buffers, names
// missing from some rows, a name asked twice and one never written, and
// ranges cutting blocks, before every row, after every row and reversed.
TEST_F(StoreFixture, QueriesGiveTheRowsOfReadRows)
{
    auto s = Open();
    uint32_t seed = 99;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const char* names[] = {"a", "b", "c"};
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 40; ++i) {
            std::map<std::string, double> row;
            for (const char* n : names)
                if (next(3) != 0)
                    row[n] = static_cast<double>(next(1000)) / 8;
            if (row.empty())
                row["a"] = -1;
            s->Write(kT0 + static_cast<int64_t>(next(2 * kDay / 600)) * 300, row);
        }
        if (round % 3 != 2)
            s->FlushWithLock();
    }
    const std::vector<std::vector<std::string>> asks = {
        {"a"}, {"c", "a"}, {"b", "b"}, {"never", "c"}, {"a", "b", "c"}};
    const std::pair<int64_t, int64_t> ranges[] = {
        {0, INT64_MAX}, {kT0 + 3000, kT0 + kDay + 600}, {kT0 + kDay, kT0 + kDay}, {0, kT0 - 1},
        {kT0 + 3 * kDay, INT64_MAX}, {kT0 + kDay, kT0}, {kT0 + 299, kT0 + 301}};
    for (const auto& metrics : asks)
        for (const auto& [from, to] : ranges) {
            std::vector<int32_t> columns;
            for (const std::string& m : metrics)
                columns.push_back(std::max(s->MetricIndex(m), -1));
            std::vector<TsdbRow> rows;
            s->ReadRows(&rows, from, to, columns);
            TsdbQueryResult r;
            s->Query(&r, from, to, metrics);
            const std::string where = metrics[0] + " " + std::to_string(from) + ".." + std::to_string(to);
            ASSERT_EQ(rows.size(), r.timestamps.size()) << where;
            ASSERT_EQ(metrics.size(), r.values.size()) << where;
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].time, r.timestamps[i]) << where;
                for (size_t q = 0; q < metrics.size(); ++q) {
                    ASSERT_EQ(rows.size(), r.values[q].size()) << where;
                    EXPECT_EQ(std::bit_cast<uint64_t>(rows[i].values[q]), std::bit_cast<uint64_t>(r.values[q][i]))
                        << where << " row " << i << " column " << q;
                }
            }
        }
    // The fixture reaches both ways: some range had rows, and repeated times
    // were merged (fewer rows than were written).
    std::vector<TsdbRow> all;
    s->ReadRows(&all, 0, INT64_MAX, {0});
    EXPECT_GT(all.size(), 100u);
    EXPECT_LT(all.size(), 240u);
}

TEST_F(StoreFixture, EmptyStoreReadsNothing)
{
    auto s = Open();
    EXPECT_TRUE(All(*s).empty());
    int64_t first = -5, last = -6;
    EXPECT_FALSE(s->TimeRange(&first, &last));
    EXPECT_EQ(first, -5);
    EXPECT_EQ(last, -6);
    TsdbQueryResult r;
    s->Query(&r, 0, INT64_MAX, {"a", "b"});
    EXPECT_EQ(r.metrics.size(), 2u);
    EXPECT_EQ(r.values.size(), 2u);
    EXPECT_TRUE(r.values[0].empty());
    EXPECT_TRUE(r.timestamps.empty());

    s->Write(kT0 + 9, {{"a", 1}});
    s->Write(kT0 + 3, {{"a", 1}});
    EXPECT_TRUE(s->TimeRange(&first, nullptr));
    EXPECT_TRUE(s->TimeRange(nullptr, &last));
    EXPECT_EQ(first, kT0 + 3);
    EXPECT_EQ(last, kT0 + 9);
}

TEST_F(StoreFixture, CorruptedBlockFailsOnlyReadsThatTouchIt)
{
    {
        auto s = Open();
        s->Write(kT0, {{"a", 1.5}});
        s->FlushWithLock();
        s->Write(kT0 + kDay, {{"a", 2.5}});
        s->FlushWithLock();
    }
    const auto entry = IndexEntries(F("device_7_seg_19000.idx")).at(0);
    auto dat = TsdbTestFolder::Read(F("device_7_seg_19000.dat"));
    dat[entry.blockOffset + entry.blockLength - 1] ^= 0x40;
    TsdbTestFolder::Write(F("device_7_seg_19000.dat"), dat);
    auto s = Open();
    TsdbQueryResult r;
    const std::string err = ErrorOf([&] { s->Query(&r, 0, INT64_MAX, {"a"}); });
    EXPECT_EQ(err.rfind("Block CRC mismatch (corruption) at file offset 4096: expected " + std::to_string(entry.crc)
                            + ", got ",
                        0),
              0u)
        << err;
    s->Query(&r, kT0 + 1, INT64_MAX, {"a"});
    EXPECT_EQ(r.timestamps, (std::vector<int64_t>{kT0 + kDay}));
}

TEST_F(StoreFixture, FailedIndexWriteKeepsRowsAndLogForTheNextFlush)
{
    auto s = Open();
    s->Write(kT0, {{"a", 1}});
    s->FlushWithLock();
    fs::remove(F("device_7_seg_19000.idx"));
    fs::create_directory(F("device_7_seg_19000.idx"));  // appends to the index now fail
    s->Write(kT0 + 30, {{"a", 2}});
    EXPECT_EQ(ErrorOf([&] { s->FlushWithLock(); }), "Failed to write index");
    EXPECT_GT(fs::file_size(F("device_7.wal")), 0u);
    auto rows = All(*s);
    ASSERT_EQ(rows.size(), 2u);  // kept in memory, not duplicated
    s->Write(kT0 + 60, {{"a", 3}});
    EXPECT_THROW(s->FlushWithLock(), std::runtime_error);

    fs::remove(F("device_7_seg_19000.idx"));
    s->FlushWithLock();
    EXPECT_EQ(fs::file_size(F("device_7.wal")), 0u);
    s.reset();
    // The first block's entry was lost with the removed index; the retried
    // block holds every row written since.
    rows = All(*Open());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].time, kT0 + 30);
    EXPECT_EQ(rows[1].time, kT0 + 60);
}

TEST_F(StoreFixture, UnwritableLogIsReportedAndRowsStayInMemory)
{
    const std::string logFile = dir.File("norvand.log");
    ASSERT_EQ(LogOpen(logFile.c_str(), 0, 0), 0);
    fs::create_directory(F("device_7.wal"));
    {
        auto s = Open();
        s->Write(kT0, {{"a", 1}});
        s->Write(kT0 + 30, {{"a", 2}});
        EXPECT_EQ(All(*s).size(), 2u);
    }
    LogClose();
    auto log = TsdbTestFolder::Read(logFile);
    const std::string text(log.begin(), log.end());
    const size_t first = text.find("[db] WARNING: Failed to ");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("device_7.wal", first), std::string::npos) << text;
    // One warning a minute at most, not one per row.
    EXPECT_EQ(text.find("[db] WARNING", first + 1), std::string::npos) << text;
}

TEST_F(StoreFixture, KilledWriterKeepsEveryAcknowledgedRow)
{
    int ack[2];
    ASSERT_EQ(pipe(ack), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ack[0]);
        CTsdbDeviceStore s(7, dir.Path(), kDay);
        for (int64_t i = 0;; ++i) {
            s.Write(kT0 + i, {{"a", double(i)}, {"b", i * 0.5}});
            if (i % 700 == 699)
                s.FlushWithLock();
            if (write(ack[1], &i, sizeof i) != sizeof i)
                _exit(1);
        }
    }
    close(ack[1]);
    int64_t acked = -1, got = 0;
    while (acked < 3000 && read(ack[0], &got, sizeof got) == sizeof got)
        acked = got;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (read(ack[0], &got, sizeof got) == sizeof got)
        acked = got;
    close(ack[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto s = Open();
    auto rows = All(*s, {s->MetricIndex("a"), s->MetricIndex("b")});
    ASSERT_GE(rows.size(), size_t(acked + 1));
    for (int64_t i = 0; i <= acked; ++i) {
        ASSERT_EQ(rows[size_t(i)].time, kT0 + i);
        ASSERT_EQ(rows[size_t(i)].values[0], double(i));
        ASSERT_EQ(rows[size_t(i)].values[1], i * 0.5);
    }
}

TEST_F(StoreFixture, OverlongNameIsDroppedWithOneCountedWarning)
{
    const std::string logFile = dir.File("norvand.log");
    ASSERT_EQ(LogOpen(logFile.c_str(), 0, 0), 0);
    const std::string longName(2000, 'n');
    {
        auto s = Open();
        for (int i = 0; i < 3; ++i)
            s->Write(kT0 + i, {{longName, 1}, {"ok", double(i)}});
        EXPECT_EQ(s->DroppedNames(), 3u);
        EXPECT_EQ(s->MetricNames(), (std::vector<std::string>{"ok"}));
        EXPECT_EQ(All(*s).size(), 3u);
    }
    LogClose();
    auto log = TsdbTestFolder::Read(logFile);
    const std::string text(log.begin(), log.end());
    const size_t first = text.find("[db] WARNING: a value of device 7 was dropped: its metric name of 2000 bytes");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("[db] WARNING", first + 1), std::string::npos) << text;
}

TEST_F(StoreFixture, EveryRefusalOfASegmentKeepsItsOwnSetAsideFiles)
{
    std::vector<uint8_t> bad = {0x54, 0x42, 0x44, 0x54, 6, 0, 0, 0, 0x10};
    bad.resize(8192);
    for (uint8_t round = 0; round < 2; ++round) {
        bad[100] = round;  // tells the two refused files apart
        TsdbTestFolder::Write(F("device_7_seg_19000.dat"), bad);
        TsdbTestFolder::Write(F("device_7_seg_19000.idx"), std::vector<uint8_t>(56, round));
        Open();
    }
    EXPECT_EQ(TsdbTestFolder::Read(F("device_7_seg_19000.dat.refused"))[100], 0);
    EXPECT_EQ(TsdbTestFolder::Read(F("device_7_seg_19000.dat.refused-1"))[100], 1);
    EXPECT_EQ(TsdbTestFolder::Read(F("device_7_seg_19000.idx.refused"))[0], 0);
    EXPECT_EQ(TsdbTestFolder::Read(F("device_7_seg_19000.idx.refused-1"))[0], 1);
}

TEST_F(StoreFixture, ASegmentThatCannotBeSetAsideStopsTheOpening)
{
    std::vector<uint8_t> bad = {0x54, 0x42, 0x44, 0x54, 6, 0, 0, 0, 0x10};
    bad.resize(8192);
    TsdbTestFolder::Write(F("device_7_seg_19000.dat"), bad);
    // Every name it could be set aside as is taken already.
    SafeFilesSetClock([]() -> int64_t { return 1700000000; });
    for (const std::string base : {"device_7_seg_19000.dat.refused", "device_7_seg_19000.dat.untrusted-1700000000"})
        for (int i = 0; i < 10; ++i)
            TsdbTestFolder::Write(F(i == 0 ? base : base + "-" + std::to_string(i)), {});
    EXPECT_NE(ErrorOf([&] { Open(); }).find("could not be set aside"), std::string::npos);
    SafeFilesSetClock(nullptr);
    EXPECT_EQ(TsdbTestFolder::Read(F("device_7_seg_19000.dat")), bad);
}

TEST_F(StoreFixture, SegmentWhoseHeaderNeverReachedTheDiskStartsAfresh)
{
    // Created at the size of a new segment, header still zero, no index.
    TsdbTestFolder::Write(F("device_7_seg_19000.dat"), std::vector<uint8_t>(1048576, 0));
    auto s = Open();
    s->Write(kT0, {{"v", 4}});
    s->FlushWithLock();
    s.reset();
    auto rows = All(*Open());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values[0], 4);
}
