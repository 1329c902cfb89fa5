// The rules every credential kind shares, on SQLite and MariaDB: one row and
// one link per device and kind, updates in place, clears that leave nothing
// behind, the first link by priority, sealed secrets only, secrets that do not
// open or were stored in plain text, concurrent saves, bulk reads, removal of
// a device's credentials, and the MS SQL Server statement texts.
#include "inventory/credentials/credential_store.h"

#include <barrier>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/credentials/user_credential.h"
#include "storage/dbu/dbu_transaction.h"
#include "tests/inventory/credentials/credential_test_db.h"

namespace {

using credtest::CredentialDbTest;

class CredentialStoreTest : public CredentialDbTest {};
NV_CREDENTIAL_BACKENDS(CredentialStoreTest);

ApiCredential Api(const std::string& key, const std::string& secret, const std::string& meta) {
  ApiCredential c;
  c.key = key;
  c.secret = secret;
  c.meta = meta;
  return c;
}

UserCredential User(const std::string& user, const std::string& password) {
  UserCredential c;
  c.user = user;
  c.password = password;
  return c;
}

TEST_P(CredentialStoreTest, SecondSaveUpdatesTheRowInPlaceKeepingLabelAndCreationTime) {
  ASSERT_EQ(0, ApiCredentialSave(db_, "aws", 42, Api("AKIA1", "first-secret", "{\"region\":\"eu-west-1\"}")));
  EXPECT_EQ("aws (device 42)|aws|key=AKIA1\nmeta={\"region\":\"eu-west-1\"}\n",
            One("SELECT cname, credential_type, non_secret_config FROM nrvn_s_credential"));
  EXPECT_EQ("42|0|0", One("SELECT did, mid, priority FROM nrvn_s_device_credential"));
  ASSERT_GE(db_->Update("UPDATE nrvn_s_credential SET created_at = 7, updated_at = 7", -1), 0);
  const std::string before = One("SELECT secret_payload FROM nrvn_s_credential");

  ASSERT_EQ(0, ApiCredentialSave(db_, "aws", 42, Api("AKIA2", "second-secret", "{}")));
  EXPECT_EQ(1, Count("nrvn_s_credential"));
  EXPECT_EQ(1, Count("nrvn_s_device_credential"));
  EXPECT_EQ("aws (device 42)|7|key=AKIA2\nmeta={}\n", One("SELECT cname, created_at, non_secret_config FROM "
                                                          "nrvn_s_credential"));
  EXPECT_GT(std::stoll(One("SELECT updated_at FROM nrvn_s_credential")), 7);
  EXPECT_NE(before, One("SELECT secret_payload FROM nrvn_s_credential"));
  ApiCredential back;
  ASSERT_EQ(0, ApiCredentialLoad(db_, "aws", 42, &back));
  EXPECT_EQ("AKIA2", back.key);
  EXPECT_EQ("second-secret", back.secret);
  EXPECT_EQ("{}", back.meta);
}

TEST_P(CredentialStoreTest, ClearRemovesLinkAndRowAndALaterSaveStartsAfresh) {
  ApiCredential none;
  EXPECT_EQ(0, ApiCredentialSave(db_, "gcp", 3, none)) << "nothing to clear";
  EXPECT_EQ(0, Count("nrvn_s_credential"));

  ASSERT_EQ(0, SqlCredentialSave(db_, 3, User("sa", "pw")));
  ASSERT_EQ(0, ApiCredentialSave(db_, "gcp", 3, Api("svc@x", "pem", "{}")));
  ASSERT_EQ(0, ApiCredentialSave(db_, "gcp", 3, none));
  EXPECT_EQ(1, Count("nrvn_s_credential")) << "only the sql row stays";
  EXPECT_EQ("sql", One("SELECT credential_type FROM nrvn_s_credential"));
  ApiCredential back = Api("stale", "stale", "stale");
  ASSERT_EQ(0, ApiCredentialLoad(db_, "gcp", 3, &back));
  EXPECT_EQ("", back.key + back.secret + back.meta);

  ASSERT_EQ(0, ApiCredentialSave(db_, "gcp", 3, Api("svc2@x", "pem2", "{}")));
  EXPECT_EQ(2, Count("nrvn_s_credential"));
  EXPECT_EQ(2, Count("nrvn_s_device_credential"));
}

TEST_P(CredentialStoreTest, TheLinkOfLowestPriorityIsReadSinglyAndInBulk) {
  InsertStored("ipmi", 8, 5, "key=low\nmeta={}\n", Sealed("five"));
  InsertStored("ipmi", 8, 1, "key=high\nmeta={}\n", Sealed("one"));
  InsertStored("wmi", 8, 5, "user=later\n", Sealed("five"));
  InsertStored("wmi", 8, 1, "user=first\n", Sealed("one"));
  InsertStored("snmp_v2c", 8, 5, "", Sealed("public5"));
  InsertStored("snmp_v2c", 8, 1, "", Sealed("public1"));

  ApiCredential api;
  ASSERT_EQ(0, ApiCredentialLoad(db_, "ipmi", 8, &api));
  EXPECT_EQ("high", api.key);
  EXPECT_EQ("one", api.secret);
  std::map<int64_t, ApiCredential> apis;
  ASSERT_EQ(0, ApiCredentialLoadMany(db_, "ipmi", {8}, &apis));
  ASSERT_EQ(1u, apis.size());
  EXPECT_EQ("high", apis[8].key);

  UserCredential wmi;
  ASSERT_EQ(0, WmiCredentialLoad(db_, 8, &wmi));
  EXPECT_EQ("first", wmi.user);
  std::map<int64_t, UserCredential> wmis;
  ASSERT_EQ(0, WmiCredentialLoadMany(db_, {8}, &wmis));
  EXPECT_EQ("first", wmis[8].user);

  std::string community;
  ASSERT_EQ(0, SnmpV2cCommunityLoad(db_, 8, &community));
  EXPECT_EQ("public1", community);
  std::map<int64_t, std::string> communities;
  ASSERT_EQ(0, SnmpCredentialLoadMany(db_, {8}, &communities, nullptr));
  EXPECT_EQ("public1", communities[8]);

  // A save updates the first link's row, never the other one.
  ASSERT_EQ(0, WmiCredentialSave(db_, 8, User("renamed", "x")));
  EXPECT_EQ("user=later\n", One("SELECT c.non_secret_config FROM nrvn_s_credential c JOIN nrvn_s_device_credential "
                                "dc ON dc.cid = c.cid WHERE c.credential_type = 'wmi' AND dc.priority = 5"));
}

TEST_P(CredentialStoreTest, EveryStoredSecretIsSealedAndNoneIsInTheDatabaseFile) {
  const std::vector<std::string> secrets = {"Community-7f3a", "AuthPass-91c2", "PrivPass-d4e8",
                                            "SqlPw-55b1",     "SshPw-a0c9",    "AwsSecret-3e7d"};
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db_, 4, secrets[0]));
  FiveStringRecord v3{"monitor", "sha", secrets[1], "aes", secrets[2]};
  ASSERT_EQ(0, SnmpV3CredentialSaveGlobal(db_, v3));
  ASSERT_EQ(0, SqlCredentialSave(db_, 4, User("sa", secrets[3])));
  ASSERT_EQ(0, SshCredentialSaveGlobal(db_, User("root", secrets[4])));
  ASSERT_EQ(0, ApiCredentialSave(db_, "aws", 4, Api("AKIA", secrets[5], "{}")));
  // An update seals again as well.
  ASSERT_EQ(0, SqlCredentialSave(db_, 4, User("sa", secrets[3])));

  const std::vector<std::string> payloads = Rows("SELECT secret_payload FROM nrvn_s_credential");
  ASSERT_EQ(5u, payloads.size());
  for (const std::string& p : payloads) EXPECT_TRUE(IsSealedText(p)) << p;
  if (GetParam() != credtest::Backend::kSqlite) return;
  db_->DisconnectFromDBServer();  // folds the write-ahead log into the file
  for (const char* suffix : {"", "-wal", "-journal"}) {
    std::ifstream in(sqlite_->path + suffix, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (*suffix == 0) {
      EXPECT_FALSE(bytes.empty());
    }
    for (const std::string& s : secrets) EXPECT_EQ(std::string::npos, bytes.find(s)) << s << " in " << suffix;
  }
}

