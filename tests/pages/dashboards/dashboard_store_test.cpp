// The dashboard store on real databases: SQLite files and the shared
// MariaDB server (own database per case).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pages/dashboards/dashboard_layout.h"
#include "pages/dashboards/dashboard_store.h"
#include "storage/dbu/dbu.h"
#include "tests/storage/db_test_peer.h"
#include "service/text/hex_text.h"

namespace {

// One store under test: a SQLite file or a MariaDB database.
class DashboardStoreTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    if (GetParam() == CDBU::kSqlite) {
      sqlite_ = std::make_unique<dbtest::SqliteDb>("dash");
      db_ = sqlite_->get();
    } else {
      NV_REQUIRE_MYSQL(env_);
      mysql_ = std::make_unique<dbtest::MysqlDb>(env_, "dash");
      conn_ = mysql_->Connect();
      ASSERT_TRUE(conn_);
      db_ = conn_.get();
    }
    ASSERT_EQ(0, EnsureDashboardTable(db_)) << db_->LastErrorText();
  }
  int64_t BuiltinId() {
    std::vector<nv_dashboard_t> rows;
    EXPECT_EQ(1, ListDashboards(db_, "WHERE is_builtin=1", &rows));
    return rows.empty() ? 0 : rows[0].dbid;
  }
  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<dbtest::MysqlDb> mysql_;
  std::unique_ptr<CDBU> conn_;
  CDBU* db_ = nullptr;
};

TEST_P(DashboardStoreTest, FirstStartSeedsOneBuiltinHomeAndSecondKeepsEditedLayout) {
  std::vector<nv_dashboard_t> rows;
  ASSERT_EQ(0, ListAllDashboards(db_, &rows));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("Operations overview", rows[0].dname);
  EXPECT_EQ(1, rows[0].is_builtin);
  EXPECT_EQ(1, rows[0].is_home);
  EXPECT_EQ(30, rows[0].refresh_s);
  EXPECT_EQ(339u, rows[0].layout.size());
  EXPECT_EQ(std::string(kBuiltinDashboardLayout), rows[0].layout);
  EXPECT_TRUE(rows[0].wall_hash.empty());

  ASSERT_EQ(0, SaveDashboardLayout(db_, rows[0].dbid, "{\"widgets\":[{\"type\":\"label\"}]}"));
  ASSERT_EQ(0, EnsureDashboardTable(db_));
  ASSERT_EQ(0, ListAllDashboards(db_, &rows));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("{\"widgets\":[{\"type\":\"label\"}]}", rows[0].layout);

  ASSERT_EQ(0, ResetBuiltinDashboardLayout(db_));
  nv_dashboard_t home;
  ASSERT_TRUE(GetHomeDashboard(db_, &home));
  EXPECT_EQ(std::string(kBuiltinDashboardLayout), home.layout);
}

TEST_P(DashboardStoreTest, NameLengthsAreCountedInUtf16Units) {
  const std::string four = "\xF0\x9F\x98\x80";  // one character outside the BMP: two units
  std::string four95, four96;
  for (int i = 0; i < 95; ++i) four95 += four;
  four96 = four95 + four;
  struct Case {
    std::string name;
    bool taken;
  } cases[] = {
      {std::string(190, 'a'), true}, {std::string(191, 'a'), false}, {four95, true},
      {four96, false},               {"", false},                    {std::string(189, 'b') + "\x80", true},
      {std::string(190, 'b') + "\x80", false},
  };
  for (const Case& c : cases) {
    const int64_t id = CreateDashboard(db_, c.name);
    EXPECT_EQ(c.taken, id > 0) << c.name.size();
    if (id <= 0) continue;
    nv_dashboard_t row;
    ASSERT_TRUE(GetDashboard(db_, &row, id));
    if (GetParam() == CDBU::kSqlite || c.name.find('\x80') == std::string::npos) {
      EXPECT_EQ(c.name, row.dname);
    }
    EXPECT_EQ(StarterDashboardLayout(), row.layout);
    EXPECT_EQ(0, row.is_builtin);
    EXPECT_EQ(0, row.is_home);
  }
  EXPECT_EQ(1, DashboardNameUnits("\x80"));
  EXPECT_EQ(2, DashboardNameUnits(four));
  EXPECT_EQ(3, DashboardNameUnits("\xF0\x9F\x98"));  // truncated: three stray bytes
}

