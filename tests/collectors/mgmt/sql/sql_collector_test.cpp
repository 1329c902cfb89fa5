// The "sql" collector over its four drivers: PostgreSQL and MariaDB as the
// throwaway servers of scripts/services.d/ run them, MS SQL Server as the
// scripted TDS stand-in and a silent listener, SQLite as fixture files in a
// throwaway machine layout (so the data home is a test folder).
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collect/collect_context.h"
#include "collect/collect_deadline_scope.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collectors/mgmt/sql/mssql_query.h"
#include "collectors/mgmt/sql/sql_collector.h"
#include "tests/collectors/mgmt/sql/pg_test_env.h"
#include "tests/collectors/mgmt/sql/script_peer.h"
#include "tests/service/data_home_env.h"
#include "tests/storage/dialects/tds_fake_server.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int rc = -2;
  double value = -12345;
  std::string reason;
  int64_t ms = 0;
};

CollectJob SqlJob(const std::string& address, const std::string& cfg, const std::string& user = "",
                  const std::string& password = "") {
  CollectJob job;
  job.method = "sql";
  job.address = address;
  job.cfg = cfg;
  job.sql_user = user;
  job.sql_pass = password;
  return job;
}

Outcome Collect(const CollectJob& job, SqlCollectorContext* context = nullptr) {
  Outcome o;
  ClearCollectNote();
  std::vector<nv_reading_t> out;
  const auto start = std::chrono::steady_clock::now();
  o.rc = CollectSql(context, job, &out);
  o.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (o.rc == 0 && out.size() == 1) o.value = out[0].value;
  if (o.rc == 0 && out.size() != 1) o.rc = -99;
  o.reason = PublishedCollectNote().reason;
  return o;
}

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

// A loopback port where nothing listens (bound once, then closed).
int ClosedPort() {
  CScriptPeer gone;
  return gone.Port();
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* was = getenv(name);
    had_ = was != nullptr;
    if (had_) old_ = was;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Sets the collection's stop flag after ms, from another thread.
class StopAfter {
 public:
  explicit StopAfter(int ms) {
    BeginCollectContext(&flag_, CollectNowMs() + 60000, 60000);
    scope_.emplace(0, 0);  // the waits of this thread honour the stop, as on a poll worker
    thread_ = std::thread([this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      flag_ = 1;
      stoppedAt_ = std::chrono::steady_clock::now();
    });
  }
  ~StopAfter() {
    if (thread_.joinable()) thread_.join();
    scope_.reset();
    EndCollectContext();
  }
  // ms from the stop to now.
  int64_t SinceStop() {
    thread_.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stoppedAt_)
        .count();
  }

 private:
  volatile uint8_t flag_ = 0;
  std::optional<CollectDeadlineScope> scope_;
  std::chrono::steady_clock::time_point stoppedAt_;
  std::thread thread_;
};

TEST(SqlCollector, SettingsThatFailBeforeAnyConnection) {
  struct Case {
    CollectJob job;
    const char* reason;
  };
  CollectJob wrongMethod = SqlJob("127.0.0.1", "query=SELECT 1");
  wrongMethod.method = "SQL";
  const Case cases[] = {
      {wrongMethod, "method"},
      {SqlJob("127.0.0.1", "driver=mysql"), "No statement"},
      {SqlJob("127.0.0.1", "driver=MySQL;query=SELECT 1"), "not one of"},
      {SqlJob("", "driver=mysql;query=SELECT 1"), "no target"},
      {SqlJob("127.0.0.1", "driver=postgres;tls=maybe;query=SELECT 1"), "tls setting"},
      {SqlJob("127.0.0.1", "driver=mysql;port=70000;query=SELECT 1"), "not a TCP port"},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(c.job);
    EXPECT_EQ(-1, o.rc) << c.job.cfg;
    EXPECT_NE(std::string::npos, o.reason.find(c.reason)) << o.reason;
  }
}

