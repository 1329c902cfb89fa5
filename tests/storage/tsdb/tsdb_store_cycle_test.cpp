// The store set's poll cycle: rows of the open hour stay in the logs, blocks
// of finished hours are cut, and every cycle acknowledged by FlushAll reads
// back after the writer is killed at any point (rewrites of finished days
// and late rows of the day before included).
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/files/tsdb_index_entry.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/storage/tsdb/tsdb_test_folder.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <map>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
constexpr int64_t kDay = 86400;
constexpr int64_t kT0 = 19000 * kDay;

std::vector<TsdbIndexEntry> IndexEntries(const std::string& path)
{
    auto bytes = TsdbTestFolder::Read(path);
    std::vector<TsdbIndexEntry> out;
    for (size_t i = 0; i + kTsdbIndexEntrySize <= bytes.size(); i += kTsdbIndexEntrySize)
        out.push_back(TsdbIndexEntryFromBytes(bytes.data() + i));
    return out;
}

// Values of cycle i on device d, the same whichever writer stores them.
double ValueA(int64_t i, uint32_t d) { return double(i * 10 + d); }
double ValueB(int64_t i, uint32_t d) { return 0.25 * double(i) + 0.1 * d; }
// The values' bit patterns (so that NaN compares equal to NaN).
std::vector<std::vector<uint64_t>> Bits(const std::vector<std::vector<double>>& values)
{
    std::vector<std::vector<uint64_t>> out;
    for (const auto& column : values) {
        out.emplace_back();
        for (double v : column)
            out.back().push_back(std::bit_cast<uint64_t>(v));
    }
    return out;
}

// From the second day on, every seventh cycle of the last device also
// brings a late row of the day before (so that a cut holds rows of two
// days): its time and value.
bool LateRow(int64_t i) { return i * 600 >= kDay && i % 7 == 3; }
int64_t LateTime(int64_t i) { return kT0 + i * 600 - kDay + 1; }
double LateA(int64_t i) { return -double(i); }
}  // namespace

TEST(TsdbStoreCycle, RowsOfTheOpenHourStayInTheLogUntilTheHourIsOver)
{
    TsdbTestFolder dir;
    CTsdbStoreSet set(dir.Path());
    CTsdbDeviceStore* s = set.GetOrOpen(1);
    for (int i = 0; i < 120; ++i) {
        s->Write(kT0 + 30 * i, {{"v", double(i)}});
        set.FlushAll();
    }
    EXPECT_TRUE(IndexEntries(dir.File("device_1_seg_19000.idx")).empty());
    EXPECT_EQ(fs::file_size(dir.File("device_1.wal")), 120u * (12 + 8));

    s->Write(kT0 + 3600, {{"v", 120}});
    set.FlushAll();
    auto entries = IndexEntries(dir.File("device_1_seg_19000.idx"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].firstTime, uint64_t(kT0));
    EXPECT_EQ(entries[0].lastTime, uint64_t(kT0 + 3570));
    EXPECT_EQ(entries[0].rows, 120u);
    // Only the row of the new hour is left in the log.
    EXPECT_EQ(fs::file_size(dir.File("device_1.wal")), 12u + 8);
    EXPECT_FALSE(fs::exists(dir.File("device_1.wal.tmp")));

    TsdbQueryResult r;
    s->Query(&r, 0, INT64_MAX, {"v"});
    ASSERT_EQ(r.timestamps.size(), 121u);
    for (int i = 0; i <= 120; ++i)
        EXPECT_EQ(r.values[0][size_t(i)], double(i));
}

