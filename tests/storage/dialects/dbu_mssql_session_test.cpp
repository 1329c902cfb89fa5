// The MS SQL Server dialect against a scripted TDS peer on loopback: counts
// and new ids read from the results, server errors classified as refused or
// transient, a dropped connection marked lost and reopened by the next
// statement, and bound values sent as a call of sp_executesql. The peer is
// not a database: what it answers is the script's, so these tests prove the
// client side only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dialects/dbu_mssql.h"
#include "storage/dialects/dbu_mssql_capture.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"
#include "tests/storage/dialects/tds_fake_server.h"

namespace {

using tdsfake::Cell;
using tdsfake::Done;
using tdsfake::Reply;
using tdsfake::Request;

bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The answers of a small pretend server.
Reply Answer(const Request& r) {
  Reply reply;
  const std::string& t = r.kind == 3 ? r.stmt : r.text;
  if (Has(t, "DROP")) {
    reply.close = true;
  } else if (Has(t, "INFORMATION_SCHEMA.TABLES") || Has(t, "sys.indexes")) {
    // Only nrvn_s_probe exists already.
    reply.tokens = tdsfake::Int64Columns({"n"});
    if (Has(t, "'nrvn_s_probe'")) reply.tokens += tdsfake::Int64Row({Cell{false, 1}});
    reply.tokens += Done(tdsfake::kCount, Has(t, "'nrvn_s_probe'") ? 1 : 0);
  } else if (Has(t, "CREATE TABLE nrvn_s_probe_addr")) {
    reply.tokens = tdsfake::Error(2714, 16, "There is already an object named 'nrvn_s_probe_addr'.") +
                   Done(tdsfake::kError, 0);
  } else if (Has(t, "CREATE")) {
    reply.tokens = Done(0, 0);
  } else if (Has(t, "rpc stream")) {
    reply.tokens = tdsfake::Error(8009, 16, "The incoming TDS RPC protocol stream is incorrect.") +
                   Done(tdsfake::kError, 0);
  } else if (Has(t, "midway")) {
    reply.tokens = tdsfake::Int64Columns({"a"}) + tdsfake::Int64Row({Cell{false, 1}}) +
                   tdsfake::Error(8134, 16, "Divide by zero error encountered.") +
                   Done(tdsfake::kError | tdsfake::kCount, 1);
  } else if (Has(t, "SCOPE_IDENTITY()") && Has(t, "none")) {
    reply.tokens = Done(tdsfake::kMore | tdsfake::kCount, 0) + Done(tdsfake::kMore | tdsfake::kCount, 0) +
                   tdsfake::Int64Columns({"", ""}) + tdsfake::Int64Row({Cell{true, 0}, Cell{false, 0}}) +
                   Done(tdsfake::kCount, 1);
  } else if (Has(t, "SCOPE_IDENTITY()")) {
    reply.tokens = Done(tdsfake::kMore | tdsfake::kCount, 0) + Done(tdsfake::kMore | tdsfake::kCount, 1) +
                   tdsfake::Int64Columns({"", ""}) + tdsfake::Int64Row({Cell{false, 42}, Cell{false, 1}}) +
                   Done(tdsfake::kCount, 1);
  } else if (Has(t, "deadlock")) {
    reply.tokens = tdsfake::Error(1205, 13, "Transaction (Process ID 52) was deadlocked on lock resources") +
                   Done(tdsfake::kError, 0);
  } else if (Has(t, "syntax")) {
    reply.tokens = tdsfake::Error(102, 15, "Incorrect syntax near 'syntax'.") + Done(tdsfake::kError, 0);
  } else if (Has(t, "mixed")) {
    reply.tokens = tdsfake::MixedColumns() + tdsfake::MixedRow(2.5, u"caf\u00e9 \u20ac", 1) +
                   tdsfake::MixedRow(-0.25, nullptr, 2) + Done(tdsfake::kCount, 2);
  } else if (Has(t, "SELECT")) {
    reply.tokens = tdsfake::Int64Columns({"a", "b"}) + tdsfake::Int64Row({Cell{false, 7}, Cell{true, 0}}) +
                   tdsfake::Int64Row({Cell{false, -3}, Cell{false, 1LL << 40}}) + Done(tdsfake::kCount, 2);
  } else if (r.kind == 3) {
    reply.tokens = Done(tdsfake::kCount, 2, 0xFF) + tdsfake::ReturnStatus(0) + Done(0, 0, 0xFE);
  } else {
    reply.tokens = Done(tdsfake::kCount, 3);
  }
  return reply;
}

class MssqlSession : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(server_.Port(), 0);
    db_.SetPort(server_.Port());
    db_.SetCredentials("monitor", "secret");
    db_.SetDatabaseName("nvdb");
    db_.SetLoginTimeout(20);
    db_.SetUtf8Mode(1);
    ASSERT_EQ(0, db_.ConnectToDBServer("127.0.0.1")) << db_.LastErrorText();
  }
  tdsfake::CServer server_{Answer};
  CDBU db_{CDBU::kMssql};
};

