// Small writes of logs and index entries: writing at an offset through a
// kept-open file, cutting what lies beyond, and the folder and volume syncs.
#include "platform/files/durable_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {
struct DurableFileTest : ::testing::Test
{
    std::string dir;
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "nv_durable_XXXXXX").string();
        dir = mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};
}  // namespace

TEST_F(DurableFileTest, KeptOpenFileWritesAtOffsetsAndCutsWhatLiesBeyond)
{
    const std::string path = dir + "/log";
    {
        std::ofstream(path) << "stale bytes from before";
    }
    CWriteFile f;
    std::string reason;
    ASSERT_EQ(f.Open(path, &reason), 0) << reason;
    ASSERT_EQ(f.WriteAt(0, "abc", 3, &reason), 0) << reason;
    EXPECT_EQ(Read(path), "abc");  // the stale tail is gone
    ASSERT_EQ(f.WriteAt(3, "def", 3, &reason), 0);
    ASSERT_EQ(f.WriteAt(1, "X", 1, &reason), 0);
    EXPECT_EQ(Read(path), "aX");
    EXPECT_EQ(f.Sync(&reason), 0) << reason;
    EXPECT_EQ(f.WriteAt(0, nullptr, 0, &reason), 0);
    EXPECT_EQ(fs::file_size(path), 0u);
    f.Close();
    EXPECT_NE(f.WriteAt(0, "a", 1, &reason), 0);
    EXPECT_NE(f.Sync(&reason), 0);
}

TEST_F(DurableFileTest, OpenRefusesALinkAndAFolder)
{
    fs::create_directory(dir + "/sub");
    fs::create_symlink(dir + "/target", dir + "/link");
    CWriteFile f;
    std::string reason;
    EXPECT_EQ(f.Open(dir + "/sub", &reason), -1);
    EXPECT_EQ(reason.rfind("open: ", 0), 0u) << reason;
    EXPECT_EQ(f.Open(dir + "/link", &reason), -1);
    EXPECT_FALSE(fs::exists(dir + "/target"));
}

TEST_F(DurableFileTest, UnforcedWriteAtKeepsTheBytesAndCreatesPrivateFiles)
{
    const std::string path = dir + "/idx";
    std::string reason;
    ASSERT_EQ(WriteAt(path, 0, "0123456789", 10, &reason), 0) << reason;
    ASSERT_EQ(WriteAt(path, 4, "ab", 2, &reason), 0);
    EXPECT_EQ(Read(path), "0123ab");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DurableFileTest, FolderAndVolumeSyncsReportAMissingPath)
{
    std::string reason;
    EXPECT_EQ(SyncFolder(dir, &reason), 0) << reason;
    EXPECT_EQ(SyncFileSystem(dir, &reason), 0) << reason;
    EXPECT_EQ(SyncFolder(dir + "/missing", &reason), -1);
    EXPECT_EQ(reason.rfind("open: ", 0), 0u) << reason;
    EXPECT_EQ(SyncFileSystem(dir + "/missing", &reason), -1);
}