TEST(TsdbStoreCycle, AFinishedDayIsCutIntoItsOwnSegment)
{
    TsdbTestFolder dir;
    {
        CTsdbStoreSet set(dir.Path());
        CTsdbDeviceStore* s = set.GetOrOpen(2);
        s->Write(kT0 + kDay - 1, {{"v", 1}});
        set.FlushAll();
        s->Write(kT0 + kDay + 1, {{"v", 2}});
        set.FlushAll();
        EXPECT_EQ(IndexEntries(dir.File("device_2_seg_19000.idx")).size(), 1u);
        EXPECT_FALSE(fs::exists(dir.File("device_2_seg_19001.idx")));
    }
    // Closing the set cuts the open rows too.
    EXPECT_EQ(IndexEntries(dir.File("device_2_seg_19001.idx")).size(), 1u);
    EXPECT_EQ(fs::file_size(dir.File("device_2.wal")), 0u);
    EXPECT_EQ(fs::file_size(dir.File("cycles.wal")), 0u);
}

TEST(TsdbStoreCycle, RowsAcknowledgedByFlushAllSurviveKillsAtAnyPoint)
{
    TsdbTestFolder dir;
    constexpr uint32_t kDevices = 4;
    constexpr int64_t kStep = 600;  // six cycles an hour: a cut every sixth cycle
    constexpr int64_t kLastCycle = 2500;
    constexpr int kKills = 30;
    std::mt19937 random(20261216);
    int64_t acked = -1;
    for (int round = 0; round < kKills && acked < kLastCycle; ++round) {
        int ack[2];
        ASSERT_EQ(pipe(ack), 0);
        const int64_t start = acked + 1;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ack[0]);
            CTsdbStoreSet set(dir.Path());
            for (int64_t i = start; i <= kLastCycle; ++i) {
                for (uint32_t d = 1; d <= kDevices; ++d)
                    set.GetOrOpen(d)->Write(kT0 + i * kStep, {{"a", ValueA(i, d)}, {"b", ValueB(i, d)}});
                if (LateRow(i))
                    set.GetOrOpen(kDevices)->Write(LateTime(i), {{"a", LateA(i)}});
                set.FlushAll();
                if (write(ack[1], &i, sizeof i) != sizeof i)
                    _exit(1);
            }
            pause();
            _exit(0);
        }
        close(ack[1]);
        // Each writer acknowledges a cycle of its own before its random kill,
        // however slowly a busy machine lets it start (outer limit 120 s).
        pollfd first{ack[0], POLLIN, 0};
        const bool started = poll(&first, 1, 120000) == 1;
        int64_t got = 0;
        const bool acknowledged = started && read(ack[0], &got, sizeof got) == sizeof got;
        if (acknowledged)
            acked = got;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 25000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        while (read(ack[0], &got, sizeof got) == sizeof got)
            acked = got;
        close(ack[0]);
        ASSERT_TRUE(acknowledged) << "round " << round << ": the writer acknowledged no cycle";
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    ASSERT_GT(acked, 0);
    RecordProperty("acknowledged_cycles", int(acked));

    CTsdbStoreSet set(dir.Path());
    for (uint32_t d = 1; d <= kDevices; ++d) {
        std::map<int64_t, std::pair<double, double>> want;
        for (int64_t i = 0; i <= acked; ++i) {
            want[kT0 + i * kStep] = {ValueA(i, d), ValueB(i, d)};
            if (d == kDevices && LateRow(i))
                want[LateTime(i)] = {LateA(i), NAN};
        }
        TsdbQueryResult r;
        set.GetOrOpen(d)->Query(&r, 0, INT64_MAX, {"a", "b"});
        // The cycle after the last acknowledged one may be there in part.
        ASSERT_GE(r.timestamps.size(), want.size()) << d;
        ASSERT_LE(r.timestamps.size(), want.size() + 2) << d;
        size_t row = 0;
        for (const auto& [time, values] : want) {
            while (row < r.timestamps.size() && r.timestamps[row] < time)
                ++row;
            ASSERT_LT(row, r.timestamps.size()) << d << " " << time;
            ASSERT_EQ(r.timestamps[row], time) << d;
            ASSERT_EQ(r.values[0][row], values.first) << d << " " << time;
            if (std::isnan(values.second))
                ASSERT_TRUE(std::isnan(r.values[1][row])) << d << " " << time;
            else
                ASSERT_EQ(r.values[1][row], values.second) << d << " " << time;
        }
    }
    // Finished days the killed writers did not rewrite as one block are
    // rewritten now; no copy of a rewrite is left and every row reads the same.
    std::vector<TsdbQueryResult> before(kDevices);
    for (uint32_t d = 1; d <= kDevices; ++d)
        set.GetOrOpen(d)->Query(&before[d - 1], 0, INT64_MAX, {"a", "b"});
    set.CompactFinishedDays();
    const int64_t lastDay = (kT0 + acked * kStep) / kDay;
    for (const auto& item : fs::directory_iterator(dir.Path())) {
        EXPECT_NE(item.path().extension(), ".compact") << item.path();
        const std::string name = item.path().filename().string();
        const bool open = name.find("_seg_" + std::to_string(lastDay)) != std::string::npos
                          || name.find("_seg_" + std::to_string(lastDay + 1)) != std::string::npos;
        if (item.path().extension() == ".idx" && !open) {
            EXPECT_EQ(IndexEntries(item.path().string()).size(), 1u) << name;
        }
    }
    for (uint32_t d = 1; d <= kDevices; ++d) {
        TsdbQueryResult r;
        set.GetOrOpen(d)->Query(&r, 0, INT64_MAX, {"a", "b"});
        EXPECT_EQ(r.timestamps, before[d - 1].timestamps) << d;
        EXPECT_EQ(Bits(r.values), Bits(before[d - 1].values)) << d;
    }
}