TEST_P(CredentialStoreTest, UnderAnotherKeySecretsReadEmptyAndLoadsStillSucceed) {
  ASSERT_EQ(0, ApiCredentialSave(db_, "azure", 6, Api("client", "hidden", "{\"tenant\":\"t\"}")));
  ASSERT_EQ(0, SqlCredentialSave(db_, 6, User("sa", "hidden")));
  ASSERT_EQ(0, SnmpV3CredentialSave(db_, 6, FiveStringRecord{"u", "md5", "a-pass", "des", "p-pass"}));
  credtest::LoadKey('\x43');

  ApiCredential api;
  EXPECT_EQ(0, ApiCredentialLoad(db_, "azure", 6, &api));
  EXPECT_EQ("client", api.key);
  EXPECT_EQ("{\"tenant\":\"t\"}", api.meta);
  EXPECT_EQ("", api.secret);
  UserCredential sql;
  EXPECT_EQ(0, SqlCredentialLoadEffective(db_, 6, &sql));
  EXPECT_TRUE(sql.found);
  EXPECT_EQ("sa", sql.user);
  EXPECT_EQ("", sql.password);
  FiveStringRecord v3;
  EXPECT_EQ(0, SnmpV3CredentialLoad(db_, 6, &v3));
  EXPECT_EQ("u|md5|des||", v3.user + "|" + v3.auth + "|" + v3.priv + "|" + v3.authPass + "|" + v3.privPass);
}

