// The installation's name: made once and the same at every later call (and
// to a second connection, as another node of a cluster sees it), one stored
// before kept, and a database without the table said as a failure.
#include "storage/installation_name.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

TEST(InstallationName, MadeOnceAndKept) {
  dbtest::SqliteDb db("installation-name");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  std::string name, why;
  ASSERT_EQ(0, InstallationName(db.get(), &name, &why)) << why;
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << name;
  CDBU other(CDBU::kSqlite);
  ASSERT_EQ(0, other.ConnectToDBServer(db.path.c_str()));
  std::string again;
  ASSERT_EQ(0, InstallationName(&other, &again, &why)) << why;
  EXPECT_EQ(name, again);

  dbtest::SqliteDb earlier("installation-name-earlier");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(earlier.get()));
  ASSERT_EQ(0, AppStateSetText("installation", earlier.get(), "stored-before"));
  ASSERT_EQ(0, InstallationName(earlier.get(), &name, &why)) << why;
  EXPECT_EQ("stored-before", name);

  dbtest::SqliteDb bare("installation-name-bare");  // no tables
  EXPECT_EQ(-1, InstallationName(bare.get(), &name, &why));
  EXPECT_EQ("", name);
  EXPECT_NE(std::string::npos, why.find("could not be read")) << why;
}
