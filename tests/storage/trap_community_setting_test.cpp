// The SNMP notification communities saved from the settings page: the list
// as stored, the refusals with their sentences, an empty list clearing; the
// list sealed at rest under the credential key (nowhere in the database file
// in clear), a row an earlier version stored in clear still read and sealed
// at its next save, and the longest list fitting the state row on MariaDB.
#include "storage/trap_community_setting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"
#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

void LoadKey(uint8_t seed) {
  uint8_t key[kCredentialKeyBytes];
  for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(seed + i);
  CredentialKeySet(key);
}

// The process credential key loaded for each case, wiped after it.
class TrapCommunitySetting : public ::testing::Test {
 protected:
  void SetUp() override { LoadKey(40); }
  void TearDown() override { CredentialKeyWipe(); }
};

// What a command printed on its standard output, the last line break dropped.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// 24 communities of 60 bytes and a 25th making the list `bytes` long
// (1489 to 1552).
std::string ListOfLength(size_t bytes) {
  std::string list;
  for (int i = 0; i < 24; ++i) list += std::string(60, static_cast<char>('a' + i)) + ", ";
  return list + std::string(bytes - list.size(), 'z');
}

TEST_F(TrapCommunitySetting, SavedListsAndRefusals) {
  dbtest::SqliteDb db("trapcommunities");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  EXPECT_EQ("", LoadSavedTrapCommunities(db.get()));
  const std::string longest = ListOfLength(1500);
  ASSERT_EQ(1500u, longest.size());
  struct {
    std::string list;
    int rc;
    std::string stored;  // the list stored afterwards
    std::string reason;
  } cases[] = {
      {" ops-Tr4p , ,lab ", 0, "ops-Tr4p, lab", ""},
      {"a\nb", -1, "ops-Tr4p, lab", "A community may not hold a control character or a line break."},
      {"tab\tbed", -1, "ops-Tr4p, lab", "A community may not hold a control character or a line break."},
      {std::string(65, 'x'), -1, "ops-Tr4p, lab", "A community is at most 64 characters long."},
      {ListOfLength(1501), -1, "ops-Tr4p, lab", "The communities are at most 1500 characters together."},
      {std::string(64, 'y'), 0, std::string(64, 'y'), ""},
      {longest, 0, longest, ""},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    std::string saved = "untouched", reason;
    EXPECT_EQ(c.rc, SaveTrapCommunities(db.get(), c.list, &saved, &reason)) << c.list;
    EXPECT_EQ(c.reason, reason) << c.list;
    EXPECT_EQ(c.rc == 0 ? c.stored : "untouched", saved) << c.list;
    EXPECT_EQ(c.stored, LoadSavedTrapCommunities(db.get())) << c.list;
    const std::string row = AppStateGetText(db.get(), kTrapCommunitiesKey);
    EXPECT_EQ(!c.stored.empty(), IsSealedText(row)) << row;
    EXPECT_LE(row.size(), 2048u);
  }
  std::string many;
  for (int i = 0; i < 33; ++i) many += "c" + std::to_string(i) + ",";
  std::string reason;
  EXPECT_EQ(-1, SaveTrapCommunities(db.get(), many, nullptr, &reason));
  EXPECT_EQ("At most 32 communities can be saved.", reason);
  EXPECT_EQ((std::vector<std::string>{"a b", "c"}), SplitTrapCommunities(" a b ,\t, c"));
  EXPECT_EQ(-2, SaveTrapCommunities(nullptr, "x", nullptr, &reason));
  EXPECT_EQ("The communities could not be saved: the database refused the change.", reason);
}

// Sealed in the file, opened when read; a clear row of an earlier version
// reads as it stands until the next save seals it; without the key nothing
// is stored and a sealed row reads as none.
TEST_F(TrapCommunitySetting, StoredSealedAndClearRowsStillRead) {
  dbtest::SqliteDb db("trapsealed");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  const std::string path = db.path;
  auto inFile = [&](const std::string& text) {
    return Output("grep -c " + text + " " + path + "; true") + "/" +
           Output("grep -c " + text + " " + path + "-wal 2>/dev/null || echo 0");
  };

  ASSERT_EQ(0, AppStateSetText(kTrapCommunitiesKey, db.get(), "old-Cl3ar9, lab"));
  EXPECT_EQ("old-Cl3ar9, lab", LoadSavedTrapCommunities(db.get()));
  std::string saved, reason;
  ASSERT_EQ(0, SaveTrapCommunities(db.get(), "old-Cl3ar9, site-S3aled7", &saved, &reason)) << reason;
  EXPECT_EQ("old-Cl3ar9, site-S3aled7", saved);
  const std::string row = AppStateGetText(db.get(), kTrapCommunitiesKey);
  std::string bytes;
  ASSERT_TRUE(SealedBase64Decode(row, &bytes)) << row;
  EXPECT_EQ(0u, bytes.rfind("NVE1", 0)) << row;
  EXPECT_EQ("old-Cl3ar9, site-S3aled7", LoadSavedTrapCommunities(db.get()));
  db.db.reset();  // closed: the file is what grep reads
  EXPECT_EQ("0/0", inFile("site-S3aled7"));
  EXPECT_NE("0/0", inFile("trap_communities"));  // the row's key is there, in clear

  db.db.reset(new CDBU(CDBU::kSqlite));
  ASSERT_EQ(0, db->ConnectToDBServer(path.c_str()));
  EXPECT_EQ("old-Cl3ar9, site-S3aled7", LoadSavedTrapCommunities(db.get()));
  // Another key does not open the row.
  LoadKey(90);
  EXPECT_EQ("", LoadSavedTrapCommunities(db.get()));
  CredentialKeyWipe();
  EXPECT_EQ("", LoadSavedTrapCommunities(db.get()));
  EXPECT_EQ(-3, SaveTrapCommunities(db.get(), "no-K3y5", &saved, &reason));
  EXPECT_EQ("Nothing was saved: the communities could not be sealed with the service's credential key, and they "
            "are never stored in clear.",
            reason);
  EXPECT_EQ(row, AppStateGetText(db.get(), kTrapCommunitiesKey));
  // An empty list clears without a key.
  EXPECT_EQ(0, SaveTrapCommunities(db.get(), " , ", &saved, &reason));
  EXPECT_EQ("", AppStateGetText(db.get(), kTrapCommunitiesKey));
  db.db.reset();
  EXPECT_EQ("0/0", inFile("no-K3y5"));
}

// The longest list, sealed, fits the state row's column on MariaDB.
TEST_F(TrapCommunitySetting, LongestListOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlKeptSchemaDb server(env, "trapcomm");
  auto db = server.Connect();
  ASSERT_TRUE(db);
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get())) << db->LastErrorText();
  const std::string longest = ListOfLength(1500);
  std::string reason;
  ASSERT_EQ(0, SaveTrapCommunities(db.get(), longest, nullptr, &reason)) << reason << " " << db->LastErrorText();
  EXPECT_EQ(longest, LoadSavedTrapCommunities(db.get()));
  EXPECT_EQ(0, SaveTrapCommunities(db.get(), "", nullptr, &reason)) << reason;
}

}  // namespace