TEST(SqlCollector, PostgresThroughTheCollector) {
  PgEnv env;
  NV_REQUIRE_PG(env);
  const std::string base = "driver=postgres;port=" + std::to_string(env.port) + ";db=" + env.db + ";";
  struct Case {
    std::string cfg;
    int rc;
    double value;
    const char* reason;
  };
  const Case cases[] = {
      {base + "query=SELECT 42", 0, 42, ""},
      {base + "metric=rows;query=SELECT * FROM generate_series(1, 3)", 0, 3, ""},
      {"driver=postgresql;port=" + std::to_string(env.port) + ";db=" + env.db + ";query=SELECT 7", 0, 7, ""},
      {base + "query=SELECT NULL", -1, 0, "held no number"},
      {base + "query=SELECT 'x'", -1, 0, "held no number"},
      {base + "query=SELECT ' 12.5 '", 0, 12.5, ""},
      {base + "query=SELECT 'NaN'::float8", -1, 0, "held NaN or an infinity"},
      {base + "query=SELECT '-Infinity'::float8", -1, 0, "held NaN or an infinity"},
      {base + "query=SELECT '12abc'", -1, 0, "held a number followed by other text"},
      {base + "metric=rows;query=SELECT 'NaN'::float8", 0, 1, ""},
      {base + "query=SELECT 1 WHERE false", -1, 0, "no rows"},
      {base + "tls=off;query=SELECT 1/0", -1, 0, "SQLSTATE 22012"},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(SqlJob("127.0.0.1", c.cfg, "nv_scram", env.password));
    EXPECT_EQ(c.rc, o.rc) << c.cfg << ": " << o.reason;
    if (c.rc == 0) {
      EXPECT_EQ(c.value, o.value) << c.cfg;
    } else {
      EXPECT_NE(std::string::npos, o.reason.find(c.reason)) << o.reason;
    }
  }
  // The context's login stands in when the device has none.
  SqlCollectorContext context{4000, "nv_md5", env.password};
  EXPECT_EQ(0, Collect(SqlJob("127.0.0.1", base + "query=SELECT 5"), &context).rc);
  const Outcome latency = Collect(SqlJob("127.0.0.1", base + "metric=latency;query=SELECT 1", "nv_trust"));
  EXPECT_EQ(0, latency.rc) << latency.reason;
  EXPECT_GT(latency.value, 0.0);
}

class SqlCollectorMariaDb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("NV_TEST_MYSQL_PORT").empty()) {
      if (Env("CI") == "true") FAIL() << "NV_TEST_MYSQL_* not set under CI";
      GTEST_SKIP() << "no MariaDB server (scripts/services.d/mariadb.sh start)";
    }
    base_ = "driver=mysql;port=" + Env("NV_TEST_MYSQL_PORT") + ";db=" + Env("NV_TEST_MYSQL_DB") + ";";
  }
  Outcome Run(const std::string& cfg, SqlCollectorContext* context = nullptr) {
    return Collect(SqlJob("127.0.0.1", base_ + cfg, Env("NV_TEST_MYSQL_USER"), Env("NV_TEST_MYSQL_PASSWORD")),
                   context);
  }
  std::string base_;
};

