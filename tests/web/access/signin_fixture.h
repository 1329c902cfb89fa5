// Shared fixture of the sign-in tests: a SQLite product database with the
// whole schema on a fresh file, and direct row writes for accounts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"
#include "web/access/access_db.h"

namespace signintest {

// p2s256 of "correct horse" with the salt 00112233445566778899aabbccddeeff.
inline const char* kHorseHash =
    "p2s256$100000$00112233445566778899aabbccddeeff$349385d8369097aac69c91b9cf79c08cc236bd0eea62faca19643b117ca1f56e";
// p2s256 of "pw" with the same salt and one iteration: cheap for tests that
// sign in many times.
inline const char* kPwHash =
    "p2s256$1$00112233445566778899aabbccddeeff$1683cf8dfc1c3bff1ca706e549b34e229eb23cb4ef8b398b22bc7e9ec34f4957";

struct SchemaDb : dbtest::SqliteDb {
  explicit SchemaDb(const std::string& tag) : dbtest::SqliteDb(tag) {
    EXPECT_EQ(0, CreateAllTablesIfNeeded(get()));
    EXPECT_EQ(0, CreateAllIndexesIfNeeded(get()));
  }

  // A user row as the control panel would write it; tier and isLdap may be
  // "NULL"-like: a negative isLdap and a null tier store NULL.
  int64_t AddUser(const std::string& name, const std::string& hash, int active, const char* tier, int isLdap,
                  const std::string& display = "") {
    CDBUBindList v;
    v.AddText(name.c_str());
    v.AddText(display.c_str());
    v.AddText(hash.c_str());
    v.AddInt64(active);
    std::string sql = "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, "
                      "tier, is_ldap) VALUES (?, ?, '', ?, ?, 1, ";
    if (tier) {
      sql += "?, ";
      v.AddText(tier);
    } else {
      sql += "NULL, ";
    }
    if (isLdap >= 0) {
      sql += "?)";
      v.AddInt64(isLdap);
    } else {
      sql += "NULL)";
    }
    int64_t id = 0;
    EXPECT_EQ(1, get()->InsertPrepared(sql.c_str(), static_cast<int32_t>(sql.size()), &v, &id));
    return id;
  }

  std::vector<AccessRow> Rows(const std::string& sql) {
    std::vector<AccessRow> rows;
    EXPECT_GE(SelectRows(get(), sql, nullptr, &rows), 0) << sql;
    return rows;
  }
  int64_t Count(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() ? -1 : RowInt64(rows[0], 0);
  }
  void Exec(const std::string& sql) { EXPECT_GE(get()->Update(sql.c_str(), static_cast<int32_t>(sql.size())), 0) << sql; }
};

}  // namespace signintest
