// Segments of the older formats (version 6: whole numbers and XOR columns,
// no decimal ones; version 7: decimal ones too, no scaled ones) read back bit
// for bit with the same store, take this version's label with the first
// block appended to them, and read back whole afterwards. The files under tests/storage/golden/tsdb_v6 were written by
// the store of format version 6 (two hours of four metrics of device 7, the
// values below, the data file cut to its written length).
#include "service/log/log.h"
#include "storage/tsdb/files/tsdb_mapped_file.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "tests/service/source_tree.h"
#include "tests/storage/tsdb/tsdb_test_folder.h"

namespace {

constexpr int64_t kMidnight = 1765843200;  // a UTC midnight

// The rows the version-6 store was given: a gauge of one decimal place,
// whole numbers, values of no short decimal, and one decimal with gaps.
std::map<std::string, double> OldRow(int i)
{
    std::map<std::string, double> v;
    v["cpu"] = std::round((40 + 10 * std::sin(i / 9.0) + (i * 37 % 11) / 10.0) * 10) / 10;
    v["octets"] = 1000000.0 + i * 1234 + (i * 7919 % 500);
    v["ratio"] = 1.0 / (3 + i % 5);
    if (i % 17 != 3)
        v["temp"] = 20.5 + (i / 30) * 0.5;
    return v;
}

uint64_t Le(const std::vector<uint8_t>& b, size_t at, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | b[at + size_t(i)];
    return v;
}
uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The column modes of the segment's block named by index entry n.
std::vector<uint8_t> ColumnModes(const std::string& dat, const std::string& idx, size_t n)
{
    const std::vector<uint8_t> index = TsdbTestFolder::Read(idx);
    const std::vector<uint8_t> data = TsdbTestFolder::Read(dat);
    std::vector<uint8_t> modes;
    if (index.size() < (n + 1) * 56)
        return modes;
    size_t at = size_t(Le(index, n * 56 + 16, 8));
    const uint32_t columns = Be32(data, at + 4);
    at += 12 + Be32(data, at + 8);
    for (uint32_t c = 0; c < columns; ++c) {
        modes.push_back(data[at]);
        at += 5 + Be32(data, at + 1);
    }
    return modes;
}

uint32_t HeaderVersion(const std::string& dat)
{
    const std::vector<uint8_t> bytes = TsdbTestFolder::Read(dat);
    return bytes.size() < 8 ? 0 : uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16
                                      | uint32_t(bytes[7]) << 24;
}

using RowOf = std::map<std::string, double> (*)(int);

// Every row of [0, rows) as rowOf gave it, bit for bit; NaN where a metric
// was not given.
void ExpectRows(CTsdbDeviceStore* store, int rows, RowOf rowOf = OldRow,
                const std::vector<std::string>& names = {"cpu", "octets", "ratio", "temp"})
{
    TsdbQueryResult q;
    store->Query(&q, kMidnight, kMidnight + 30 * rows, names);
    ASSERT_EQ(q.timestamps.size(), size_t(rows));
    for (int i = 0; i < rows; ++i) {
        ASSERT_EQ(q.timestamps[i], kMidnight + 30 * i);
        const std::map<std::string, double> want = rowOf(i);
        for (size_t m = 0; m < names.size(); ++m) {
            const auto w = want.find(names[m]);
            if (w == want.end())
                ASSERT_TRUE(std::isnan(q.values[m][i])) << names[m] << " row " << i;
            else
                ASSERT_EQ(std::bit_cast<uint64_t>(q.values[m][i]), std::bit_cast<uint64_t>(w->second))
                    << names[m] << " row " << i;
        }
    }
}

TEST(TsdbFormatVersion, SegmentsOfVersionSixReadBackAndTakeVersionEightWithANewBlock)
{
    TsdbTestFolder folder;
    const std::filesystem::path golden = nvtest::SourceFile("tests/storage/golden/tsdb_v6");
    for (const auto& file : std::filesystem::directory_iterator(golden))
        std::filesystem::copy_file(file.path(), folder.File(file.path().filename().string()));
    const std::string dat = folder.File("device_7_seg_20438.dat");
    ASSERT_EQ(HeaderVersion(dat), 6u);
    {
        CTsdbStoreSet set(folder.Path());
        CTsdbDeviceStore* store = set.GetOrOpen(7);
        ExpectRows(store, 240);
        // A third hour of the same day: its block goes into the same segment.
        for (int i = 240; i < 360; ++i) {
            store->Write(kMidnight + 30 * i, OldRow(i));
            set.FlushAll();
        }
        set.FlushEveryStore();
        ExpectRows(store, 360);
    }
    EXPECT_EQ(HeaderVersion(dat), 8u) << "a reader of version 6 or 7 refuses the segment instead of misreading it";
    // Columns in the schema's order (cpu, octets, ratio, temp): the old
    // blocks hold no decimal column, the new one its gauge, counter and
    // temperature (with gaps) as scaled whole numbers.
    const std::string idx = folder.File("device_7_seg_20438.idx");
    EXPECT_EQ(ColumnModes(dat, idx, 0), (std::vector<uint8_t>{0, 1, 0, 0}));
    EXPECT_EQ(ColumnModes(dat, idx, 2), (std::vector<uint8_t>{3, 3, 0, 3}));
    CTsdbStoreSet reopened(folder.Path());
    ExpectRows(reopened.GetOrOpen(7), 360);
}

// The rows the version-7 store was given (tests/storage/golden/tsdb_v7, two
// hours of five metrics of device 8, written before the coder checked its
// own output): a gauge of one decimal place, a large counter, values of no
// short decimal, three decimals, and one decimal with gaps.
std::map<std::string, double> Version7Row(int i)
{
    std::map<std::string, double> v;
    v["cpu"] = std::round((40 + 10 * std::sin(i / 9.0) + (i * 37 % 11) / 10.0) * 10) / 10;
    v["octets"] = 5e11 + i * 1234567.0 + (i * 7919 % 500);
    v["ratio"] = 1.0 / (3 + i % 5);
    if (i % 17 != 3)
        v["temp"] = 20.5 + (i / 30) * 0.5;
    v["rtt"] = (1000 + (i * 7907 % 3000)) / 1000.0;
    return v;
}

TEST(TsdbFormatVersion, SegmentsOfVersionSevenWithDecimalColumnsReadBackAndTakeVersionEightWithANewBlock)
{
    TsdbTestFolder folder;
    const std::filesystem::path golden = nvtest::SourceFile("tests/storage/golden/tsdb_v7");
    for (const auto& file : std::filesystem::directory_iterator(golden))
        std::filesystem::copy_file(file.path(), folder.File(file.path().filename().string()));
    const std::string dat = folder.File("device_8_seg_20438.dat");
    ASSERT_EQ(HeaderVersion(dat), 7u);
    EXPECT_EQ(ColumnModes(dat, folder.File("device_8_seg_20438.idx"), 0), (std::vector<uint8_t>{2, 0, 0, 2, 0}))
        << "cpu and rtt as decimals";
    const std::vector<std::string> names = {"cpu", "octets", "ratio", "rtt", "temp"};
    auto expectRows = [&](CTsdbDeviceStore* store, int rows) { ExpectRows(store, rows, Version7Row, names); };
    {
        CTsdbStoreSet set(folder.Path());
        CTsdbDeviceStore* store = set.GetOrOpen(8);
        expectRows(store, 240);
        for (int i = 240; i < 360; ++i) {
            store->Write(kMidnight + 30 * i, Version7Row(i));
            set.FlushAll();
        }
        set.FlushEveryStore();
        expectRows(store, 360);
    }
    EXPECT_EQ(HeaderVersion(dat), 8u) << "a reader of version 7 refuses the segment instead of misreading it";
    EXPECT_EQ(ColumnModes(dat, folder.File("device_8_seg_20438.idx"), 2), (std::vector<uint8_t>{3, 3, 0, 3, 3}));
    CTsdbStoreSet reopened(folder.Path());
    expectRows(reopened.GetOrOpen(8), 360);
}

// A day file of a format this version does not know (a later version wrote
// it, and the program was then taken back to this one) among files of known
// formats: it is set aside with a sentence naming it and its version, every
// other day reads as before, and the store goes on writing, that day too.
TEST(TsdbFormatVersion, ASegmentOfAnUnknownVersionIsSetAsideAndTheStoreWritesOn)
{
    TsdbTestFolder folder;
    const std::filesystem::path golden = nvtest::SourceFile("tests/storage/golden/tsdb_v6");
    for (const auto& file : std::filesystem::directory_iterator(golden))
        std::filesystem::copy_file(file.path(), folder.File(file.path().filename().string()));
    constexpr int64_t kNextDay = kMidnight + 86400, kThirdDay = kMidnight + 2 * 86400;
    {
        CTsdbStoreSet set(folder.Path());
        CTsdbDeviceStore* store = set.GetOrOpen(7);
        store->Write(kNextDay, {{"cpu", 1.5}});
        store->Write(kThirdDay, {{"cpu", 2.5}});
        set.FlushEveryStore();
    }
    const std::string later = folder.File("device_7_seg_20439.dat");
    std::vector<uint8_t> bytes = TsdbTestFolder::Read(later);
    ASSERT_GE(bytes.size(), 8u);
    bytes[4] = uint8_t(CTsdbMappedFile::kVersion + 1);
    TsdbTestFolder::Write(later, bytes);

    const std::string logFile = folder.File("norvand.log");
    ASSERT_EQ(LogOpen(logFile.c_str(), 0, 0), 0);
    {
        CTsdbStoreSet set(folder.Path());
        CTsdbDeviceStore* store = set.GetOrOpen(7);
        ExpectRows(store, 240);
        store->Write(kNextDay + 60, {{"cpu", 3.5}});
        set.FlushAll();
        set.FlushEveryStore();
    }
    LogClose();
    const std::vector<uint8_t> log = TsdbTestFolder::Read(logFile);
    const std::string text(log.begin(), log.end());
    const std::string version = std::to_string(CTsdbMappedFile::kVersion + 1);
    EXPECT_NE(text.find("[db] WARNING: Incompatible TSDB format version (file v" + version + ", expected v6 to v"
                        + std::to_string(CTsdbMappedFile::kVersion) + ") in " + later
                        + ": written by a later version, which reads it; the segment was set aside as \"" + later
                        + ".refused\" with its index as " + folder.File("device_7_seg_20439.idx.refused")
                        + " and a new one is started"),
              std::string::npos)
        << text;
    EXPECT_EQ(TsdbTestFolder::Read(later + ".refused"), bytes);

    CTsdbStoreSet set(folder.Path());
    CTsdbDeviceStore* store = set.GetOrOpen(7);
    ExpectRows(store, 240);
    TsdbQueryResult q;
    store->Query(&q, kNextDay, kThirdDay, {"cpu"});
    EXPECT_EQ(q.timestamps, (std::vector<int64_t>{kNextDay + 60, kThirdDay}));
    EXPECT_EQ(q.values[0], (std::vector<double>{3.5, 2.5}));
}

}  // namespace
