// CDBU on real SQLite files: statement results, row delivery, the error
// record and message list, UTF-8 repair before binding, refused binds and
// busy databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/utf8_repair.h"
#include "tests/storage/db_test_peer.h"

namespace {

using dbtest::Rows;
using dbtest::SqliteDb;

int CountCalls(void* user, void*, const unsigned long*, int) {
  ++*static_cast<int*>(user);
  return 0;
}

TEST(DbuSqlite, InsertReturnsRowsAndNewIdAndLengthMinusOneMatchesExactLength) {
  SqliteDb db("dbu-insert");
  ASSERT_EQ(0, db->Update("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)", -1));
  const std::string sql = "INSERT INTO t (v) VALUES ('a')";
  int64_t id = 0;
  EXPECT_EQ(1, db->Insert(sql.c_str(), static_cast<int32_t>(sql.size()), &id));
  EXPECT_EQ(1, id);
  EXPECT_EQ(1, db->Insert(sql.c_str(), -1, &id));
  EXPECT_EQ(2, id);
  // A length shorter than the text sends only that prefix.
  const std::string two = "INSERT INTO t (v) VALUES ('b'); garbage";
  EXPECT_EQ(1, db->Insert(two.c_str(), 30, &id));
  EXPECT_EQ((std::vector<std::string>{"1|a", "2|a", "3|b"}), Rows(db.get(), "SELECT id, v FROM t ORDER BY id"));
}

TEST(DbuSqlite, SelectWithoutRowsNeverCallsTheCallback) {
  SqliteDb db("dbu-norows");
  ASSERT_EQ(0, db->Update("CREATE TABLE t (v INTEGER)", -1));
  int calls = 0;
  EXPECT_EQ(0, db->Select("SELECT v FROM t", -1, CountCalls, &calls));
  EXPECT_EQ(0, calls);
}

TEST(DbuSqlite, RowsWithoutCallbackAreReportedOncePerRowAndChangeCountReturned) {
  SqliteDb db("dbu-nocb");
  ASSERT_EQ(0, db->Update("CREATE TABLE t (v INTEGER)", -1));
  ASSERT_EQ(1, db->Update("INSERT INTO t VALUES (1)", -1));
  ASSERT_EQ(1, db->Update("INSERT INTO t VALUES (2)", -1));
  CDBU::PrintMessages();  // start from an empty list
  testing::internal::CaptureStdout();
  CDBU::PrintMessages();
  testing::internal::GetCapturedStdout();
  // The change count of the last write is 1, while the SELECT returns 2 rows.
  EXPECT_EQ(1, db->Update("SELECT v FROM t", -1));
  EXPECT_EQ(2, CDBU::MessageCount());
  EXPECT_STREQ("Row data returned from prepared statement but no querypostrowcopyfunc to save it", db->LastErrorText());
}

TEST(DbuSqlite, ColumnReadersFollowSqliteConversions) {
  SqliteDb db("dbu-columns");
  struct Row {
    int64_t i = -1;
    std::string t;
    int null = -1;
  } row;
  auto fn = [](void* user, void* r, const unsigned long* lengths, int) {
    auto* out = static_cast<Row*>(user);
    out->i = CDBU::ColumnInt64(r, 0);
    out->t = CDBU::ColumnText(r, lengths, 1);
    out->null = CDBU::ColumnIsNull(r, 2);
    return 0;
  };
  EXPECT_EQ(1, db->Select("SELECT 9007199254740993, 'a' || char(0) || 'b', NULL", -1, fn, &row));
  EXPECT_EQ(9007199254740993LL, row.i);
  EXPECT_EQ(std::string("a\0b", 3), row.t);
  EXPECT_EQ(1, row.null);
  EXPECT_EQ(1, db->Select("SELECT NULL, NULL, 0", -1, fn, &row));
  EXPECT_EQ(0, row.i);
  EXPECT_EQ("", row.t);
  EXPECT_EQ(0, row.null);
}

TEST(DbuSqlite, PreparedValuesOfEveryKindArriveAsBound) {
  SqliteDb db("dbu-kinds");
  ASSERT_EQ(0, db->Update("CREATE TABLE t (a, b, c, d, e, f, g)", -1));
  CDBUBindList values;
  values.AddText("x'); DROP TABLE t; --");
  values.AddBlob("\x00\x01", 2);
  CDBUBindValue* v = values.AddValue();
  v->kind = CDBUBindValue::kInt32;
  v->value = 0xFFFFFFFFLL;  // low 32 bits as signed: -1
  v = values.AddValue();
  v->kind = CDBUBindValue::kUint32;
  v->value = 0xFFFFFFFFLL;
  values.AddInt64(-5);
  v = values.AddValue();
  v->kind = CDBUBindValue::kUint64;
  v->value = -1;
  values.AddText("");
  EXPECT_EQ(1, db->InsertPrepared("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &values, nullptr));
  EXPECT_EQ((std::vector<std::string>{"x'); DROP TABLE t; --|blob|2|-1|4294967295|-5|-1|text|0"}),
            Rows(db.get(), "SELECT a, typeof(b), length(b), c, d, e, f, typeof(g), g IS NULL FROM t"));
}

TEST(DbuSqlite, RefusedOrMissingValueStopsTheWriteBeforeItRuns) {
  SqliteDb db("dbu-bindfail");
  ASSERT_EQ(0, db->Update("CREATE TABLE t (a, b)", -1));
  const char* sql = "INSERT INTO t VALUES (?, ?)";
  CDBUBindList tooMany;
  tooMany.AddInt64(1);
  tooMany.AddInt64(2);
  tooMany.AddInt64(3);
  EXPECT_EQ(-1, db->InsertPrepared(sql, -1, &tooMany, nullptr));
  EXPECT_EQ(25, db->LastErrorCode());  // SQLITE_RANGE on the third marker
  CDBUBindList tooFew;
  tooFew.AddInt64(1);
  EXPECT_EQ(-1, db->InsertPrepared(sql, -1, &tooFew, nullptr));
  CDBUBindList badKind;
  badKind.AddInt64(1);
  badKind.AddValue();  // kind 0
  EXPECT_EQ(-1, db->InsertPrepared(sql, -1, &badKind, nullptr));
  CDBUBindList none;
  db->SetLastError(0, "");
  EXPECT_EQ(-1, db->InsertPrepared(sql, -1, &none, nullptr));
  EXPECT_EQ(-1, db->InsertPrepared(sql, -1, nullptr, nullptr));
  EXPECT_STREQ("", db->LastErrorText()) << "missing values record no text";
  EXPECT_EQ((std::vector<std::string>{"0"}), Rows(db.get(), "SELECT COUNT(*) FROM t"));
}

TEST(DbuSqlite, Utf8ModeRepairsTextAndValuesWithoutTouchingTheCallersCopies) {
  SqliteDb db("dbu-utf8");
  db->SetUtf8Mode(1);
  ASSERT_EQ(0, db->Update("CREATE TABLE t (a, b, c)", -1));
  std::string sql = "INSERT INTO t VALUES ('caf\xE9', ?, ?)";
  CDBUBindList values;
  values.AddText("bad\xFF");
  values.AddBlob("\xFF", 1);
  EXPECT_EQ(1, db->InsertPrepared(sql.c_str(), static_cast<int32_t>(sql.size()), &values, nullptr));
  EXPECT_EQ((std::vector<std::string>{"caf\xEF\xBF\xBD|bad\xEF\xBF\xBD|FF"}),
            Rows(db.get(), "SELECT a, b, hex(c) FROM t"));
  EXPECT_STREQ("bad\xFF", values.At(0)->bytes.CStr());
  EXPECT_EQ("INSERT INTO t VALUES ('caf\xE9', ?, ?)", sql);
}

TEST(DbuSqlite, FailureMarkersDescribeTheLastCallOnly) {
  SqliteDb db("dbu-markers");
  EXPECT_EQ(-1, db->Update("NOT SQL", -1));
  EXPECT_EQ(1, db->LastErrorCode());
  EXPECT_STREQ("SQL logic error", db->LastErrorText());
  EXPECT_EQ(0, CDBU::LostOnThisThread(db.get()));
  EXPECT_EQ(0, CDBU::RetryKind(db.get()));
  EXPECT_EQ(0, db->Update("CREATE TABLE t (v)", -1));
  EXPECT_EQ(0, CDBU::TransientOnThisThread(db.get()));
}

TEST(DbuSqlite, BusyDatabaseIsTransientAndRetriedOutsideATransaction) {
  SqliteDb holder("dbu-busy");
  ASSERT_EQ(0, holder->Update("CREATE TABLE t (v)", -1));
  CDBU other(CDBU::kSqlite);
  ASSERT_EQ(0, other.ConnectToDBServer(holder.path.c_str()));
  ASSERT_EQ(0, holder->Update("BEGIN IMMEDIATE", -1));
  EXPECT_EQ(-1, other.Update("INSERT INTO t VALUES (1)", -1));  // waits out the busy time-out
  EXPECT_EQ(5, other.LastErrorCode());
  EXPECT_EQ(1, CDBU::TransientOnThisThread(&other));
  EXPECT_EQ(2, CDBU::RetryKind(&other));
  ASSERT_EQ(0, holder->Update("COMMIT", -1));
  // The lock is gone: the retrying form succeeds at once.
  EXPECT_EQ(1, CDBU::UpdateWithRetry(&other, "INSERT INTO t VALUES (2)", -1));
}

TEST(DbuSqlite, BeginOnABusyDatabaseFailsWithTheServerText) {
  SqliteDb holder("dbu-busytx");
  ASSERT_EQ(0, holder->Update("CREATE TABLE t (v)", -1));
  CDBU other(CDBU::kSqlite);
  ASSERT_EQ(0, other.ConnectToDBServer(holder.path.c_str()));
  ASSERT_EQ(0, holder->Update("BEGIN IMMEDIATE", -1));
  CDBUTransaction tx(&other);
  EXPECT_EQ(-1, tx.Begin());
  EXPECT_EQ("BEGIN failed", tx.FailureText());
  EXPECT_EQ("database is locked", tx.ErrorDetail());
  EXPECT_EQ(3, tx.State());
  EXPECT_EQ(0, CDBU::TransactionHeldOnThisThread(&other));
  ASSERT_EQ(0, holder->Update("COMMIT", -1));
}

TEST(DbuObject, SettingsAreBoundedAndUnknownDialectsRefuseEverything) {
  CDBU db(CDBU::kMysql);
  const std::string longPassword(391, 'p');
  EXPECT_EQ(1, db.SetCredentials("alice", longPassword.c_str()));
  EXPECT_EQ(1, db.SetDatabaseName(nullptr));
  EXPECT_EQ(0, db.SetDatabaseName(""));

  CDBU odd(7);
  const int before = CDBU::MessageCount();
  int calls = 0;
  EXPECT_EQ(-1, odd.Update("SELECT 1", -1));
  EXPECT_EQ(-1, odd.Select("SELECT 1", -1, CountCalls, &calls));
  EXPECT_EQ(-1, odd.Insert("SELECT 1", -1, nullptr));
  EXPECT_EQ(-1, odd.ConnectToDBServer("x"));
  EXPECT_EQ(-1, odd.DisconnectFromDBServer());
  EXPECT_EQ(before, CDBU::MessageCount());
  EXPECT_STREQ("", odd.LastErrorText());
}

TEST(DbuObject, DialectClauses) {
  CDBU sqlite(CDBU::kSqlite);
  CDBU mssql(CDBU::kMssql);
  EXPECT_EQ("", CDBU::TopClause(nullptr, 5));
  EXPECT_EQ(" LIMIT 5", CDBU::LimitClause(nullptr, 5));
  EXPECT_EQ(" LIMIT 5", CDBU::LimitClause(&sqlite, 5));
  EXPECT_EQ("TOP 5 ", CDBU::TopClause(&mssql, 5));
  EXPECT_EQ("", CDBU::LimitClause(&mssql, 5));
}

TEST(DbuObject, MessageListKeepsTheNewest256AndPrintsThemOnce) {
  testing::internal::CaptureStdout();
  CDBU::PrintMessages();
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < 257; ++i) CDBU::AddMessage(i == 1 ? 101 : 103, i, ("m" + std::to_string(i)).c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, CDBU::PrintMessages());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(256, std::count(out.begin(), out.end(), '\n'));
  EXPECT_EQ(std::string::npos, out.find("m0 [code: 0]"));
  EXPECT_NE(std::string::npos, out.find("Note:  m1 [code: 1]\n"));
  EXPECT_NE(std::string::npos, out.find("Error: m256 [code: 256]\n"));
  EXPECT_EQ(0, CDBU::MessageCount());
}

TEST(DbuObject, LongErrorTextIsCutAtASequenceBoundary) {
  CDBU db(CDBU::kSqlite);
  std::string text;
  while (text.size() < 2000) text += "\xC3\xA9";
  text = "x" + text;  // the cut at 780 now falls inside a sequence
  db.SetLastError(-1, text.c_str());
  const std::string got = db.LastErrorText();
  EXPECT_EQ(779u, got.size());
  EXPECT_EQ(0, utf8_count_invalid(got.data(), static_cast<int32_t>(got.size()), nullptr));
}

}  // namespace

namespace {

TEST(DbuHolder, OwnsOneUtf8ObjectOfItsDialect) {
  CDBUHolder holder(CDBU::kSqlite);
  ASSERT_NE(nullptr, holder.Get());
  EXPECT_EQ(CDBU::kSqlite, holder.Get()->Dialect());
  const std::filesystem::path dir = dbtest::TempDir("dbu-holder");
  ASSERT_EQ(0, holder.Get()->ConnectToDBServer((dir / "h.db").c_str()));
  EXPECT_EQ((std::vector<std::string>{"x\xEF\xBF\xBD"}), Rows(holder.Get(), "SELECT 'x\xFF'"));
  EXPECT_EQ(0, holder.Get()->DisconnectFromDBServer());
  EXPECT_EQ(-1, holder.Get()->Update("SELECT 1", -1)) << "no statement after disconnect";
  std::filesystem::remove_all(dir);
}

TEST(DbuSqlite, SharedObjectSerialisesStatementsOfManyThreads) {
  SqliteDb db("dbu-threads");
  ASSERT_EQ(0, db->Update("CREATE TABLE t (v INTEGER)", -1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&db, t] {
      for (int i = 0; i < 50; ++i) {
        CDBUBindList values;
        values.AddInt64(t * 100 + i);
        EXPECT_EQ(1, db->InsertPrepared("INSERT INTO t VALUES (?)", -1, &values, nullptr));
        int64_t n = 0;
        EXPECT_EQ(1, CDBU::SelectFirstInt64(db.get(), "SELECT COUNT(*) FROM t", &n));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ((std::vector<std::string>{"400|400"}), Rows(db.get(), "SELECT COUNT(*), COUNT(DISTINCT v) FROM t"));
}

}  // namespace