TEST_F(MssqlSession, WritesReturnTheServersRowCount) {
  EXPECT_EQ(3, db_.Update("UPDATE t SET a = 1", -1));
  EXPECT_EQ(3, db_.Delete("DELETE FROM t", -1));
  EXPECT_EQ(0, CDBU::LostOnThisThread(&db_));
}

TEST_F(MssqlSession, InsertWithNewIdSendsTheScopeResetAndReadsIdAndCount) {
  int64_t id = -1;
  EXPECT_EQ(1, db_.Insert("INSERT INTO t (a) VALUES (1)", -1, &id));
  EXPECT_EQ(42, id);
  const std::vector<Request> sent = server_.Requests();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(
      "DECLARE @nv_db_scope_reset TABLE (n INT); INSERT INTO @nv_db_scope_reset (n) SELECT 0 WHERE 1 = 0; "
      "INSERT INTO t (a) VALUES (1)\n;SELECT SCOPE_IDENTITY(), @@ROWCOUNT",
      sent[0].text);
  // Zero rows: the identity reads NULL, so the new id is 0 after an earlier insert.
  EXPECT_EQ(0, db_.Insert("INSERT INTO t (a) SELECT 1 WHERE 'none' = 'x'", -1, &id));
  EXPECT_EQ(0, id);
}

TEST_F(MssqlSession, RowsReachTheCallbackWithIntegersAndNulls) {
  std::vector<std::string> rows;
  EXPECT_EQ(2, db_.Select("SELECT a, b FROM t", -1, dbtest::CollectTexts, &rows));
  EXPECT_EQ((std::vector<std::string>{"7|NULL", "-3|1099511627776"}), rows);
  int64_t first = 0;
  EXPECT_EQ(1, CDBU::SelectFirstInt64(&db_, "SELECT a FROM t", &first));
  EXPECT_EQ(7, first);
}

int CollectMixed(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* out = static_cast<std::vector<std::string>*>(user);
  out->push_back(std::to_string(columns) + "|" + std::to_string(mssql_column_float(row)) + "|" +
                 CDBU::ColumnText(row, lengths, 0) + "|" + CDBU::ColumnText(row, lengths, 1) + "|" +
                 std::to_string(CDBU::ColumnIsNull(row, 1)) + "|" + std::to_string(CDBU::ColumnInt64(row, 2)));
  return 0;
}

TEST_F(MssqlSession, NationalTextArrivesAsUtf8AndFloatsAreRead) {
  std::vector<std::string> rows;
  EXPECT_EQ(2, db_.Select("SELECT f, t, i FROM mixed", -1, CollectMixed, &rows)) << db_.LastErrorText();
  EXPECT_EQ((std::vector<std::string>{"3|2.500000|2.5|caf\xC3\xA9 \xE2\x82\xAC|0|1", "3|-0.250000|-0.25||1|2"}), rows);
}

TEST_F(MssqlSession, ADeadlockVictimIsTransientAndTheConnectionStays) {
  EXPECT_EQ(-1, db_.Update("UPDATE t SET a = 1 -- deadlock", -1));
  EXPECT_NE(nullptr, strstr(db_.LastErrorText(), "1205 Transaction (Process ID 52) was deadlocked"))
      << db_.LastErrorText();
  EXPECT_EQ(1, CDBU::TransientOnThisThread(&db_));
  EXPECT_EQ(2, CDBU::RetryKind(&db_));
  EXPECT_EQ(0, CDBU::LostOnThisThread(&db_));
  EXPECT_EQ(3, db_.Update("UPDATE t SET a = 2", -1));
  EXPECT_EQ(1, server_.Connections());
}

TEST_F(MssqlSession, ARefusedStatementIsNeitherTransientNorLost) {
  EXPECT_EQ(-1, db_.Update("UPDATE syntax", -1));
  EXPECT_NE(nullptr, strstr(db_.LastErrorText(), "102 Incorrect syntax near 'syntax'.")) << db_.LastErrorText();
  EXPECT_EQ(0, CDBU::RetryKind(&db_));
  EXPECT_EQ(3, db_.Update("UPDATE t SET a = 2", -1));
}

TEST_F(MssqlSession, ADroppedConnectionIsMarkedLostAndReopenedByTheNextStatement) {
  EXPECT_EQ(-1, db_.Update("DROP the connection", -1));
  EXPECT_STREQ("mssql: the connection to the database server was lost; it is reopened before the next statement",
               db_.LastErrorText());
  EXPECT_EQ(1, CDBU::LostOnThisThread(&db_));
  EXPECT_EQ(1, CDBU::RetryKind(&db_));
  EXPECT_EQ(3, db_.Update("UPDATE t SET a = 2", -1)) << db_.LastErrorText();
  EXPECT_EQ(2, server_.Connections());
}

