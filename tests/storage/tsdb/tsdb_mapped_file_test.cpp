// Segment files: header, growth, index loading and range look-ups.
#include "storage/tsdb/files/tsdb_mapped_file.h"
#include "tests/storage/tsdb/tsdb_test_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace {
constexpr uint64_t MiB = 1048576;

struct Segment
{
    TsdbTestFolder dir;
    std::string dat = dir.File("device_1_seg_5.dat");
    std::string idx = dir.File("device_1_seg_5.idx");
    std::unique_ptr<CTsdbMappedFile> Open()
    {
        auto s = std::make_unique<CTsdbMappedFile>(0, 5, dat, idx);
        s->Open();
        return s;
    }
};

TsdbIndexEntry Times(uint64_t first, uint64_t last)
{
    TsdbIndexEntry e;
    e.firstTime = first;
    e.lastTime = last;
    return e;
}

// The error of the open, marked "refused: " when the segment was refused
// (the store sets it aside and writes on).
std::string OpenError(Segment& seg)
{
    try {
        seg.Open();
    } catch (const TsdbSegmentRefused& e) {
        return std::string("refused: ") + e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(TsdbMappedFile, NewSegmentHasHeaderAndNoIndexFile)
{
    Segment seg;
    auto s = seg.Open();
    EXPECT_EQ(std::filesystem::file_size(seg.dat), MiB);
    auto bytes = TsdbTestFolder::Read(seg.dat);
    const std::vector<uint8_t> head = {0x54, 0x42, 0x44, 0x54, 0x08, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16), head);
    EXPECT_EQ(s->WriteOffset(), 4096u);
    EXPECT_FALSE(std::filesystem::exists(seg.idx));
    EXPECT_EQ(s->EarliestFirstTime(), ~uint64_t{0});
    EXPECT_EQ(s->LatestLastTime(), 0u);
}

TEST(TsdbMappedFile, ReopenGivesTheSameOffsetsEntriesAndTimes)
{
    Segment seg;
    const uint8_t block[] = {1, 2, 3, 4, 5};
    {
        auto s = seg.Open();
        for (uint64_t t : {50u, 10u}) {
            TsdbIndexEntry e = Times(t, t + 5);
            e.blockSequence = t;
            s->AppendBlock(block, sizeof block, &e);
            s->AppendIndexEntry(e);
        }
    }
    auto s = seg.Open();
    EXPECT_EQ(s->WriteOffset(), 4096u + 10);
    ASSERT_EQ(s->Entries().size(), 2u);
    EXPECT_EQ(s->Entries()[1].blockOffset, 4101u);
    EXPECT_EQ(s->Entries()[1].blockLength, 5u);
    EXPECT_EQ(s->Entries()[1].blockSequence, 10u);
    EXPECT_EQ(s->EarliestFirstTime(), 10u);
    EXPECT_EQ(s->LatestLastTime(), 55u);
    // Read from the file: a reopened segment maps it only for an append.
    std::vector<uint8_t> bytes;
    s->ReadBytes(4101, 5, &bytes);
    EXPECT_EQ(bytes, std::vector<uint8_t>(block, block + 5));
}

TEST(TsdbMappedFile, ForeignHeadersAreRefused)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> header;
        size_t size;
        std::string error;
    } cases[] = {
        {"other magic", {0x55, 0x42, 0x44, 0x54, 6}, 8192, "refused: Invalid magic number in "},
        {"version 5", {0x54, 0x42, 0x44, 0x54, 5}, 8192,
         "refused: Incompatible TSDB format version (file v5, expected v6 to v8) in "},
        {"version 9", {0x54, 0x42, 0x44, 0x54, 9}, 8192,
         "refused: Incompatible TSDB format version (file v9, expected v6 to v8) in "},
        {"version 4294967295", {0x54, 0x42, 0x44, 0x54, 0xff, 0xff, 0xff, 0xff}, 8192, "(file v4294967295, "},
        {"offset below header", {0x54, 0x42, 0x44, 0x54, 6, 0, 0, 0, 0x10}, 8192, "refused: Segment header write offset 16"},
        {"offset beyond file", {0x54, 0x42, 0x44, 0x54, 6, 0, 0, 0, 0, 0x30}, 8192,
         "refused: Segment header write offset 12288"},
        {"shorter than header", {0x54, 0x42, 0x44, 0x54, 6}, 100, "refused: Segment data file is shorter than its header"},
    };
    for (auto& c : cases) {
        Segment seg;
        auto bytes = c.header;
        bytes.resize(c.size);
        TsdbTestFolder::Write(seg.dat, bytes);
        EXPECT_NE(OpenError(seg).find(c.error), std::string::npos) << c.name << ": " << OpenError(seg);
    }
}

TEST(TsdbMappedFile, PartialIndexRecordIsIgnoredAndOverwritten)
{
    Segment seg;
    const uint8_t block[] = {9};
    {
        auto s = seg.Open();
        TsdbIndexEntry e = Times(1, 2);
        s->AppendBlock(block, 1, &e);
        s->AppendIndexEntry(e);
    }
    auto idx = TsdbTestFolder::Read(seg.idx);
    idx.resize(100);  // one whole entry and 44 bytes of a torn one
    TsdbTestFolder::Write(seg.idx, idx);
    {
        auto s = seg.Open();
        EXPECT_EQ(s->Entries().size(), 1u);
        TsdbIndexEntry e = Times(3, 4);
        s->AppendBlock(block, 1, &e);
        s->AppendIndexEntry(e);
    }
    EXPECT_EQ(std::filesystem::file_size(seg.idx), 112u);
    auto s = seg.Open();
    ASSERT_EQ(s->Entries().size(), 2u);
    EXPECT_EQ(s->Entries()[1].firstTime, 3u);
}

