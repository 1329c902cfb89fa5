// SQLite files of the product are private to the service account: a fresh
// database and its -wal and -shm are 0600 under umask 022, an older run's
// readable files are tightened with one note, and a link is never changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "storage/dbu/dbu.h"
#include "storage/dialects/sqlite_private_file.h"
#include "tests/storage/db_test_peer.h"

namespace {

uint32_t ModeOf(const std::filesystem::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// Sets the umask for the life of the object.
class CUmask {
 public:
  explicit CUmask(mode_t mask) : old_(umask(mask)) {}
  ~CUmask() { umask(old_); }

 private:
  mode_t old_;
};

class SqlitePrivateFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = dbtest::TempDir("sqlpriv"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SqlitePrivateFile, FreshDatabaseAndItsJournalFilesAre0600UnderUmask022) {
  CUmask mask(022);
  const std::filesystem::path path = dir_ / "product.db";
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(path.c_str())) << db.LastErrorText();
  ASSERT_EQ(0, db.Update("CREATE TABLE t (v INTEGER)", -1)) << db.LastErrorText();
  ASSERT_EQ(1, db.Insert("INSERT INTO t VALUES (1)", -1, nullptr));
  // While the connection is open in WAL mode all three files are there.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(0600u, ModeOf(path.string() + suffix));
  }
  std::string note;
  EXPECT_EQ(0, SqliteFilePrivate(path.c_str(), &note));
  EXPECT_TRUE(note.empty()) << note;
}

TEST_F(SqlitePrivateFile, ReadableFilesOfAnOlderRunAreTightenedAndSaidOnce) {
  const std::filesystem::path path = dir_ / "product.db";
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(path.c_str()));
    ASSERT_EQ(0, db.Update("CREATE TABLE t (v INTEGER)", -1));
  }
  std::ofstream(path.string() + "-wal").put('x');
  chmod(path.c_str(), 0644);
  chmod((path.string() + "-wal").c_str(), 0664);
  std::string note;
  EXPECT_EQ(1, SqliteFilePrivate(path.c_str(), &note));
  EXPECT_EQ("[data] the database files " + path.string() + " (mode 0644), " + path.string() +
                "-wal (mode 0664) were readable by other accounts: only the service account can read them now",
            note);
  EXPECT_EQ(0600u, ModeOf(path));
  EXPECT_EQ(0600u, ModeOf(path.string() + "-wal"));
  note.clear();
  EXPECT_EQ(0, SqliteFilePrivate(path.c_str(), &note));
  EXPECT_TRUE(note.empty()) << note;
}

TEST_F(SqlitePrivateFile, LinksAndNonFileNamesAreLeftAlone) {
  const std::filesystem::path target = dir_ / "elsewhere.db";
  std::ofstream(target).put('x');
  chmod(target.c_str(), 0644);
  const std::filesystem::path link = dir_ / "product.db";
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(0, SqliteFilePrivate(link.c_str(), nullptr));
  EXPECT_EQ(0644u, ModeOf(target));
  for (const char* name : {"", ":memory:", "file:x.db?mode=memory"}) EXPECT_EQ(0, SqliteFilePrivate(name, nullptr));
  EXPECT_FALSE(std::filesystem::exists("file:x.db?mode=memory"));
}

}  // namespace