TEST_P(DashboardStoreTest, QuotesAndBackslashesRoundTripAndRefreshClamps) {
  const std::string name = "O'Brien \"core\" \\ rack'; DROP TABLE nrvn_s_dashboard; --";
  const int64_t id = CreateDashboard(db_, name);
  ASSERT_GT(id, 0) << db_->LastErrorText();
  nv_dash_widget_t w;
  w.type = "label";
  w.text = "it's \"quoted\" \\ here";
  w.title = "{{USER}} <b>";
  const std::string layout = WriteDashboardLayout({w});
  ASSERT_EQ(0, SaveDashboardLayout(db_, id, layout));
  nv_dashboard_t row;
  ASSERT_TRUE(GetDashboard(db_, &row, id));
  EXPECT_EQ(name, row.dname);
  EXPECT_EQ(layout, row.layout);
  std::vector<nv_dash_widget_t> back;
  ASSERT_TRUE(ParseDashboardLayout(row.layout, &back, nullptr));
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ(w.text, back[0].text);
  EXPECT_EQ(w.title, back[0].title);

  struct Refresh {
    int given, stored;
  } refreshes[] = {{0, 5}, {-7, 5}, {5, 5}, {60, 60}, {3600, 3600}, {99999, 3600}};
  for (const Refresh& r : refreshes) {
    ASSERT_EQ(0, UpdateDashboardSettings(db_, id, "renamed 'x'", r.given));
    ASSERT_TRUE(GetDashboard(db_, &row, id));
    EXPECT_EQ(r.stored, row.refresh_s) << r.given;
    EXPECT_EQ("renamed 'x'", row.dname);
  }
  EXPECT_EQ(-1, UpdateDashboardSettings(db_, id, "", 30));
  EXPECT_EQ(-1, UpdateDashboardSettings(db_, id, std::string(191, 'n'), 30));
  // A stored period of 0 reads back as 30.
  const std::string zero = "UPDATE nrvn_s_dashboard SET refresh_s=0 WHERE dbid=" + std::to_string(id);
  ASSERT_GE(db_->Update(zero.c_str(), -1), 0);
  ASSERT_TRUE(GetDashboard(db_, &row, id));
  EXPECT_EQ(30, row.refresh_s);
}

TEST_P(DashboardStoreTest, BuiltinIsNeverDeletedAndDeletingHomeMovesHomeToBuiltin) {
  const int64_t builtin = BuiltinId();
  const int64_t a = CreateDashboard(db_, "a");
  const int64_t b = CreateDashboard(db_, "b");
  ASSERT_GT(b, a);
  std::vector<nv_dashboard_t> rows;
  ASSERT_EQ(0, ListAllDashboards(db_, &rows));
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(builtin, rows[0].dbid);
  EXPECT_EQ(a, rows[1].dbid);
  EXPECT_EQ(b, rows[2].dbid);

  EXPECT_EQ(-1, DeleteDashboard(db_, builtin));
  nv_dashboard_t row;
  EXPECT_TRUE(GetDashboard(db_, &row, builtin));
  EXPECT_EQ(-1, DeleteDashboard(db_, b + 100));

  ASSERT_EQ(0, SetHomeDashboard(db_, b));
  ASSERT_TRUE(GetHomeDashboard(db_, &row));
  EXPECT_EQ(b, row.dbid);
  ASSERT_TRUE(GetDashboard(db_, &row, builtin));
  EXPECT_EQ(0, row.is_home);
  ASSERT_EQ(0, DeleteDashboard(db_, b));
  EXPECT_FALSE(GetDashboard(db_, &row, b));
  ASSERT_TRUE(GetHomeDashboard(db_, &row));
  EXPECT_EQ(builtin, row.dbid);
  EXPECT_EQ(1, row.is_home);

  // A home mark on no row: the builtin still answers as home.
  ASSERT_EQ(0, SetHomeDashboard(db_, b + 100));
  rows.clear();
  EXPECT_EQ(0, ListDashboards(db_, "WHERE is_home=1", &rows));
  ASSERT_TRUE(GetHomeDashboard(db_, &row));
  EXPECT_EQ(builtin, row.dbid);
}

