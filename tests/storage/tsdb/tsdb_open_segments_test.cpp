// The bound on open segment files: the least recently used is let go, a use
// makes a file the newest, and a file let go stays usable by its holder.
#include "platform/files/mapped_file.h"
#include "storage/tsdb/files/tsdb_open_segments.h"
#include "tests/storage/tsdb/tsdb_test_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
std::shared_ptr<CMappedFile> OpenFile(const TsdbTestFolder& dir, int n)
{
    auto file = std::make_shared<CMappedFile>();
    EXPECT_EQ(file->Open(dir.File("f" + std::to_string(n)), nullptr), 0);
    return file;
}
}  // namespace

TEST(TsdbOpenSegments, LeastRecentlyUsedIsLetGoAndItsHolderKeepsIt)
{
    TsdbTestFolder dir;
    CTsdbOpenSegments open(3);
    int owners[5];
    std::vector<std::weak_ptr<CMappedFile>> files;
    for (int i = 0; i < 3; ++i) {
        auto file = OpenFile(dir, i);
        files.push_back(file);
        open.Hold(&owners[i], file);
    }
    EXPECT_EQ(open.Held(), 3u);
    // A use makes 0 the newest: 1 is let go when 3 comes.
    ASSERT_NE(open.Find(&owners[0]), nullptr);
    const std::shared_ptr<CMappedFile> held = open.Find(&owners[1]);
    open.Find(&owners[0]);
    open.Find(&owners[2]);
    open.Hold(&owners[3], OpenFile(dir, 3));
    EXPECT_EQ(open.Held(), 3u);
    EXPECT_EQ(open.Find(&owners[1]), nullptr);
    EXPECT_FALSE(files[1].expired());  // still held by its reader
    char byte = 0;
    EXPECT_EQ(held->ReadAt(0, &byte, 1, nullptr), -1);  // empty file: a short read fails, the descriptor is open
    EXPECT_GE(held->FileSize(nullptr), 0);

    // Holding again replaces an owner's file; Forget lets it go at once.
    open.Hold(&owners[0], OpenFile(dir, 4));
    EXPECT_TRUE(files[0].expired());
    EXPECT_EQ(open.Held(), 3u);
    open.Forget(&owners[2]);
    EXPECT_TRUE(files[2].expired());
    EXPECT_EQ(open.Held(), 2u);
    open.Forget(&owners[4]);  // never held
    EXPECT_EQ(open.Held(), 2u);
}

TEST(TsdbOpenSegments, DefaultLimitLeavesMostDescriptorsToTheRest)
{
    const size_t limit = CTsdbOpenSegments::DefaultLimit();
    EXPECT_GE(limit, 16u);
    EXPECT_LE(limit, CTsdbOpenSegments::kDefaultLimit);
    const uint64_t descriptors = OpenFileLimit();
    if (descriptors > 0) {
        EXPECT_LE(limit, std::max<uint64_t>(16, descriptors / 4));
    }
    EXPECT_EQ(CTsdbOpenSegments(0).Limit(), limit);
    EXPECT_EQ(CTsdbOpenSegments(7).Limit(), 7u);
}