TEST_P(CredentialStoreTest, WithoutAKeyNothingIsSavedAtAll) {
  CredentialKeyWipe();
  EXPECT_EQ(-1, SqlCredentialSave(db_, 6, User("sa", "pw")));
  EXPECT_EQ(0, Count("nrvn_s_credential"));
  EXPECT_EQ(0, Count("nrvn_s_device_credential"));
}

TEST_P(CredentialStoreTest, APlainSecretStillReadsIsReportedOnceAndIsSealedByTheNextSave) {
  // The report is once per process and credential: each back end its own device.
  const int64_t did = GetParam() == credtest::Backend::kSqlite ? 12 : 13;
  InsertStored("ssh", did, 0, "user=admin\n", "plain-password");
  UserCredential back;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(0, SshCredentialLoad(db_, did, &back));
  ASSERT_EQ(0, SshCredentialLoadEffective(db_, did, &back));
  const std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ("[cred] the ssh credential of device " + std::to_string(did) +
                " is stored unsealed; it is sealed at its next save\n",
            logged);
  EXPECT_EQ("plain-password", back.password);

  ASSERT_EQ(0, SshCredentialSave(db_, did, back));
  const std::string stored = One("SELECT secret_payload FROM nrvn_s_credential");
  EXPECT_TRUE(IsSealedText(stored)) << stored;
  ASSERT_EQ(0, SshCredentialLoad(db_, did, &back));
  EXPECT_EQ("plain-password", back.password);
}

