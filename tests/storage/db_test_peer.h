// Test helpers for the database layer: temporary SQLite files, the shared
// MariaDB server named by NV_TEST_MYSQL_* (own database per test, or a kept
// database with the product schema shared by a program's test processes),
// row collectors, and a private MariaDB instance for tests that stop a server.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/service/source_tree.h"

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

// What the server at host:port says to a new connection, as a sentence: the
// connect text keeps none of the server's own error, and a failed test should
// tell a server that is gone from one that turns connections away.
inline std::string ServerGreeting(const std::string& host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return "the server address " + host + " is not IPv4";
  const std::string where = host + ":" + std::to_string(port);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no socket: ") + strerror(errno);
  std::string said;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    said = "nothing listens at " + where + " (" + strerror(errno) + ")";
  } else {
    unsigned char buf[512];
    size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    while (got < sizeof buf && poll(&p, 1, 2000) == 1) {
      const ssize_t n = read(fd, buf + got, sizeof buf - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got >= 4 && got >= 4 + static_cast<size_t>(buf[0] | buf[1] << 8 | buf[2] << 16)) break;
    }
    if (got < 5) {
      said = "the server at " + where + " accepted the connection but sent no greeting within 2 s";
    } else if (buf[4] == 0xFF && got >= 7) {
      // An error packet: code, then (after a '#' and state) the message.
      size_t text = 7;
      if (got > text && buf[text] == '#') text += 6;
      said = "the server at " + where + " turned the connection away with error " +
             std::to_string(buf[5] | buf[6] << 8) + ": " +
             std::string(reinterpret_cast<char*>(buf) + std::min(text, got), got - std::min(text, got));
    } else {
      said = "the server at " + where + " greets new connections (version " +
             std::string(reinterpret_cast<char*>(buf) + 5, strnlen(reinterpret_cast<char*>(buf) + 5, got - 5)) +
             ")";
    }
  }
  close(fd);
  return said;
}

inline std::unique_ptr<CDBU> MysqlConnect(const MysqlEnv& env, const std::string& database) {
  std::unique_ptr<CDBU> db(new CDBU(CDBU::kMysql));
  db->SetPort(env.port);
  db->SetCredentials(env.user.c_str(), env.password.c_str());
  if (!database.empty()) db->SetDatabaseName(database.c_str());
  db->SetUtf8Mode(1);
  if (db->ConnectToDBServer(env.host.c_str()) != 0) {
    ADD_FAILURE() << "connect failed: " << db->LastErrorText() << "; " << ServerGreeting(env.host, env.port);
    return nullptr;
  }
  return db;
}

