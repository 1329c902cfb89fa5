// The start's schema pass with its one retry: a database that refuses both
// runs leaves the twice notice with the error of the second run, a retry
// that works leaves the once notice, a pass that works leaves none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "norvand/stages/schema_pass.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/service/test_dirs.h"

namespace {

nv_schema_pass_texts_t Texts(bool quote) {
  nv_schema_pass_texts_t t;
  t.failLine = "pass reported %d\n";
  t.againNotice = "again";
  t.twiceNotice = "twice: ";
  t.twiceQuotesError = quote;
  return t;
}

class SchemaPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = nvtest::TempDir("schemapass");
    ASSERT_EQ(0, db_.ConnectToDBServer((dir_ / "product.db").c_str())) << db_.LastErrorText();
  }
  void TearDown() override {
    db_.DisconnectFromDBServer();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  CDBU db_{CDBU::kSqlite};
};

TEST_F(SchemaPassTest, ADatabaseRefusingBothTableLaddersIsQuotedInTheTwiceNotice) {
  // Writes are refused on this connection; reads (the ping) still work.
  ASSERT_EQ(0, db_.Update("PRAGMA query_only = 1", -1));
  db_.SetLastError(-1, "an older failure that is not this pass's");
  std::vector<std::string> notices;
  EXPECT_NE(0, RunSchemaPass(&db_, CreateAllTablesIfNeeded, Texts(true), &notices));
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ("twice: attempt to write a readonly database", notices[0]);
}

int g_runs = 0;
// Fails with a text naming its run until run succeedAt (0: never).
int g_succeedAt = 0;
int CountedPass(CDBU* db) {
  ++g_runs;
  if (g_runs == g_succeedAt) return 0;
  db->SetLastError(-1, (g_runs == 1 ? "first refusal" : "second refusal"));
  return 1;
}

TEST_F(SchemaPassTest, NoticeFollowsTheOutcomeOfTheTwoRuns) {
  struct Case {
    const char* name;
    int succeedAt;
    bool quote;
    std::vector<std::string> notices;
    int runs;
  } cases[] = {
      {"works at once", 1, true, {}, 1},
      {"works on the retry", 2, true, {"again"}, 2},
      {"refused twice, quoting the second error", 0, true, {"twice: second refusal"}, 2},
      {"refused twice, without the error", 0, false, {"twice: "}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_runs = 0;
    g_succeedAt = c.succeedAt;
    std::vector<std::string> notices;
    EXPECT_EQ(c.succeedAt ? 0 : 1, RunSchemaPass(&db_, CountedPass, Texts(c.quote), &notices));
    EXPECT_EQ(c.notices, notices);
    EXPECT_EQ(c.runs, g_runs);
  }
}

}  // namespace