TEST_F(MssqlSession, BoundValuesGoThroughSpExecuteSqlAsNationalText) {
  CDBUBindList values;
  values.AddText("caf\xC3\xA9");
  values.AddText("");
  values.AddInt64(9);
  EXPECT_EQ(2, db_.UpdatePrepared("UPDATE t SET a = ?, b = ? WHERE c = ? AND d = 'x?'", -1, &values))
      << db_.LastErrorText();
  const std::vector<Request> sent = server_.Requests();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(3, sent[0].kind);
  EXPECT_TRUE(sent[0].rpcName == "sp_executesql" || sent[0].rpcName == "#10") << sent[0].rpcName;
  EXPECT_EQ("UPDATE t SET a = @P1, b = ISNULL(@P2,'') WHERE c = @P3 AND d = 'x?'", sent[0].stmt);
  EXPECT_EQ("@P1 NVARCHAR(MAX), @P2 NVARCHAR(MAX), @P3 BIGINT", sent[0].params);
  // sp_executesql takes its statement and parameter list only as national text.
  EXPECT_EQ(0xE7, sent[0].stmtType);
  EXPECT_EQ(0xE7, sent[0].paramsType);
}

TEST_F(MssqlSession, ATextValueAboveFourThousandBytesIsSentAsLongText) {
  CDBUBindList values;
  const std::string text(5000, 'x');
  const std::string blob(9000, '\x01');
  values.AddText(text.c_str());
  values.AddBlob(blob.data(), static_cast<int32_t>(blob.size()));
  EXPECT_EQ(2, db_.UpdatePrepared("UPDATE t SET a = ?, b = ?", -1, &values)) << db_.LastErrorText();
  ASSERT_EQ(1u, server_.Requests().size());
  EXPECT_EQ("@P1 NVARCHAR(MAX), @P2 VARBINARY(MAX)", server_.Requests()[0].params);
}

TEST_F(MssqlSession, AnErrorWhileRowsAreReadFailsTheSelectAfterTheRowsDelivered) {
  std::vector<std::string> rows;
  EXPECT_EQ(-1, db_.Select("SELECT a FROM t -- midway", -1, dbtest::CollectTexts, &rows));
  EXPECT_EQ((std::vector<std::string>{"1"}), rows);
  EXPECT_NE(nullptr, strstr(db_.LastErrorText(), "8134 Divide by zero error encountered.")) << db_.LastErrorText();
  EXPECT_EQ(0, CDBU::RetryKind(&db_));
}

TEST_F(MssqlSession, AnRpcStreamErrorFaultsTheConnectionWhichIsReopenedBeforeTheNextStatement) {
  EXPECT_EQ(-1, db_.Update("UPDATE t SET a = 1 -- rpc stream", -1));
  EXPECT_STREQ(
      "mssql: statement failed on a character-conversion or RPC-stream error (dblib 2402 / server 8009); the "
      "connection is reopened before the next statement; SQL text and values not logged",
      db_.LastErrorText());
  EXPECT_EQ(1, CDBU::LostOnThisThread(&db_));
  EXPECT_EQ(1, server_.Connections());
  EXPECT_EQ(3, db_.Update("UPDATE t SET a = 2", -1)) << db_.LastErrorText();
  EXPECT_EQ(2, server_.Connections());
}

uint64_t g_now = 1000000;
uint64_t FakeNow() { return g_now; }

TEST_F(MssqlSession, AFailedReopenRefusesStatementsForThreeSecondsWithoutContactingTheServer) {
  MssqlSetReopenClockForTest(FakeNow);
  server_.RefuseLogins(true);
  EXPECT_EQ(-1, db_.Update("DROP the connection", -1));
  const char kRefused[] =
      "mssql: reopening the lost connection failed - statement not sent (another attempt follows after 3 s)";
  EXPECT_EQ(-1, db_.Update("UPDATE t SET a = 2", -1));
  EXPECT_STREQ(kRefused, db_.LastErrorText());
  EXPECT_EQ(0, CDBU::RetryKind(&db_)) << "a refused statement is not retried";
  const int attempts = server_.Connections();
  g_now += 1000;
  EXPECT_EQ(-1, db_.Update("UPDATE t SET a = 2", -1));
  EXPECT_STREQ(kRefused, db_.LastErrorText());
  EXPECT_EQ(attempts, server_.Connections()) << "refused inside the window without contacting the server";
  server_.RefuseLogins(false);
  g_now += 2000;
  EXPECT_EQ(3, db_.Update("UPDATE t SET a = 2", -1)) << db_.LastErrorText();
  EXPECT_EQ(attempts + 1, server_.Connections());
  MssqlSetReopenClockForTest(nullptr);
}

TEST_F(MssqlSession, SchemaPassesCreateWhatIsMissingAndGoOnAfterARefusal) {
  EXPECT_EQ(1, CreateAllTablesIfNeeded(&db_));
  EXPECT_EQ(0, CreateAllIndexesIfNeeded(&db_));
  int tables = 0, indexes = 0;
  bool probeCreated = false;
  for (const Request& r : server_.Requests()) {
    tables += Has(r.text, "CREATE TABLE ");
    indexes += Has(r.text, "CREATE INDEX ");
    probeCreated = probeCreated || Has(r.text, "CREATE TABLE nrvn_s_probe (");
  }
  EXPECT_EQ(43, tables) << "every table but the existing one, including those after the refused one";
  EXPECT_EQ(29, indexes);
  EXPECT_FALSE(probeCreated);
}

}  // namespace