TEST(TsdbMappedFile, EntriesOutsideTheWrittenDataAreSkipped)
{
    Segment seg;
    const uint8_t block[] = {1, 2, 3, 4};
    {
        auto s = seg.Open();
        TsdbIndexEntry e = Times(1, 2);
        s->AppendBlock(block, 4, &e);
        s->AppendIndexEntry(e);
        TsdbIndexEntry beyond = e;
        beyond.blockOffset = 4098;  // ends two bytes past the write offset
        s->AppendIndexEntry(beyond);
        TsdbIndexEntry header = e;
        header.blockOffset = 8;
        s->AppendIndexEntry(header);
        TsdbIndexEntry huge = e;
        huge.blockOffset = ~uint64_t{0} - 1;
        s->AppendIndexEntry(huge);
    }
    auto s = seg.Open();
    EXPECT_EQ(s->Entries().size(), 1u);
    EXPECT_EQ(s->SkippedEntries(), 3u);
}

TEST(TsdbMappedFile, GrowthDoublesUpTo64MiBThenAdds64MiB)
{
    struct Case
    {
        uint64_t mapped, needed, length, want;
    } cases[] = {
        {MiB, 4096 + 3 * MiB, 3 * MiB, 4 * MiB},
        {MiB, MiB + 1, 1, 2 * MiB},
        {32 * MiB, 33 * MiB, 1, 64 * MiB},
        {64 * MiB, 64 * MiB + 1, 1, 128 * MiB},
        {128 * MiB, 200 * MiB, 1, 256 * MiB},
        {0, 10, 10, MiB},
        {0, 3 * MiB, 3 * MiB, 4 * MiB},
        {0, 100 * MiB, 100 * MiB, 100 * MiB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTsdbMappedFile::GrownSize(c.mapped, c.needed, c.length), c.want) << c.mapped << " " << c.needed;

    Segment seg;
    auto s = seg.Open();
    std::vector<uint8_t> big(3 * MiB, 0xAB);
    TsdbIndexEntry e = Times(1, 1);
    EXPECT_EQ(s->AppendBlock(big.data(), static_cast<uint32_t>(big.size()), &e), 4096u);
    EXPECT_EQ(std::filesystem::file_size(seg.dat), 4 * MiB);
    EXPECT_EQ(s->MappedSize(), 4 * MiB);
    EXPECT_EQ(s->View()[4096 + 3 * MiB - 1], 0xAB);
}

TEST(TsdbMappedFile, FindBlocksAnswersOverlappingEntriesInOrder)
{
    Segment seg;
    auto s = seg.Open();
    const uint8_t b[] = {0};
    for (auto [f, l] : {std::pair{10, 20}, {15, 40}, {30, 35}, {15, 16}}) {
        TsdbIndexEntry e = Times(f, l);
        s->AppendBlock(b, 1, &e);
    }
    struct Case
    {
        uint64_t from, to;
        std::vector<size_t> want;
    } cases[] = {
        {21, 29, {1}}, {0, 9, {}}, {35, 35, {1, 2}}, {15, 15, {0, 1, 3}}, {41, 99, {}}, {0, ~0ull, {0, 1, 2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s->FindBlocks(c.from, c.to), c.want) << c.from << ".." << c.to;
}

TEST(TsdbMappedFile, RemoveFilesWithoutIndexDeletesDataFile)
{
    Segment seg;
    auto s = seg.Open();
    s->Close();
    s->RemoveFiles();
    EXPECT_FALSE(std::filesystem::exists(seg.dat));
    EXPECT_FALSE(std::filesystem::exists(seg.idx));
}

TEST(TsdbMappedFile, FailedIndexWriteIsReported)
{
    Segment seg;
    auto s = seg.Open();
    std::filesystem::create_directory(seg.idx);
    TsdbIndexEntry e = Times(1, 1);
    EXPECT_THROW(s->AppendIndexEntry(e), std::runtime_error);
}

TEST(TsdbMappedFile, FailedGrowthLeavesABrokenSegmentThatRecovers)
{
    Segment seg;
    auto s = seg.Open();
    std::vector<uint8_t> big(MiB + MiB / 2, 0x5A);
    TsdbIndexEntry e = Times(1, 1);

    // A file size limit makes the growth to 4 MiB fail.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 2 * MiB - 1;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
        s->AppendBlock(big.data(), static_cast<uint32_t>(big.size()), &e);
    } catch (const std::exception& ex) {
        error = ex.what();
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(error, "Failed to set end of file");
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(s->View(), nullptr);
    EXPECT_EQ(s->MappedSize(), 0u);
    EXPECT_EQ(s->WriteOffset(), 4096u);
    EXPECT_TRUE(s->Entries().empty());
    EXPECT_THROW(s->SyncBlock(4096, 1), std::runtime_error);

    EXPECT_EQ(s->AppendBlock(big.data(), static_cast<uint32_t>(big.size()), &e), 4096u);
    ASSERT_NE(s->View(), nullptr);
    EXPECT_EQ(s->MappedSize(), 2 * MiB);
    EXPECT_EQ(s->View()[4096 + big.size() - 1], 0x5A);
    EXPECT_EQ(s->View()[0], 0x54);
}