TEST_F(SqlCollectorMariaDb, ValuesRowsAndLatency) {
  Run("query=CREATE TABLE IF NOT EXISTS nv_sql_sensor (v INT)");
  struct Case {
    std::string cfg;
    int rc;
    double value;
    const char* reason;
  };
  const Case cases[] = {
      {"query=SELECT 42", 0, 42, ""},
      {"metric=rows;query=SELECT 42", 0, 1, ""},
      {"metric=rows;query=UPDATE nv_sql_sensor SET v = 1 WHERE v = 2", 0, 0, ""},
      {"query=UPDATE nv_sql_sensor SET v = 1 WHERE v = 2", -1, 0, "no rows"},
      {"query=SELECT NULL UNION ALL SELECT '42'", 0, 42, ""},
      {"metric=rows;query=SELECT NULL UNION ALL SELECT '42'", 0, 2, ""},
      {"query=SELECT NULL", -1, 0, "held no number"},
      {"query=SELECT 'x'", -1, 0, "held no number"},
      {"query=SELECT NULL UNION ALL SELECT '12abc' UNION ALL SELECT 5", -1, 0, "held a number followed by other text"},
      {"query=SELECT 'inf'", -1, 0, "held NaN or an infinity"},
      {"query=SELECT * FROM no_such_table", -1, 0, "refused the statement (error 1146)"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.cfg);
    EXPECT_EQ(c.rc, o.rc) << c.cfg << ": " << o.reason;
    if (c.rc == 0) {
      EXPECT_EQ(c.value, o.value) << c.cfg;
    } else {
      EXPECT_NE(std::string::npos, o.reason.find(c.reason)) << o.reason;
    }
  }
  const Outcome latency = Run("metric=latency;query=SELECT 42");
  EXPECT_EQ(0, latency.rc);
  EXPECT_GT(latency.value, 0.0);
  EXPECT_NE(latency.value, static_cast<double>(static_cast<int64_t>(latency.value)));  // fractions kept
}

// Each way a MariaDB sensor cannot read says its own reason, and no
// password: a wrong password, nothing listening, a server that never
// answers.
TEST_F(SqlCollectorMariaDb, FailuresSayWhy) {
  CScriptPeer silent;
  const int closed = ClosedPort();
  const std::string at = "127.0.0.1:" + Env("NV_TEST_MYSQL_PORT");
  struct Case {
    std::string cfg;
    std::string password;
    std::string reason;
  };
  const Case cases[] = {
      {base_ + "query=SELECT 1", "not-" + Env("NV_TEST_MYSQL_PASSWORD"),
       "The MySQL server at " + at + " refused the login: the user name or the password is wrong (error 1045)."},
      {"driver=mysql;port=" + std::to_string(closed) + ";query=SELECT 1", Env("NV_TEST_MYSQL_PASSWORD"),
       "Refused: 127.0.0.1 (TCP port " + std::to_string(closed) + ") refused the connection; nothing listens on that port"},
      {"driver=mysql;port=" + std::to_string(silent.Port()) + ";query=SELECT 1", Env("NV_TEST_MYSQL_PASSWORD"),
       "The MySQL server at 127.0.0.1:" + std::to_string(silent.Port()) + " did not answer the login in time."},
  };
  SqlCollectorContext context{1500, "", ""};
  for (const Case& c : cases) {
    const Outcome o = Collect(SqlJob("127.0.0.1", c.cfg, Env("NV_TEST_MYSQL_USER"), c.password), &context);
    EXPECT_EQ(-1, o.rc) << c.cfg;
    EXPECT_EQ(c.reason, o.reason) << c.cfg;
    EXPECT_EQ(std::string::npos, o.reason.find(Env("NV_TEST_MYSQL_PASSWORD"))) << o.reason;
  }
}

TEST_F(SqlCollectorMariaDb, TimeOutAndStopEndTheWait) {
  SqlCollectorContext two{2000, "", ""};
  const Outcome slow = Run("query=SELECT SLEEP(30)", &two);
  EXPECT_EQ(-1, slow.rc);
  EXPECT_GE(slow.ms, 1900);
  EXPECT_LT(slow.ms, 15000);
  EXPECT_NE(std::string::npos, slow.reason.find("in time")) << slow.reason;
  SqlCollectorContext thirty{30000, "", ""};
  StopAfter stop(600);
  const Outcome stopped = Run("query=SELECT SLEEP(30)", &thirty);
  const int64_t after = stop.SinceStop();
  EXPECT_EQ(-1, stopped.rc);
  EXPECT_LT(after, 2000);  // the wait notices the stop within a slice, not after 30 s
  EXPECT_NE(std::string::npos, stopped.reason.find("stopped")) << stopped.reason;
}