TEST_P(CredentialStoreTest, EightThreadsSavingOneDeviceLeaveOneLinkAndOneRow) {
  // Each round the eight threads save the same fresh device at once, so every
  // round races on the first save, where a second link could appear.
  constexpr int kRounds = 100;
  std::barrier start(8);
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t, &failures, &start] {
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        UserCredential c = User("user" + std::to_string(t), "pw" + std::to_string(round));
        if (VmwareCredentialSave(db_, 1000 + round, c) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
  EXPECT_EQ(kRounds, Count("nrvn_s_credential"));
  EXPECT_EQ(kRounds, Count("nrvn_s_device_credential"));
  EXPECT_EQ(std::to_string(kRounds), One("SELECT COUNT(DISTINCT did) FROM nrvn_s_device_credential"));
}

TEST_P(CredentialStoreTest, BulkReadsGiveOneEntryPerLinkedDevice) {
  ASSERT_EQ(0, SshCredentialSave(db_, 5, User("five", "pw5")));
  ASSERT_EQ(0, SqlCredentialSave(db_, 3, User("other kind", "x")));
  std::map<int64_t, UserCredential> ssh;
  ssh[99] = User("stale", "stale");
  ASSERT_EQ(0, SshCredentialLoadMany(db_, {3, 5, 9}, &ssh));
  ASSERT_EQ(1u, ssh.size());
  EXPECT_EQ("five", ssh[5].user);
  EXPECT_EQ("pw5", ssh[5].password);
  EXPECT_FALSE(ssh[5].found) << "bulk entries carry texts only";

  // Nothing to ask runs no statement: a closed connection would fail it.
  CDBU closed(CDBU::kSqlite);
  EXPECT_EQ(0, SshCredentialLoadMany(&closed, {}, &ssh));
  EXPECT_TRUE(ssh.empty());
  std::map<int64_t, ApiCredential> api;
  EXPECT_EQ(0, ApiCredentialLoadMany(&closed, "http", {-4, -1}, &api));
  EXPECT_EQ(-1, ApiCredentialLoadMany(&closed, "http", {1}, &api));
  std::map<int64_t, std::string> communities;
  EXPECT_EQ(0, SnmpCredentialLoadMany(&closed, {}, &communities, nullptr));
  EXPECT_EQ(-1, SnmpCredentialLoadMany(&closed, {-4}, &communities, nullptr)) << "negative ids are asked for";
}

// Statements are counted by the MariaDB server.
class CredentialStoreMariadbTest : public CredentialDbTest {};
INSTANTIATE_TEST_SUITE_P(Backends, CredentialStoreMariadbTest, ::testing::Values(credtest::Backend::kMariadb),
                         credtest::BackendName);

TEST_P(CredentialStoreMariadbTest, ABulkReadIsOneStatementPerKind) {
  for (int64_t did : {1, 2, 3}) {
    ASSERT_EQ(0, ApiCredentialSave(db_, "http", did, Api("login" + std::to_string(did), "t", "{}")));
    ASSERT_EQ(0, SnmpV2cCommunitySave(db_, did, "c" + std::to_string(did)));
    ASSERT_EQ(0, SnmpV3CredentialSave(db_, did, FiveStringRecord{"u", "sha", "a", "aes", "p"}));
  }
  auto selects = [this] {
    const std::string row = One("SHOW SESSION STATUS LIKE 'Com_select'");
    return std::stoll(row.substr(row.find('|') + 1));
  };
  const int64_t first = selects();
  const int64_t overhead = selects() - first;
  auto statementsOf = [&](const std::function<void()>& read) {
    const int64_t before = selects();
    read();
    return selects() - before - overhead;
  };
  std::map<int64_t, ApiCredential> api;
  std::map<int64_t, std::string> communities;
  std::map<int64_t, FiveStringRecord> v3;
  EXPECT_EQ(1, statementsOf([&] { ASSERT_EQ(0, ApiCredentialLoadMany(db_, "http", {1, 2, 3}, &api)); }));
  EXPECT_EQ(3u, api.size());
  EXPECT_EQ(1, statementsOf([&] { ASSERT_EQ(0, SnmpCredentialLoadMany(db_, {1, 2, 3}, nullptr, &v3)); }));
  EXPECT_EQ(3u, v3.size());
  EXPECT_EQ(2, statementsOf([&] { ASSERT_EQ(0, SnmpCredentialLoadMany(db_, {1, 2, 3}, &communities, &v3)); }));
  EXPECT_EQ("c2", communities[2]);
}

TEST_P(CredentialStoreTest, FailedReadsAndLookupsChangeNothingAndAnswerMinusOne) {
  ASSERT_EQ(0, SqlCredentialSave(db_, 2, User("sa", "pw")));
  ASSERT_GE(db_->Update("DROP TABLE nrvn_s_device_credential", -1), 0);
  UserCredential back = User("left", "over");
  EXPECT_EQ(-1, SqlCredentialLoad(db_, 2, &back));
  EXPECT_EQ("", back.user + back.password);
  EXPECT_EQ(-1, SqlCredentialLoadEffective(db_, 2, &back));
  EXPECT_EQ(-1, SqlCredentialSave(db_, 2, User("sa", "new")));
  std::map<int64_t, UserCredential> many;
  EXPECT_EQ(-1, SqlCredentialLoadMany(db_, {2}, &many));
  SnmpCredential snmp;
  EXPECT_EQ(-1, SnmpCredentialLoadEffective(db_, 2, &snmp));
  EXPECT_FALSE(snmp.found);
  EXPECT_EQ(1, Count("nrvn_s_credential"));
}

TEST_P(CredentialStoreTest, NegativeDeviceIdsAreRefused) {
  ApiCredential api;
  UserCredential user;
  FiveStringRecord v3{"u", "", "", "", ""};
  EXPECT_EQ(-1, ApiCredentialLoad(db_, "aws", -1, &api));
  EXPECT_EQ(-1, ApiCredentialSave(db_, "aws", -1, Api("k", "s", "{}")));
  EXPECT_EQ(-1, WmiCredentialLoad(db_, -2, &user));
  EXPECT_EQ(-1, WmiCredentialSave(db_, -2, User("u", "p")));
  EXPECT_EQ(-1, SnmpV2cCommunitySave(db_, -3, "public"));
  EXPECT_EQ(-1, SnmpV3CredentialSave(db_, -3, v3));
  EXPECT_EQ(0, Count("nrvn_s_credential"));
}

TEST_P(CredentialStoreTest, RemovingADeviceDropsItsLinksAndRowsInTheCallersTransaction) {
  ASSERT_EQ(0, SqlCredentialSave(db_, 10, User("sa", "pw")));
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db_, 10, "public"));
  ASSERT_EQ(0, SqlCredentialSave(db_, 11, User("sa", "pw")));
  ASSERT_EQ(0, SqlCredentialSaveGlobal(db_, User("global", "pw")));
  {
    CDBUTransaction tx(db_);
    ASSERT_EQ(0, tx.Begin());
    ASSERT_EQ(0, CredentialsRemoveForDevice(db_, &tx, 10)) << tx.FailureText();
    ASSERT_EQ(0, tx.Commit());
  }
  EXPECT_EQ(2, Count("nrvn_s_credential"));
  EXPECT_EQ((std::vector<std::string>{"0", "11"}), Rows("SELECT did FROM nrvn_s_device_credential ORDER BY did"));
  EXPECT_EQ(0, std::stoll(One("SELECT COUNT(*) FROM nrvn_s_credential WHERE cid NOT IN (SELECT cid FROM "
                              "nrvn_s_device_credential)")));

  // Rolled back with the caller's transaction, nothing is lost.
  {
    CDBUTransaction tx(db_);
    ASSERT_EQ(0, tx.Begin());
    ASSERT_EQ(0, CredentialsRemoveForDevice(db_, &tx, 11));
    ASSERT_EQ(0, tx.Rollback());
  }
  EXPECT_EQ(2, Count("nrvn_s_device_credential"));
  CDBUTransaction notBegun(db_);
  EXPECT_EQ(-1, CredentialsRemoveForDevice(db_, &notBegun, 11));
}

