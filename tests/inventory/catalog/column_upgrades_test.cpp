// Column upgrades: the MS SQL statements against golden text, and on SQLite
// and MariaDB a database whose tables lack every later column.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "inventory/catalog/column_upgrades.h"
#include "inventory/inventory_start.h"
#include "tests/inventory/catalog/catalog_test_db.h"
#include "tests/service/source_tree.h"

namespace {

using catalogtest::DialectTest;

TEST(ColumnUpgrades, MssqlStatementsMatchTheGoldenText) {
  std::string out, table, column, alter;
  for (int i = 0; i < ColumnUpgradeCount(); ++i) {
    ASSERT_EQ(0, ColumnUpgradeSql(i, CDBU::kMssql, &table, &column, &alter));
    out += table + "\n" + column + "\n" + alter + "\n\n";
  }
  EXPECT_EQ(-1, ColumnUpgradeSql(ColumnUpgradeCount(), CDBU::kMssql, &table, &column, &alter));
  EXPECT_EQ(-1, ColumnUpgradeSql(0, 9, &table, &column, &alter));
  std::ifstream in(nvtest::SourceFile("tests/inventory/catalog/golden/mssql_column_upgrades.sql"));
  ASSERT_TRUE(in.good());
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(golden.str(), out);
}

TEST(ColumnUpgrades, FirstRowInEachDialect) {
  std::string table, column, alter;
  ASSERT_EQ(0, ColumnUpgradeSql(0, CDBU::kSqlite, &table, &column, &alter));
  EXPECT_EQ("ALTER TABLE nrvn_s_probe ADD COLUMN flow_enable INTEGER", alter);
  EXPECT_EQ("SELECT COUNT(*) FROM pragma_table_info('nrvn_s_probe') WHERE name='flow_enable'", column);
  ASSERT_EQ(0, ColumnUpgradeSql(0, CDBU::kMysql, &table, &column, &alter));
  EXPECT_EQ("ALTER TABLE nrvn_s_probe ADD COLUMN flow_enable INT", alter);
  ASSERT_EQ(0, ColumnUpgradeSql(0, CDBU::kMssql, &table, &column, &alter));
  EXPECT_EQ("ALTER TABLE nrvn_s_probe ADD flow_enable INT", alter);
  EXPECT_EQ(0, UpgradeExistingTables(nullptr));
}

class ColumnUpgradesOnOldTables : public DialectTest {
 protected:
  // Column names of a table, in order.
  std::string Columns(const std::string& table) {
    const std::string sql =
        GetParam() == CDBU::kSqlite
            ? "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"
            : "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA=DATABASE() AND TABLE_NAME='" +
                  table + "' ORDER BY ORDINAL_POSITION";
    std::string all;
    for (const std::string& c : db_->Rows(sql)) all += c + " ";
    return all;
  }
  std::string Run(int* n) {
    testing::internal::CaptureStdout();
    *n = UpgradeExistingTables(db());
    return testing::internal::GetCapturedStdout();
  }
};

TEST_P(ColumnUpgradesOnOldTables, EveryMissingColumnIsAddedOnceAndMissingTablesAreSkipped) {
  std::string table, column, alter;
  for (int i = 0; i < ColumnUpgradeCount(); ++i) {
    ASSERT_EQ(0, ColumnUpgradeSql(i, GetParam(), &table, &column, &alter));
    const std::string name = alter.substr(strlen("ALTER TABLE "), alter.find(' ', 12) - 12);
    const size_t at = alter.find(" ADD COLUMN ") + strlen(" ADD COLUMN ");
    const std::string col = alter.substr(at, alter.find(' ', at) - at);
    const std::string drop = "ALTER TABLE " + name + " DROP COLUMN " + col;
    ASSERT_GE(db()->Update(drop.c_str(), -1), 0) << drop << ": " << db()->LastErrorText();
  }
  const std::string before = Columns("nrvn_s_parameter_def");
  EXPECT_EQ(std::string::npos, before.find("category"));
  int n = 0;
  EXPECT_EQ("[schema] upgraded existing tables: 50 change(s) applied\n", Run(&n));
  EXPECT_EQ(50, n);
  EXPECT_EQ(before + "category subcategory ", Columns("nrvn_s_parameter_def"));
  EXPECT_EQ("", Run(&n));
  EXPECT_EQ(0, n);
  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_alert", -1), 0);
  ASSERT_GE(db()->Update("ALTER TABLE nrvn_s_user DROP COLUMN is_ldap", -1), 0);
  EXPECT_EQ("[schema] upgraded existing tables: 1 change(s) applied\n", Run(&n));
  EXPECT_EQ(0, CreateAllTablesIfNeeded(db()));
}

NV_CATALOG_DIALECTS(ColumnUpgradesOnOldTables);

}  // namespace