TEST(TsdbStoreCycle, TheCycleLogRestoresRowsThatTheDeviceLogsLostInAPowerCut)
{
    TsdbTestFolder dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CTsdbStoreSet set(dir.Path());
        for (int64_t i = 0; i < 5; ++i) {
            for (uint32_t d = 1; d <= 2; ++d)
                set.GetOrOpen(d)->Write(kT0 + i * 30, {{"a", ValueA(i, d)}, {"b", ValueB(i, d)}});
            set.FlushAll();
        }
        _exit(0);  // no flush at close: as if the power went
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The device logs never reached the disk: one is gone, one is torn.
    fs::resize_file(dir.File("device_1.wal"), 0);
    fs::resize_file(dir.File("device_2.wal"), 30);
    EXPECT_GT(fs::file_size(dir.File("cycles.wal")), 0u);

    CTsdbStoreSet set(dir.Path());
    EXPECT_EQ(fs::file_size(dir.File("cycles.wal")), 0u);
    for (uint32_t d = 1; d <= 2; ++d) {
        TsdbQueryResult r;
        set.GetOrOpen(d)->Query(&r, 0, INT64_MAX, {"a", "b"});
        ASSERT_EQ(r.timestamps.size(), 5u) << d;
        for (int64_t i = 0; i < 5; ++i) {
            EXPECT_EQ(r.timestamps[size_t(i)], kT0 + i * 30);
            EXPECT_EQ(r.values[0][size_t(i)], ValueA(i, d));
            EXPECT_EQ(r.values[1][size_t(i)], ValueB(i, d));
        }
    }
}

TEST(TsdbStoreCycle, ACycleLogCutShortKeepsItsWholeChunks)
{
    TsdbTestFolder dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CTsdbStoreSet set(dir.Path());
        for (int64_t i = 0; i < 3; ++i) {
            set.GetOrOpen(4)->Write(kT0 + i * 30, {{"a", double(i)}});
            set.FlushAll();
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    fs::resize_file(dir.File("device_4.wal"), 0);
    // The last chunk (8 bytes of head, one 20-byte record) loses its end.
    fs::resize_file(dir.File("cycles.wal"), fs::file_size(dir.File("cycles.wal")) - 5);

    CTsdbStoreSet set(dir.Path());
    std::vector<TsdbRow> rows;
    set.GetOrOpen(4)->ReadRows(&rows, 0, INT64_MAX, {0});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].values[0], 1);
}
