// Test helpers for the database layer: temporary SQLite files, the shared
// MariaDB server named by NV_TEST_MYSQL_* (own database per test), row
// collectors, and a private MariaDB instance for tests that stop a server.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"

namespace dbtest {

inline std::filesystem::path TempDir(const std::string& tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("nv-" + tag + "-XXXXXX")).string();
  char* made = mkdtemp(tmpl.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

// A SQLite CDBU on a fresh file, removed with its folder at the end.
struct SqliteDb {
  explicit SqliteDb(const std::string& tag) : dir(TempDir(tag)), db(new CDBU(CDBU::kSqlite)) {
    path = (dir / "test.db").string();
    EXPECT_EQ(0, db->ConnectToDBServer(path.c_str()));
  }
  ~SqliteDb() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  CDBU* operator->() { return db.get(); }
  CDBU* get() { return db.get(); }
  std::filesystem::path dir;
  std::string path;
  std::unique_ptr<CDBU> db;
};

struct MysqlEnv {
  std::string host, user, password;
  int port = 0;
};

// The shared server's settings; false (after skipping, or failing under CI)
// when the environment names none.
inline bool GetMysqlEnv(MysqlEnv* env) {
  const char* host = getenv("NV_TEST_MYSQL_HOST");
  const char* port = getenv("NV_TEST_MYSQL_PORT");
  const char* user = getenv("NV_TEST_MYSQL_USER");
  const char* password = getenv("NV_TEST_MYSQL_PASSWORD");
  if (!host || !port || !user || !password) return false;
  env->host = host;
  env->port = atoi(port);
  env->user = user;
  env->password = password;
  return true;
}

inline bool InCi() {
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

#define NV_REQUIRE_MYSQL(env)                                                          \
  do {                                                                                 \
    if (!dbtest::GetMysqlEnv(&(env))) {                                                \
      if (dbtest::InCi()) FAIL() << "NV_TEST_MYSQL_* not set under CI";                \
      GTEST_SKIP() << "no MariaDB server (NV_TEST_MYSQL_* not set)";                   \
    }                                                                                  \
  } while (0)

inline std::unique_ptr<CDBU> MysqlConnect(const MysqlEnv& env, const std::string& database) {
  std::unique_ptr<CDBU> db(new CDBU(CDBU::kMysql));
  db->SetPort(env.port);
  db->SetCredentials(env.user.c_str(), env.password.c_str());
  if (!database.empty()) db->SetDatabaseName(database.c_str());
  db->SetUtf8Mode(1);
  if (db->ConnectToDBServer(env.host.c_str()) != 0) {
    ADD_FAILURE() << "connect failed: " << db->LastErrorText();
    return nullptr;
  }
  return db;
}

// An own database on the shared server, dropped at the end.
struct MysqlDb {
  MysqlDb(const MysqlEnv& e, const std::string& tag) : env(e) {
    // Database names hold at most 64 characters.
    char hash[17];
    snprintf(hash, sizeof hash, "%08zx", std::hash<std::string>()(tag) & 0xFFFFFFFFu);
    name = "nvt_" + tag.substr(0, 24) + "_" + hash + "_" + std::to_string(getpid());
    admin = MysqlConnect(env, "");
    if (!admin) return;
    const std::string drop = "DROP DATABASE IF EXISTS " + name;
    const std::string create = "CREATE DATABASE " + name + " CHARACTER SET utf8mb4";
    admin->Update(drop.c_str(), -1);
    EXPECT_GE(admin->Update(create.c_str(), -1), 0) << admin->LastErrorText();
  }
  ~MysqlDb() {
    if (!admin) return;
    const std::string drop = "DROP DATABASE IF EXISTS " + name;
    admin->Update(drop.c_str(), -1);
  }
  std::unique_ptr<CDBU> Connect() { return MysqlConnect(env, name); }
  MysqlEnv env;
  std::string name;
  std::unique_ptr<CDBU> admin;
};

// Row collectors.
inline int CollectTexts(void* user, void* row, const unsigned long* lengths, int columns) {
  std::string line;
  for (int i = 0; i < columns; ++i) {
    if (i) line += "|";
    line += CDBU::ColumnIsNull(row, i) ? "NULL" : CDBU::ColumnText(row, lengths, i);
  }
  static_cast<std::vector<std::string>*>(user)->push_back(line);
  return 0;
}

inline std::vector<std::string> Rows(CDBU* db, const std::string& sql) {
  std::vector<std::string> rows;
  if (db->Select(sql.c_str(), -1, CollectTexts, &rows) < 0) rows.push_back("ERROR: " + std::string(db->LastErrorText()));
  return rows;
}

// Runs scripts/services.d/mariadb.sh with the arguments; its standard output.
inline std::string MariadbScript(const std::string& args, int* status) {
  const char* src = getenv("NV_SOURCE_DIR");
  const std::string cmd =
      "timeout 120 bash '" + std::string(src ? src : ".") + "/scripts/services.d/mariadb.sh' " + args;
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  *status = pclose(p);
  return out;
}

}  // namespace dbtest
