// The product schema in the MS SQL Server dialect: every CREATE statement and
// existence query the two passes send, against a golden file checked by hand
// against the type mapping, plus the passes on an object without a server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/service/source_tree.h"

namespace {

std::string RenderedSchema() {
  std::string out;
  std::string create, exists;
  for (int i = 0; i < SchemaTableCount(); ++i) {
    SchemaTableSql(i, CDBU::kMssql, &create, &exists);
    out += create + "\n" + exists + "\n\n";
  }
  for (int i = 0; i < SchemaIndexCount(); ++i) {
    SchemaIndexSql(i, CDBU::kMssql, &create, &exists);
    out += create + "\n" + exists + "\n\n";
  }
  return out;
}

TEST(MssqlSchema, StatementsMatchTheGoldenText) {
  std::ifstream in(nvtest::SourceFile("tests/storage/golden/mssql_schema.sql"));
  ASSERT_TRUE(in.good());
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(golden.str(), RenderedSchema());
}

TEST(MssqlSchema, OutOfRangeEntriesAreRefused) {
  std::string create, exists;
  EXPECT_EQ(-1, SchemaTableSql(SchemaTableCount(), CDBU::kMssql, &create, &exists));
  EXPECT_EQ(-1, SchemaIndexSql(-1, CDBU::kMssql, &create, &exists));
}

TEST(MssqlSchema, PassesWithoutAServerAnswerOneAfterTryingEveryEntry) {
  CDBU db(CDBU::kMssql);
  CDBU::PrintMessages();
  EXPECT_EQ(1, CreateAllTablesIfNeeded(&db));
  EXPECT_EQ(44, CDBU::MessageCount()) << "one refusal per table, none skipped";
  EXPECT_EQ(1, CreateAllIndexesIfNeeded(&db));
  EXPECT_EQ(73, CDBU::MessageCount());
  EXPECT_STREQ("mssql: not connected", db.LastErrorText());
}

}  // namespace
