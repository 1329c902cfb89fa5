// CDBU::SelectPrepared on every dialect: on SQLite the rows of Select, on a
// real MariaDB server the two-phase rows (lengths and NULL flags first, the
// values copied into the storage the callback names), on MS SQL a plain
// batch against a scripted TDS peer whose transcript is golden text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_prepared_row.h"
#include "tests/storage/db_test_peer.h"
#include "tests/storage/dialects/tds_fake_server.h"
#include "tests/service/source_tree.h"

namespace {

TEST(SelectPrepared, SqliteDeliversTheRowsOfSelect) {
  dbtest::SqliteDb db("selprep");
  ASSERT_EQ(0, db->Update("CREATE TABLE t (id INTEGER, name TEXT)", -1));
  ASSERT_EQ(3, db->Insert("INSERT INTO t VALUES (1, 'alpha'), (2, NULL), (3, 'gamma')", -1, nullptr));
  const char* sql = "SELECT id, name FROM t ORDER BY id";
  std::vector<std::string> rows;
  EXPECT_EQ(3, db->SelectPrepared(sql, -1, dbtest::CollectTexts, &rows)) << db->LastErrorText();
  EXPECT_EQ((std::vector<std::string>{"1|alpha", "2|NULL", "3|gamma"}), rows);
  EXPECT_EQ(dbtest::Rows(db.get(), sql), rows);
  rows.clear();
  EXPECT_EQ(0, db->SelectPrepared("SELECT id FROM t WHERE id > 9", -1, dbtest::CollectTexts, &rows));
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(-1, db->SelectPrepared("SELECT nope FROM t", -1, dbtest::CollectTexts, &rows));
}

// A two-phase callback as the account list writes it: an integer and a
// text column, each given storage unless NULL.
struct TwoPhaseRows {
  std::vector<std::string> lines;
  std::vector<int64_t> ids;
  std::vector<std::string> texts;  // sized during the first phase
};

int CollectTwoPhase(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* out = static_cast<TwoPhaseRows*>(user);
  EXPECT_EQ(nullptr, lengths);
  EXPECT_EQ(2, columns);
  out->ids.push_back(0);
  out->texts.emplace_back();
  std::string line = std::to_string(PreparedRowLength(row, 1)) + ":";
  if (!PreparedRowIsNull(row, 0)) PreparedRowInt64(row, 0, &out->ids.back());
  if (PreparedRowIsNull(row, 1)) {
    line += "NULL";
  } else {
    out->texts.back().assign(PreparedRowLength(row, 1), '\0');
    PreparedRowText(row, 1, out->texts.back().data(), static_cast<unsigned long>(out->texts.back().size()));
  }
  out->lines.push_back(line);
  return 0;
}

TEST(SelectPrepared, MariadbFillsTheStorageTheCallbackNamesAfterItReturns) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "selprep");
  std::unique_ptr<CDBU> db = server.Connect();
  ASSERT_TRUE(db);
  ASSERT_EQ(0, db->Update("CREATE TABLE acct (id BIGINT, name TEXT)", -1));
  const std::string longName(5000, 'n');  // far past any first guess of a buffer
  const std::string insert = "INSERT INTO acct VALUES (7, 'admin'), (-3, NULL), (1099511627776, '" + longName +
                             "'), (NULL, 'caf\xC3\xA9')";
  ASSERT_EQ(4, db->Insert(insert.c_str(), -1, nullptr)) << db->LastErrorText();
  TwoPhaseRows rows;
  EXPECT_EQ(4, db->SelectPrepared("SELECT id, name FROM acct ORDER BY id IS NULL, id", -1, CollectTwoPhase, &rows))
      << db->LastErrorText();
  EXPECT_EQ((std::vector<std::string>{"0:NULL", "5:", "5000:", "5:"}), rows.lines);
  EXPECT_EQ((std::vector<int64_t>{-3, 7, 1099511627776, 0}), rows.ids);
  EXPECT_EQ((std::vector<std::string>{"", "admin", longName, "caf\xC3\xA9"}), rows.texts);

  // No rows, a statement without a result, and a refused statement.
  TwoPhaseRows none;
  EXPECT_EQ(0, db->SelectPrepared("SELECT id, name FROM acct WHERE id = 99", -1, CollectTwoPhase, &none));
  EXPECT_TRUE(none.lines.empty());
  EXPECT_EQ(0, db->SelectPrepared("DO 1", -1, CollectTwoPhase, &none));
  EXPECT_EQ(-1, db->SelectPrepared("SELECT nope FROM acct", -1, CollectTwoPhase, &none));
  EXPECT_NE(nullptr, strstr(db->LastErrorText(), "nope")) << db->LastErrorText();
  EXPECT_TRUE(none.lines.empty());
  // The connection is in step for the next statement.
  EXPECT_EQ((std::vector<std::string>{"4"}), dbtest::Rows(db.get(), "SELECT COUNT(*) FROM acct"));
}

bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

tdsfake::Reply Answer(const tdsfake::Request& r) {
  tdsfake::Reply reply;
  if (Has(r.text, "midway")) {
    reply.tokens = tdsfake::Int64Columns({"a"}) + tdsfake::Int64Row({tdsfake::Cell{false, 1}}) +
                   tdsfake::Error(8134, 16, "Divide by zero error encountered.") +
                   tdsfake::Done(tdsfake::kError | tdsfake::kCount, 1);
  } else if (Has(r.text, "mixed")) {
    reply.tokens = tdsfake::MixedColumns() + tdsfake::MixedRow(2.5, u"caf\u00e9 \u20ac", 1) +
                   tdsfake::MixedRow(-0.25, nullptr, 2) + tdsfake::Done(tdsfake::kCount, 2);
  } else {
    reply.tokens = tdsfake::Done(tdsfake::kCount, 0);
  }
  return reply;
}

TEST(SelectPrepared, MssqlSendsAPlainBatchAndDeliversRowsAsGoldenText) {
  tdsfake::CServer server(Answer);
  ASSERT_GT(server.Port(), 0);
  CDBU db(CDBU::kMssql);
  db.SetPort(server.Port());
  db.SetCredentials("monitor", "secret");
  db.SetDatabaseName("nvdb");
  db.SetLoginTimeout(20);
  db.SetUtf8Mode(1);
  ASSERT_EQ(0, db.ConnectToDBServer("127.0.0.1")) << db.LastErrorText();
  const size_t before = server.Requests().size();

  std::string transcript;
  for (const char* sql : {"SELECT f, t, i FROM mixed WHERE t <> 'caf\xC3\xA9'", "SELECT a FROM t -- midway"}) {
    std::vector<std::string> rows;
    const int rc = db.SelectPrepared(sql, -1, dbtest::CollectTexts, &rows);
    for (const std::string& row : rows) transcript += "row: " + row + "\n";
    transcript += "result: " + std::to_string(rc) + (rc < 0 ? std::string(" ") + db.LastErrorText() : "") + "\n";
  }
  const std::vector<tdsfake::Request> seen = server.Requests();
  std::string sent;
  for (size_t i = before; i < seen.size(); ++i)
    sent += (seen[i].kind == 1 ? "batch: " + seen[i].text : "rpc: " + seen[i].rpcName + " " + seen[i].stmt) + "\n";

  std::ifstream in(nvtest::SourceFile("tests/storage/golden/mssql_select_prepared.txt"));
  ASSERT_TRUE(in.good());
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(golden.str(), sent + transcript);
}

}  // namespace
