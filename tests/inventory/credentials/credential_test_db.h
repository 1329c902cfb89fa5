// Test databases for the credential store: a SQLite file or an own database on
// the shared MariaDB server, holding the credential tables, the device table
// and the link index, with a credential key loaded for the test's duration.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace credtest {

enum class Backend { kSqlite, kMariadb };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : "Mariadb";
}

inline void LoadKey(char fill) {
  uint8_t key[kCredentialKeyBytes];
  memset(key, fill, sizeof key);
  CredentialKeySet(key);
}

// The tables the store reads and writes, created from the product schema.
inline void CreateCredentialTables(CDBU* db) {
  for (int i = 0; i < SchemaTableCount(); ++i) {
    const std::string name = SchemaTableName(i);
    if (name != "nrvn_s_credential" && name != "nrvn_s_device_credential" && name != "nrvn_s_device") continue;
    std::string create, exists;
    ASSERT_EQ(0, SchemaTableSql(i, db->Dialect(), &create, &exists));
    ASSERT_EQ(0, db->CreateTable(create.c_str(), -1, exists.c_str(), -1)) << name << ": " << db->LastErrorText();
  }
  for (int i = 0; i < SchemaIndexCount(); ++i) {
    if (std::string(SchemaIndexName(i)) != "idx_nrvn_s_device_credential_did") continue;
    std::string create, exists;
    ASSERT_EQ(0, SchemaIndexSql(i, db->Dialect(), &create, &exists));
    ASSERT_GE(db->Update(create.c_str(), -1), 0) << db->LastErrorText();
  }
}

// Fixture over both back ends; tests use db_ and, for SQLite, sqlite_->path.
class CredentialDbTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = std::string(info->name()) + "_" + info->test_suite_name();
    for (char& c : tag) {
      if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    if (GetParam() == Backend::kSqlite) {
      sqlite_.reset(new dbtest::SqliteDb("cred"));
      db_ = sqlite_->get();
    } else {
      NV_REQUIRE_MYSQL(env_);
      server_.reset(new dbtest::MysqlDb(env_, tag));
      mysql_ = server_->Connect();
      ASSERT_TRUE(mysql_);
      db_ = mysql_.get();
    }
    CreateCredentialTables(db_);
    LoadKey('\x42');
  }
  void TearDown() override { CredentialKeyWipe(); }

  std::vector<std::string> Rows(const std::string& sql) { return dbtest::Rows(db_, sql); }
  std::string One(const std::string& sql) {
    std::vector<std::string> rows = Rows(sql);
    return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
  }
  int64_t Count(const char* table) { return std::stoll(One(std::string("SELECT COUNT(*) FROM ") + table)); }

  // A credential row and its link written directly, as another writer (or an
  // older version) would have left them.
  int64_t InsertStored(const std::string& kind, int64_t did, int priority, const std::string& config,
                       const std::string& payload) {
    CDBUBindList row;
    row.AddText("test row");
    row.AddText(kind.c_str());
    row.AddText(payload.data(), static_cast<int32_t>(payload.size()));
    row.AddText(config.data(), static_cast<int32_t>(config.size()));
    row.AddInt64(1);
    row.AddInt64(1);
    int64_t cid = 0;
    const std::string sql =
        "INSERT INTO nrvn_s_credential (cname, credential_type, secret_payload, non_secret_config, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?)";
    EXPECT_EQ(1, db_->InsertPrepared(sql.c_str(), -1, &row, &cid)) << db_->LastErrorText();
    CDBUBindList link;
    link.AddInt64(did);
    link.AddInt64(cid);
    link.AddInt64(0);
    link.AddInt64(priority);
    int64_t dcid = 0;
    EXPECT_EQ(1, db_->InsertPrepared("INSERT INTO nrvn_s_device_credential (did, cid, mid, priority) VALUES "
                                     "(?, ?, ?, ?)",
                                     -1, &link, &dcid))
        << db_->LastErrorText();
    return cid;
  }
  static std::string Sealed(const std::string& plain) {
    std::string sealed;
    EXPECT_TRUE(SealPayload(plain, &sealed));
    return sealed;
  }

  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<dbtest::MysqlDb> server_;
  std::unique_ptr<CDBU> mysql_;
  CDBU* db_ = nullptr;
};

#define NV_CREDENTIAL_BACKENDS(fixture)                                                                \
  INSTANTIATE_TEST_SUITE_P(Backends, fixture,                                                          \
                           ::testing::Values(credtest::Backend::kSqlite, credtest::Backend::kMariadb), \
                           credtest::BackendName)

}  // namespace credtest
