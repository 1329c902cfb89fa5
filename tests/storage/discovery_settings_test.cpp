// Discovery settings rows and their list helpers.
#include "storage/discovery_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

using Items = std::vector<std::string>;

TEST(DiscoverySettings, SplitAcceptsEverySeparatorAndDropsEmptyItems) {
  EXPECT_EQ((Items{"10.0.0.0/8", "192.168.1.0/24", "172.16.0.0/12"}),
            SplitSettingList("10.0.0.0/8,192.168.1.0/24;;\n172.16.0.0/12 "));
  EXPECT_EQ((Items{"icmp", "snmp", "arp"}), SplitSettingList("\t icmp\r\nsnmp ,; arp"));
  EXPECT_EQ(Items{}, SplitSettingList(""));
  EXPECT_EQ(Items{}, SplitSettingList(" ,;\t"));
  EXPECT_EQ("a b c", JoinWithSpaces({"a", "b", "c"}));
  EXPECT_EQ("", JoinWithSpaces({}));
}

TEST(DiscoverySettings, ScopeNormalising) {
  const struct {
    std::string in;
    bool valid;
    std::string out;
  } cases[] = {
      {"10.1.2.3", true, "10.1.2.3/32"},
      {"10.1.2.0/24", true, "10.1.2.0/24"},
      {"010.001.002.003/0", true, "010.001.002.003/0"},
      {"0.0.0.0/00", true, "0.0.0.0/0"},
      {"10.1.2.0/33", false, ""},
      {"10.1.2/24", false, ""},
      {"10.1.2.300", false, ""},
      {"10.1.2.0/024", false, ""},
      {"10.1.2.3.4", false, ""},
      {"10.1.2.3.", false, ""},
      {"10.1.2.0/", false, ""},
      {"10..2.3", false, ""},
      {"1.2.3.4/8/8", false, ""},
      {"", false, ""},
      {std::string(65, '1'), false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(c.valid, NormalizeScopeCidr(c.in, &out)) << c.in;
    EXPECT_EQ(c.valid ? c.out : "untouched", out) << c.in;
  }
  EXPECT_TRUE(NormalizeScopeCidr("1.2.3.4", nullptr));
}

TEST(DiscoverySettings, ListLimitCountsUtf16Units) {
  Items items(64, std::string(31, 'a'));  // 64 * 31 + 63 = 2047
  EXPECT_TRUE(SettingListFitsLimit(items));
  items.back() += "b";  // 2048
  EXPECT_TRUE(SettingListFitsLimit(items));
  items.back() += "c";  // 2049
  EXPECT_FALSE(SettingListFitsLimit(items));
  std::string emoji;
  for (int i = 0; i < 1024; ++i) emoji += "\xF0\x9F\x98\x80";  // 2 units each
  EXPECT_TRUE(SettingListFitsLimit({emoji}));
  EXPECT_FALSE(SettingListFitsLimit({emoji + "x"}));
  EXPECT_TRUE(SettingListFitsLimit({std::string(2048, '\xFF')}));  // invalid bytes count 1 each
  EXPECT_FALSE(SettingListFitsLimit({std::string(2049, '\x80')}));
}

void ExpectRoundTrip(CDBU* db) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db));
  EXPECT_TRUE(LoadDiscoveryScopes(db).empty());
  EXPECT_EQ("", AppStateGetText(db, "disc_scopes"));
  // A key with quotes is still just a value.
  const std::string scopes = "10.0.0.0/8,192.168.1.0/24;;\n172.16.0.0/12 ";
  EXPECT_EQ(0, AppStateSetText("disc_scopes", db, scopes));
  EXPECT_EQ((Items{"10.0.0.0/8", "192.168.1.0/24", "172.16.0.0/12"}), LoadDiscoveryScopes(db));
  EXPECT_EQ(0, AppStateSetText("disc_scopes", db, "10.9.0.0/16"));
  EXPECT_EQ((Items{"10.9.0.0/16"}), LoadDiscoveryScopes(db));
  const std::string longValue(2000, 'm');
  EXPECT_EQ(0, AppStateSetText("disc_methods", db, longValue));
  EXPECT_EQ(longValue, AppStateGetText(db, "disc_methods"));
  EXPECT_EQ(0, AppStateSetText("it's", db, "quoted"));
  EXPECT_EQ("quoted", AppStateGetText(db, "it's"));
  EXPECT_EQ((std::vector<std::string>{"3"}), dbtest::Rows(db, "SELECT COUNT(*) FROM nrvn_s_appstate"));
  EXPECT_TRUE(LoadDiscoveryMethods(nullptr).empty());
}

TEST(DiscoverySettings, ScopesRoundTripOnSqlite) {
  dbtest::SqliteDb db("disc-sqlite");
  ExpectRoundTrip(db.get());
}

TEST(DiscoverySettings, ScopesRoundTripOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "disc");
  auto db = server.Connect();
  ASSERT_TRUE(db);
  ExpectRoundTrip(db.get());
}

TEST(DiscoverySettings, FailedReadGivesAnEmptyValue) {
  dbtest::SqliteDb db("disc-missing");  // no tables
  EXPECT_EQ("", AppStateGetText(db.get(), "disc_scopes"));
  EXPECT_EQ(1, AppStateSetText("disc_scopes", db.get(), "10.0.0.0/8"));
}

}  // namespace
