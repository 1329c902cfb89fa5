// The WAL checkpoint thread of the event store's file, on a plain SQLite
// file with a small threshold: the WAL starts over instead of growing and
// the rows reach the database file while its writer still holds it open,
// with the thread and after it has stopped.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "telemetry/wal_checkpointer.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

using teltest::Sqlite3;
using teltest::TempFolder;

TEST(WalCheckpointer, TheWalStartsOverAndTheRowsReachTheFileWithTheThreadAndWithout) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "thread");
    TempFolder dir("wal");
    const std::string file = dir.File("t.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                                          "CREATE TABLE t (x BLOB);",
                                      nullptr, nullptr, nullptr));
    CWalCheckpointer checkpointer;
    checkpointer.Start(db, file.c_str(), 64, 60000);
    if (stopped) checkpointer.Stop();
    constexpr int kGroups = 400, kRows = 10, kBytes = 1000;
    for (int g = 0; g < kGroups; ++g) {
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr));
      for (int r = 0; r < kRows; ++r)
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "INSERT INTO t VALUES (randomblob(1000));", nullptr, nullptr, nullptr));
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr));
    }
    const int64_t data = static_cast<int64_t>(kGroups) * kRows * kBytes;
    // The writer is still open: what the file holds came by checkpoints.
    EXPECT_GT(static_cast<int64_t>(std::filesystem::file_size(file)), data / 2);
    EXPECT_LT(static_cast<int64_t>(std::filesystem::file_size(file + "-wal")), data / 4)
        << "the WAL started over rather than growing";
    checkpointer.Stop();
    sqlite3_close(db);
    EXPECT_EQ(std::to_string(kGroups * kRows), Sqlite3(file, "SELECT COUNT(*) FROM t;"));
  }
}

}  // namespace