TEST_P(DashboardStoreTest, WallTokensAreStoredHashedReplacedAndRevoked) {
  const int64_t id = CreateDashboard(db_, "wall");
  const int64_t other = CreateDashboard(db_, "other");
  std::string token;
  ASSERT_TRUE(CreateWallToken(db_, id, &token));
  ASSERT_EQ(64u, token.size());
  EXPECT_EQ(std::string::npos, token.find_first_not_of("0123456789abcdef"));
  nv_dashboard_t row;
  ASSERT_TRUE(GetDashboard(db_, &row, id));
  EXPECT_EQ(Sha256Hex(token), row.wall_hash);
  EXPECT_NE(token, row.wall_hash);
  std::string otherToken;
  ASSERT_TRUE(CreateWallToken(db_, other, &otherToken));

  nv_dashboard_t found;
  ASSERT_TRUE(FindDashboardByWallToken(db_, token, &found));
  EXPECT_EQ(id, found.dbid);
  ASSERT_TRUE(FindDashboardByWallToken(db_, otherToken, &found));
  EXPECT_EQ(other, found.dbid);
  EXPECT_FALSE(FindDashboardByWallToken(db_, token.substr(0, 31), &found));
  EXPECT_FALSE(FindDashboardByWallToken(db_, token.substr(0, 63) + (token[63] == '0' ? "1" : "0"), &found));
  // The stored hash itself is no token.
  EXPECT_FALSE(FindDashboardByWallToken(db_, row.wall_hash, &found));

  std::string renewed;
  ASSERT_TRUE(CreateWallToken(db_, id, &renewed));
  EXPECT_NE(token, renewed);
  EXPECT_FALSE(FindDashboardByWallToken(db_, token, &found));
  ASSERT_TRUE(FindDashboardByWallToken(db_, renewed, &found));
  EXPECT_EQ(id, found.dbid);

  ASSERT_EQ(0, RevokeWallToken(db_, id));
  EXPECT_FALSE(FindDashboardByWallToken(db_, renewed, &found));
  ASSERT_TRUE(FindDashboardByWallToken(db_, otherToken, &found));

  // A dashboard deleted meanwhile gets no address that never works.
  ASSERT_EQ(0, DeleteDashboard(db_, other));
  std::string none = "unchanged";
  EXPECT_FALSE(CreateWallToken(db_, other, &none));
  EXPECT_EQ("unchanged", none);
  EXPECT_FALSE(FindDashboardByWallToken(db_, otherToken, &found));
}

INSTANTIATE_TEST_SUITE_P(Dialects, DashboardStoreTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param == CDBU::kSqlite ? std::string("Sqlite") : std::string("Mariadb");
                         });

TEST(DashboardStoreNoDb, EveryOperationFailsWithoutADatabase) {
  std::vector<nv_dashboard_t> rows;
  nv_dashboard_t row;
  std::string token;
  EXPECT_EQ(-1, EnsureDashboardTable(nullptr));
  EXPECT_LT(ListDashboards(nullptr, "", &rows), 0);
  EXPECT_EQ(-1, ListAllDashboards(nullptr, &rows));
  EXPECT_FALSE(GetDashboard(nullptr, &row, 1));
  EXPECT_FALSE(GetHomeDashboard(nullptr, &row));
  EXPECT_EQ(0, CreateDashboard(nullptr, "x"));
  EXPECT_EQ(-1, SaveDashboardLayout(nullptr, 1, "{}"));
  EXPECT_EQ(-1, UpdateDashboardSettings(nullptr, 1, "x", 30));
  EXPECT_EQ(-1, SetHomeDashboard(nullptr, 1));
  EXPECT_EQ(-1, DeleteDashboard(nullptr, 1));
  EXPECT_EQ(-1, ResetBuiltinDashboardLayout(nullptr));
  EXPECT_FALSE(CreateWallToken(nullptr, 1, &token));
  EXPECT_FALSE(FindDashboardByWallToken(nullptr, std::string(64, 'a'), &row));
}

TEST(DashboardStoreSql, MssqlTableTextNamesEveryColumn) {
  std::string create, exists;
  ASSERT_TRUE(DashboardTableSql(CDBU::kMssql, &create, &exists));
  EXPECT_EQ(
      "CREATE TABLE nrvn_s_dashboard (dbid BIGINT NOT NULL IDENTITY PRIMARY KEY, dname NVARCHAR(190) NOT NULL, "
      "is_builtin INT NOT NULL DEFAULT 0, is_home INT NOT NULL DEFAULT 0, layout NVARCHAR(MAX) NULL, "
      "wall_hash NVARCHAR(64) NOT NULL DEFAULT '', refresh_s INT NOT NULL DEFAULT 30, "
      "created_at BIGINT NOT NULL DEFAULT 0)",
      create);
  EXPECT_EQ("SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_dashboard'", exists);
  EXPECT_FALSE(DashboardTableSql(0, &create, &exists));
}

}  // namespace