TEST_F(SqlCollectorMariaDb, VerifiedTlsNeedsTheRightCa) {
  const std::string ca = Env("NV_TEST_MYSQL_TLS_CA");
  if (ca.empty()) GTEST_SKIP() << "the server has no test CA";
  {
    ScopedEnv file("SSL_CERT_FILE", ca);
    const Outcome o = Run("tls=verify;query=SELECT 42");
    EXPECT_EQ(0, o.rc) << o.reason;
  }
  ScopedEnv other("SSL_CERT_FILE", fs::path(ca).parent_path() / "other-ca.pem");
  const Outcome o = Run("tls=verify;query=SELECT 42");
  EXPECT_EQ(-1, o.rc);
}

// MS SQL Server: two result sets, then whatever the script answers.
tdsfake::Reply TwoSets(const tdsfake::Request&) {
  using namespace tdsfake;
  Reply r;
  r.tokens = Int64Columns({"a"}) + Int64Row({{true, 0}}) + Int64Row({{false, 11}}) + Done(kMore | kCount, 2) +
             Int64Columns({"b"}) + Int64Row({{false, 20}}) + Int64Row({{false, 21}}) + Int64Row({{false, 22}}) +
             Done(kCount, 3);
  return r;
}

TEST(SqlCollectorMssql, ResultSetsTextRepairAndServerText) {
  tdsfake::CServer server(TwoSets);
  const std::string cfg = "driver=mssql;port=" + std::to_string(server.Port()) + ";";
  const Outcome value = Collect(SqlJob("127.0.0.1", cfg + "query=SELECT a", "sa", "pw"));
  EXPECT_EQ(0, value.rc) << value.reason;
  EXPECT_EQ(11.0, value.value);
  const Outcome rows = Collect(SqlJob("127.0.0.1", cfg + "metric=rows;query=SELECT \xff" "x", "sa", "pw"));
  EXPECT_EQ(0, rows.rc) << rows.reason;
  EXPECT_EQ(5.0, rows.value);
  const std::vector<tdsfake::Request> seen = server.Requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ("SELECT \xEF\xBF\xBDx", seen.back().text);
  // Without a port the server text names 1433, and keeps a named instance.
  SqlCollectorContext quick{1000, "", ""};
  const Outcome plain = Collect(SqlJob("127.0.0.1", "driver=mssql;query=SELECT 1", "sa", "pw"), &quick);
  EXPECT_NE(std::string::npos, plain.reason.find("127.0.0.1:1433")) << plain.reason;
  const Outcome named = Collect(SqlJob("127.0.0.1\\NVX", "driver=mssql;query=SELECT 1", "sa", "pw"), &quick);
  EXPECT_NE(std::string::npos, named.reason.find("127.0.0.1\\NVX")) << named.reason;
}

TEST(SqlCollectorMssql, SilentServerBoundsTheLoginAndStopsEndIt) {
  CScriptPeer silent;
  const std::string cfg = "driver=mssql;port=" + std::to_string(silent.Port()) + ";query=SELECT 1";
  SqlCollectorContext context{1500, "", ""};  // login seconds 2
  const Outcome o = Collect(SqlJob("127.0.0.1", cfg, "sa", "pw"), &context);
  EXPECT_EQ(-1, o.rc);
  EXPECT_GE(o.ms, 1400);
  EXPECT_LT(o.ms, 3000 + 10000);  // login seconds + 1 s, with room for a loaded machine
  SqlCollectorContext longer{20000, "", ""};
  StopAfter stop(300);
  const Outcome stopped = Collect(SqlJob("127.0.0.1", cfg, "sa", "pw"), &longer);
  const int64_t after = stop.SinceStop();
  EXPECT_EQ(-1, stopped.rc);
  EXPECT_LT(after, 5000);
  EXPECT_NE(std::string::npos, stopped.reason.find("stopped")) << stopped.reason;
}