TEST(CredentialRowLabel, NamesTheDeviceOrTheGlobalDefaultWithinSixtyThreeCharacters) {
  EXPECT_EQ("sql (global default)", CredentialRowLabel("sql", 0));
  EXPECT_EQ("aws (device 42)", CredentialRowLabel("aws", 42));
  EXPECT_EQ("snmp v2c (device 9223372036854775807)", CredentialRowLabel("snmp v2c", INT64_MAX));
  EXPECT_EQ(63u, CredentialRowLabel(std::string(80, 'w').c_str(), 1).size());
}

TEST(CredentialStatements, MssqlConvertsTheSecretColumnBothWaysAndAsksForOneRow) {
  CDBU mssql(CDBU::kMssql);
  EXPECT_EQ(
      "SELECT TOP 1 c.non_secret_config, CONVERT(VARCHAR(MAX), c.secret_payload) FROM nrvn_s_device_credential "
      "dc JOIN nrvn_s_credential c ON c.cid = dc.cid WHERE c.credential_type = 'sql' AND dc.did = 7 ORDER BY "
      "dc.priority",
      CredentialFirstLinkSql(&mssql, "sql", 7));
  EXPECT_EQ(
      "SELECT TOP 1 CONVERT(VARCHAR(MAX), c.secret_payload) FROM nrvn_s_device_credential dc JOIN "
      "nrvn_s_credential c ON c.cid = dc.cid WHERE c.credential_type = 'snmp_v2c' AND dc.did = 0 ORDER BY "
      "dc.priority",
      CredentialFirstSecretSql(&mssql, "snmp_v2c", 0));
  EXPECT_EQ(
      "SELECT TOP 1 c.cid FROM nrvn_s_device_credential dc JOIN nrvn_s_credential c ON c.cid = dc.cid WHERE "
      "c.credential_type = 'wmi' AND dc.did = 3 ORDER BY dc.priority",
      CredentialIdLookupSql(&mssql, "wmi", 3));
  EXPECT_EQ(
      "SELECT dc.did, c.non_secret_config, CONVERT(VARCHAR(MAX), c.secret_payload) FROM "
      "nrvn_s_device_credential dc JOIN nrvn_s_credential c ON c.cid = dc.cid WHERE c.credential_type = "
      "'snmp_v3' AND dc.did IN (1,2) ORDER BY dc.did, dc.priority",
      CredentialBulkSql(&mssql, "snmp_v3", "1,2"));
  EXPECT_EQ(
      "INSERT INTO nrvn_s_credential (cname, credential_type, secret_payload, non_secret_config, created_at, "
      "updated_at) VALUES (?, ?, CONVERT(VARBINARY(MAX), CONVERT(VARCHAR(MAX), ?)), ?, ?, ?)",
      CredentialInsertSql(&mssql));
  EXPECT_EQ(
      "UPDATE nrvn_s_credential SET non_secret_config = ?, secret_payload = CONVERT(VARBINARY(MAX), "
      "CONVERT(VARCHAR(MAX), ?)), updated_at = ? WHERE cid = ?",
      CredentialUpdateSql(&mssql, CredentialUpdateForm::kConfigAndSecret));
  EXPECT_EQ(
      "UPDATE nrvn_s_credential SET secret_payload = CONVERT(VARBINARY(MAX), CONVERT(VARCHAR(MAX), ?)), "
      "updated_at = ? WHERE cid = ?",
      CredentialUpdateSql(&mssql, CredentialUpdateForm::kSecretOnly));
  EXPECT_EQ(
      "UPDATE nrvn_s_credential SET secret_payload = CONVERT(VARBINARY(MAX), CONVERT(VARCHAR(MAX), ?)), "
      "non_secret_config = ?, updated_at = ? WHERE cid = ?",
      CredentialUpdateSql(&mssql, CredentialUpdateForm::kSecretAndConfig));
}

TEST(CredentialStatements, SqliteAndMysqlReadTheColumnAsItIsAndLimitToOneRow) {
  for (int32_t dialect : {CDBU::kSqlite, CDBU::kMysql}) {
    CDBU db(dialect);
    EXPECT_EQ(
        "SELECT c.non_secret_config, c.secret_payload FROM nrvn_s_device_credential dc JOIN nrvn_s_credential "
        "c ON c.cid = dc.cid WHERE c.credential_type = 'aws' AND dc.did = 42 ORDER BY dc.priority LIMIT 1",
        CredentialFirstLinkSql(&db, "aws", 42));
    EXPECT_EQ("UPDATE nrvn_s_credential SET secret_payload = ?, updated_at = ? WHERE cid = ?",
              CredentialUpdateSql(&db, CredentialUpdateForm::kSecretOnly));
  }
  EXPECT_EQ("-4,0,3,12", CredentialIdList({12, 3, -4, 0}, true));
  EXPECT_EQ("0,3,12", CredentialIdList({12, 3, -4, 0}, false));
}

}  // namespace