// Another client of the MariaDB database db is connected to (to hold its
// rows or tables while db works); null, with a failure added, when the
// test server or the database cannot be reached.
inline std::unique_ptr<CDBU> MysqlSecondClient(CDBU* db) {
  MysqlEnv env;
  std::string name;
  if (!GetMysqlEnv(&env) || CDBU::SelectFirstText(db, "SELECT DATABASE()", &name) != 1) {
    ADD_FAILURE() << "no second client: the test server or its database is not known";
    return nullptr;
  }
  return MysqlConnect(env, name);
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

inline std::vector<std::string> Rows(CDBU* db, const std::string& sql);

// The first column of the first row as text ("" without a row).
inline std::string FirstText(CDBU* db, const std::string& sql) {
  std::string out;
  CDBU::SelectFirstText(db, sql, &out);
  return out;
}

// A database with the product schema, kept on the shared server from one
// test process to the next: ctest runs every case in a process of its own,
// and making the schema is most of a MariaDB case's cost. A process claims
// one of 32 slots of the tag by a server lock held until it ends (so
// processes running side by side never share one); on the claim every table
// is emptied and its AUTO_INCREMENT set back to 1. When the tables, columns
// or indexes differ from what the schema pass made (a test altered them, or
// the schema changed), the database is dropped and made again. Callers may
// still run CreateAllTablesIfNeeded: it finds every table.
class MysqlKeptSchemaDb {
 public:
  MysqlKeptSchemaDb(const MysqlEnv& e, const std::string& tag) : env_(e) {
    admin_ = MysqlConnect(env_, "");
    if (!admin_) return;
    std::string safeTag;
    for (char c : tag.substr(0, 20)) safeTag += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    for (int slot = 0; slot < 32 && name_.empty(); ++slot) {
      const std::string candidate = "nvt_keep_" + safeTag + "_" + SchemaHash() + "_" + std::to_string(slot);
      int64_t got = 0;
      if (CDBU::SelectFirstInt64(admin_.get(), "SELECT GET_LOCK('" + candidate + "', 0)", &got) == 1 && got == 1)
        name_ = candidate;
    }
    if (name_.empty()) {
      ADD_FAILURE() << "no free kept database for " << tag;
      return;
    }
    if (!Reuse()) Make();
  }
  const std::string& Name() const { return name_; }
  std::unique_ptr<CDBU> Connect() { return name_.empty() ? nullptr : MysqlConnect(env_, name_); }

 private:
  // A hash of the schema's statements: a changed schema gets new databases.
  static std::string SchemaHash() {
    std::string all, create, exists;
    for (int i = 0; i < SchemaTableCount(); ++i)
      if (SchemaTableSql(i, CDBU::kMysql, &create, &exists) == 0) all += create + ";";
    for (int i = 0; i < SchemaIndexCount(); ++i)
      if (SchemaIndexSql(i, CDBU::kMysql, &create, &exists) == 0) all += create + ";";
    char hash[9];
    snprintf(hash, sizeof hash, "%08zx", std::hash<std::string>()(all) & 0xFFFFFFFFu);
    return hash;
  }
  // Tables, columns, indexes, views, triggers and routines of the database.
  std::string Shape() {
    const std::string in = " WHERE TABLE_SCHEMA = '" + name_ + "'";
    return FirstText(admin_.get(), "SELECT CONCAT(COUNT(*), ':', COALESCE(SUM(CRC32(CONCAT_WS('|', TABLE_NAME, "
                                   "COLUMN_NAME, ORDINAL_POSITION, COLUMN_TYPE, IS_NULLABLE, COALESCE(COLUMN_DEFAULT, "
                                   "'~'), EXTRA))), 0)) FROM information_schema.COLUMNS" + in) +
           "/" + FirstText(admin_.get(), "SELECT CONCAT(COUNT(*), ':', COALESCE(SUM(CRC32(CONCAT_WS('|', TABLE_NAME, "
                                         "INDEX_NAME, COLUMN_NAME, SEQ_IN_INDEX))), 0)) FROM "
                                         "information_schema.STATISTICS" + in) +
           "/" + FirstText(admin_.get(), "SELECT COUNT(*) FROM information_schema.TABLES" + in) + "/" +
           FirstText(admin_.get(), "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" +
                                       name_ + "'") +
           "/" + FirstText(admin_.get(), "SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '" +
                                         name_ + "'");
  }
  // The kept database as the schema pass left it: emptied, true; false when
  // it is missing or its shape changed.
  bool Reuse() {
    const std::string made = FirstText(
        admin_.get(), "SELECT SCHEMA_COMMENT FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + name_ + "'");
    if (made.empty() || made != Shape()) return false;
    std::vector<std::string> tables = Rows(admin_.get(), "SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                                         "TABLE_SCHEMA = '" + name_ + "' ORDER BY TABLE_NAME");
    std::string probe;
    for (const std::string& t : tables)
      probe += std::string(probe.empty() ? "" : " UNION ALL ") + "SELECT '" + t + "' FROM (SELECT 1 FROM " + name_ +
               "." + t + " LIMIT 1) x" + std::to_string(probe.size());
    if (probe.empty()) return false;
    for (const std::string& t : Rows(admin_.get(), probe)) {
      if (t.rfind("ERROR: ", 0) == 0) return false;
      if (admin_->Update(("DELETE FROM " + name_ + "." + t).c_str(), -1) < 0 ||
          admin_->Update(("ALTER TABLE " + name_ + "." + t + " AUTO_INCREMENT = 1").c_str(), -1) < 0)
        return false;
    }
    return true;
  }
  void Make() {
    admin_->Update(("DROP DATABASE IF EXISTS " + name_).c_str(), -1);
    EXPECT_GE(admin_->Update(("CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4").c_str(), -1), 0)
        << admin_->LastErrorText();
    std::unique_ptr<CDBU> db = Connect();
    if (!db) return;
    EXPECT_EQ(0, CreateAllTablesIfNeeded(db.get())) << db->LastErrorText();
    // The shape the schema pass made, kept with the database.
    EXPECT_GE(admin_->Update(("ALTER DATABASE " + name_ + " COMMENT '" + Shape() + "'").c_str(), -1), 0)
        << admin_->LastErrorText();
  }

  MysqlEnv env_;
  std::string name_;
  std::unique_ptr<CDBU> admin_;  // holds the slot's lock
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

// Runs scripts/services.d/mariadb.sh with the arguments (and the shell's
// variable settings environment, "NAME=value ..."); its standard output.
inline std::string MariadbScript(const std::string& args, int* status, const std::string& environment = "") {
  const std::string cmd = environment + (environment.empty() ? "" : " ") + "timeout 120 bash '" +
                          nvtest::SourceFile("scripts/services.d/mariadb.sh") + "' " + args;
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