// Each way an MS SQL Server sensor cannot log in says its own reason, and
// no password: a wrong password, nothing listening, a login never answered.
TEST(SqlCollectorMssql, FailedLoginsSayWhy) {
  tdsfake::CServer server(TwoSets);
  server.FailLogins(18456);
  CScriptPeer silent;
  const int closed = ClosedPort();
  auto cfg = [](int port) { return "driver=mssql;port=" + std::to_string(port) + ";query=SELECT 1"; };
  const struct {
    std::string cfg;
    std::string reason;
  } cases[] = {
      {cfg(server.Port()), "The MS SQL Server at 127.0.0.1:" + std::to_string(server.Port()) +
                               " refused the login: the user name or the password is wrong (error 18456)."},
      {cfg(closed), "The MS SQL Server at 127.0.0.1:" + std::to_string(closed) +
                        " refused the connection; nothing listens on that port."},
      {cfg(silent.Port()), "The MS SQL Server at 127.0.0.1:" + std::to_string(silent.Port()) +
                               " did not finish the login in time."},
  };
  SqlCollectorContext context{1500, "", ""};
  for (const auto& c : cases) {
    const Outcome o = Collect(SqlJob("127.0.0.1", c.cfg, "sa", "Secret-pw-7"), &context);
    EXPECT_EQ(-1, o.rc) << c.cfg;
    EXPECT_EQ(c.reason, o.reason) << c.cfg;
    EXPECT_EQ(std::string::npos, o.reason.find("Secret-pw-7"));
  }
}

int OpenDescriptors() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Relays a connection to the TDS stand-in after a delay, so that a login
// finishes only after the worker has left it.
void RelayAfter(int client, int port, int delayMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(server);
    return;
  }
  const int64_t until = CollectNowMs() + 10000;
  while (CollectNowMs() < until) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(p, 2, 100) <= 0) continue;
    char buf[8192];
    bool closed = false;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
      if (n <= 0) closed = true;
      else CScriptPeer::Write(i == 0 ? server : client, std::string(buf, static_cast<size_t>(n)));
    }
    if (closed) break;
  }
  close(server);
}

TEST(SqlCollectorMssql, ALoginThatFinishesAfterAStopIsClosedByItsThread) {
  tdsfake::CServer server(TwoSets);
  const int port = server.Port();
  const int fdsBefore = OpenDescriptors();
  std::optional<CScriptPeer> slow;
  slow.emplace([port](int fd) { RelayAfter(fd, port, 1200); });
  const std::string cfg = "driver=mssql;port=" + std::to_string(slow->Port()) + ";query=SELECT 1";
  const int64_t closedBefore = MssqlLateLoginsClosed();
  SqlCollectorContext context{4000, "", ""};  // login seconds 4: the relay answers within them
  {
    StopAfter stop(200);
    const Outcome o = Collect(SqlJob("127.0.0.1", cfg, "sa", "pw"), &context);
    EXPECT_LT(stop.SinceStop(), 1000);  // the worker left at the stop
    EXPECT_EQ(-1, o.rc);
    EXPECT_NE(std::string::npos, o.reason.find("stopped")) << o.reason;
  }
  const int64_t until = CollectNowMs() + 20000;
  while (MssqlLateLoginsClosed() == closedBefore && CollectNowMs() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(closedBefore + 1, MssqlLateLoginsClosed());
  EXPECT_LE(1, server.Connections());
  slow.reset();  // ends the relay once the closed login's connection is gone
  // No descriptor stays behind (earlier tests' leftovers may close meanwhile).
  EXPECT_LE(OpenDescriptors(), fdsBefore);
}

// SQLite: fixture files outside and inside the throwaway data home.
class SqlCollectorSqlite : public DataHomeEnvTest {
 protected:
  void SetUp() override {
    DataHomeEnvTest::SetUp();
    outside_ = Root() + "/outside";
    fs::create_directories(outside_);
    fs::create_directories(DefaultHome());
    fixture_ = outside_ + "/fixture.db";
    Make(fixture_, "CREATE TABLE t(v REAL); INSERT INTO t VALUES (4.5), (6), (7);");
    Make(DefaultHome() + "/monitor.db", "CREATE TABLE nrvn_s_device(id INTEGER);");
    Make(outside_ + "/product.db", "CREATE TABLE nrvn_s_device(id INTEGER);");
    Make(DefaultHome() + "/events.db", "CREATE TABLE e(id INTEGER);");
    fs::create_symlink(DefaultHome() + "/monitor.db", outside_ + "/link.db");
  }
  static void Make(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string outside_, fixture_;
};

TEST_F(SqlCollectorSqlite, ReadsAFixtureAndRefusesEverythingElse) {
  struct Case {
    std::string address;
    std::string cfg;
    int rc;
    double value;
    const char* reason;
  };
  const std::string db = "driver=sqlite;db=" + fixture_ + ";";
  const Case cases[] = {
      {"", db + "query=SELECT v FROM t", 0, 4.5, ""},
      {"", db + "metric=rows;query=SELECT v FROM t", 0, 3, ""},
      {fixture_, "driver=sqlite;query=SELECT count(*) FROM t", 0, 3, ""},  // the address as the path
      {"", db + "query=SELECT NULL", 0, 0, ""},
      {"", "driver=sqlite;db=" + outside_ + "/missing.db;query=SELECT 1", -1, 0, "does not exist"},
      {"", "driver=sqlite;db=outside/fixture.db;query=SELECT 1", -1, 0, "absolute"},
      {"", "driver=sqlite;db=" + DefaultHome() + "/monitor.db;query=SELECT 1", -1, 0, "data folder"},
      {"", "driver=sqlite;db=" + outside_ + "/link.db;query=SELECT 1", -1, 0, "symbolic link"},
      {"", "driver=sqlite;db=" + outside_ + "/product.db;query=SELECT 1", -1, 0, "service's own database"},
      {"", "driver=sqlite;db=" + outside_ + ";query=SELECT 1", -1, 0, "not a regular file"},
      {"", db + "query=ATTACH '" + outside_ + "/new.db' AS x", -1, 0, ""},
      {"", db + "query=PRAGMA journal_mode=WAL", -1, 0, ""},
      {"", db + "query=INSERT INTO t VALUES (1)", -1, 0, "only reads"},
      {"", db + "query=CREATE TABLE u(x)", -1, 0, "only reads"},
  };
  const std::string before = Bytes(fixture_);
  for (const Case& c : cases) {
    const Outcome o = Collect(SqlJob(c.address, c.cfg));
    EXPECT_EQ(c.rc, o.rc) << c.cfg << ": " << o.reason;
    if (c.rc == 0) {
      EXPECT_EQ(c.value, o.value) << c.cfg;
    } else {
      EXPECT_NE(std::string::npos, o.reason.find(c.reason)) << c.cfg << ": " << o.reason;
    }
  }
  EXPECT_EQ(before, Bytes(fixture_));
  EXPECT_FALSE(fs::exists(outside_ + "/new.db"));
  EXPECT_FALSE(fs::exists(fixture_ + "-wal"));
  EXPECT_FALSE(fs::exists(outside_ + "/missing.db"));
}

TEST_F(SqlCollectorSqlite, ALoopingStatementEndsAtTheTimeOut) {
  SqlCollectorContext context{700, "", ""};
  const Outcome o = Collect(
      SqlJob("", "driver=sqlite;db=" + fixture_ +
                     ";query=WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c"),
      &context);
  EXPECT_EQ(-1, o.rc);
  EXPECT_NE(std::string::npos, o.reason.find("time-out")) << o.reason;
  EXPECT_LT(o.ms, 15000);
}

}  // namespace
