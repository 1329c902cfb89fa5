// A MariaDB connection over the nodes of a cluster when one node fails as
// real cluster nodes do: one that goes silent (its packets dropped by
// nftables in a network namespace of the test's own, not refused) while
// statements wait on it, and a real Galera node that leaves its primary
// component and answers 1047. The silent node's statements end at their
// bound and the connection moves on: a read in flight is answered by the
// next node, a transaction in flight runs whole once more there, and a
// change sent outside a transaction is not sent again (it was stored once,
// and the caller is told its outcome is unknown). A 1047 node is left at
// once, by the connection that met it and by those that did not yet.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_statement_bound.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/dbu_transaction_retry.h"
#include "tests/service/loopback_ports.h"
#include "tests/storage/db_test_peer.h"

namespace {

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

bool Installed(const char* program) { return access(program, X_OK) == 0; }

// A MariaDB server of the test's own (scripts/services.d/mariadb.sh), with
// the extra environment given; removed at the end.
struct OwnServer {
  explicit OwnServer(const std::string& environment) : dir(dbtest::TempDir("clusternode")) {
    int status = 0;
    const std::string out =
        dbtest::MariadbScript("instance-start '" + (dir / "db").string() + "'", &status, environment);
    std::istringstream in(out);
    in >> port >> user >> password;
    if (status != 0 || port == 0) ADD_FAILURE() << "the server did not start: " << out;
  }
  ~OwnServer() {
    int status = 0;
    dbtest::MariadbScript("instance-remove '" + (dir / "db").string() + "'", &status, "");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // A statement as root through the server's socket; its output.
  std::string Root(const std::string& sql) const {
    return Shell("mariadb --no-defaults -N --socket='" + (dir / "db" / "sock").string() + "' -uroot -e \"" + sql + "\"");
  }
  std::filesystem::path dir;
  int port = 0;
  std::string user, password;
};

class MysqlClusterNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the test's own servers and network namespace need root";
    if (!Installed("/usr/sbin/mariadbd")) GTEST_SKIP() << "mariadb-server is not installed";
    char log[] = "/tmp/nv-clusternode-log-XXXXXX";
    const int fd = mkstemp(log);
    ASSERT_GE(fd, 0);
    close(fd);
    log_ = log;
    ASSERT_EQ(0, LogOpen(log_.c_str(), 0, 0));
  }
  void TearDown() override {
    LogClose();
    if (!log_.empty()) std::remove(log_.c_str());
  }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::unique_ptr<CDBU> Connect(const std::string& target, const std::string& user,
                                       const std::string& password, const std::string& database) {
    std::unique_ptr<CDBU> db(new CDBU(CDBU::kMysql));
    db->SetPort(3306);
    db->SetCredentials(user.c_str(), password.c_str());
    db->SetDatabaseName(database.c_str());
    db->SetUtf8Mode(1);
    EXPECT_EQ(0, db->ConnectToDBServer(target.c_str())) << target << ": " << db->LastErrorText();
    return db;
  }
  static int64_t Int(CDBU* db, const std::string& sql) {
    int64_t v = -1;
    EXPECT_EQ(1, CDBU::SelectFirstInt64(db, sql, &v)) << sql << ": " << db->LastErrorText();
    return v;
  }

  std::string log_;
};

// One server reached as 127.0.0.2 (the node that goes silent) and as
// 127.0.0.1 (the next node), in a network namespace of the test's own. The
// silent node's answers are dropped: a statement sent to it still runs
// there, so a change whose answer never came was stored, and must not be
// stored twice.
TEST_F(MysqlClusterNodeTest, ASilentNodeIsLeftAndOnlyWhatIsSafeRunsAgain) {
  if (!Installed("/usr/sbin/nft")) GTEST_SKIP() << "nftables is not installed";
  ASSERT_EQ(0, unshare(CLONE_NEWNET)) << strerror(errno);
  ASSERT_EQ("", Shell("ip link set lo up"));
  OwnServer server("NV_MARIADB_BIND=0.0.0.0");
  ASSERT_GT(server.port, 0);
  const std::string port = std::to_string(server.port);
  const std::string silent = "127.0.0.2:" + port, next = "127.0.0.1:" + port;
  std::unique_ptr<CDBU> admin = Connect(next, server.user, server.password, "nvt_main");
  ASSERT_TRUE(admin);
  ASSERT_GE(admin->Update("CREATE TABLE t (id INT PRIMARY KEY, v INT NOT NULL)", -1), 0) << admin->LastErrorText();
  ASSERT_EQ(2, admin->Update("INSERT INTO t VALUES (1, 0), (2, 0)", -1)) << admin->LastErrorText();
  ASSERT_GE(admin->Update("CREATE TABLE note (id INT AUTO_INCREMENT PRIMARY KEY, what VARCHAR(16))", -1), 0);

  const std::string drop = "nft add table inet nvtest && nft add chain inet nvtest in '{ type filter hook input "
                           "priority 0; }' && nft add rule inet nvtest in ip saddr 127.0.0.2 tcp sport " + port +
                           " drop";

  // Two connections to the list, both on its first node.
  const std::string list = silent + "," + next;
  std::unique_ptr<CDBU> writer = Connect(list, server.user, server.password, "nvt_main");
  std::unique_ptr<CDBU> reader = Connect(list, server.user, server.password, "nvt_main");
  ASSERT_TRUE(writer && reader);
  for (CDBU* db : {writer.get(), reader.get()})
    ASSERT_EQ(0u, db->ConnectedServerText().find(silent + " (address 1 of the 2 in the list)"))
        << db->ConnectedServerText();
  ASSERT_EQ("", Shell(drop));
  // A change sent outside a transaction to the silent node: stored there
  // once, not sent again, and its outcome said unknown.
  {
    CDBUStatementBound bound(2000);
    const char sql[] = "UPDATE t SET v = v + 1 WHERE id = 1";
    EXPECT_EQ(-1, CDBU::UpdateWithRetry(writer.get(), sql, sizeof sql - 1));
    const std::string text = writer->LastErrorText();
    EXPECT_NE(std::string::npos, text.find("the database server at " + silent + " sent nothing for 2 s during a "
                                           "statement"))
        << text;
    EXPECT_NE(std::string::npos, text.find("whether the change was stored is unknown, so it is not sent again"))
        << text;
  }
  EXPECT_EQ(1, Int(admin.get(), "SELECT v FROM t WHERE id = 1"));
  // The other connection sends nothing more to that node: its next
  // statement, without a retry, is answered by the next one.
  EXPECT_EQ(std::vector<std::string>{"1"}, dbtest::Rows(reader.get(), "SELECT v FROM t WHERE id = 1"));
  EXPECT_EQ(0u, reader->ConnectedServerText().find(next)) << reader->ConnectedServerText();
  EXPECT_EQ(1, Int(writer.get(), "SELECT v FROM t WHERE id = 1"));
  EXPECT_EQ(0u, writer->ConnectedServerText().find(next)) << writer->ConnectedServerText();
  EXPECT_NE(std::string::npos, Log().find("[db] the database server at " + silent + " sent nothing for 2 s")) << Log();
  EXPECT_NE(std::string::npos, Log().find("[db] a lost database connection to " + silent + " was reopened: connected "
                                          "to " + next))
      << Log();

  // The node answers again; a connection of another list (127.0.0.3 is the
  // same server) starts on it.
  ASSERT_EQ("", Shell("nft delete table inet nvtest"));
  const std::string third = "127.0.0.3:" + port;
  std::unique_ptr<CDBU> worker = Connect(silent + "," + third, server.user, server.password, "nvt_main");
  ASSERT_TRUE(worker);
  ASSERT_EQ(0u, worker->ConnectedServerText().find(silent)) << worker->ConnectedServerText();
  const int64_t workerThread = Int(worker.get(), "SELECT CONNECTION_ID()");
  // A transaction in flight when the node goes silent: its change runs
  // there (and holds the row), its answer never comes. The node's session
  // is ended once the work waits for that row on the next node, as a node
  // outside the cluster's group holds no row of the others.
  std::atomic<bool> done{false};
  std::thread reaper([&] {
    std::unique_ptr<CDBU> watch = Connect(next, server.user, server.password, "nvt_main");
    for (int i = 0; i < 1200 && !done; ++i) {
      if (Int(watch.get(), "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT'") > 0) {
        watch->Update(("KILL " + std::to_string(workerThread)).c_str(), -1);
        return;
      }
      usleep(100000);
    }
  });
  int attempts = 0;
  std::string silenced;
  TransactionRunOutcome outcome;
  RunTransactionWithRetry(
      worker.get(),
      [&](CDBUTransaction& tx) {
        // The first attempt waits 2 s for the silent node; the second as
        // long as the reaper needs.
        CDBUStatementBound bound(++attempts == 1 ? 2000 : 120000);
        if (tx.Insert("INSERT INTO note (what) VALUES ('moved')", "the note") < 0) return -1;
        if (attempts == 1) silenced = Shell(drop);
        return tx.Update("UPDATE t SET v = v + 10 WHERE id = 2", "the sum") < 0 ? -1 : 0;
      },
      &outcome);
  done = true;
  reaper.join();
  ASSERT_EQ("", silenced);
  // It ran whole once more on the next node, and is stored once.
  EXPECT_TRUE(outcome.committed) << outcome.failure << " / " << outcome.detail;
  EXPECT_TRUE(outcome.retried);
  EXPECT_EQ(2, attempts);
  EXPECT_EQ(10, Int(admin.get(), "SELECT v FROM t WHERE id = 2"));
  EXPECT_EQ(1, Int(admin.get(), "SELECT COUNT(*) FROM note"));
  EXPECT_EQ(0u, worker->ConnectedServerText().find(third)) << worker->ConnectedServerText();
  EXPECT_EQ(11, Int(worker.get(), "SELECT SUM(v) FROM t"));
}

// A real Galera node first in the list, the shared test server second; the
// Galera node leaves its primary component under its connections.
TEST_F(MysqlClusterNodeTest, ANodeOutsideThePrimaryComponentIsLeftAtOnce) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  if (env.host != "127.0.0.1") GTEST_SKIP() << "the Galera node listens on 127.0.0.1 only";
  if (access("/usr/lib/galera/libgalera_smm.so", F_OK) != 0) GTEST_SKIP() << "galera-4 is not installed";
  dbtest::MysqlDb shared(env, "galera1047");
  const int group = nvtest::ReserveLoopbackPort();
  OwnServer galera("NV_MARIADB_EXTRA='--wsrep-on=ON --wsrep-provider=/usr/lib/galera/libgalera_smm.so "
                   "--wsrep-cluster-address=gcomm:// --wsrep-node-address=127.0.0.1 --binlog-format=ROW "
                   "--innodb-autoinc-lock-mode=2 --wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:" +
                   std::to_string(group) + "'");
  ASSERT_GT(galera.port, 0);
  EXPECT_EQ("Primary\n", galera.Root("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                                     "VARIABLE_NAME = 'wsrep_cluster_status'"));
  // The same account and database on both nodes, as a cluster has them.
  EXPECT_EQ("", galera.Root("ALTER USER '" + galera.user + "'@'127.0.0.1' IDENTIFIED BY '" + env.password +
                            "'; GRANT ALL ON " + shared.name + ".* TO '" + galera.user + "'@'127.0.0.1'; CREATE "
                            "DATABASE " + shared.name + "; CREATE TABLE " + shared.name +
                            ".t (id INT AUTO_INCREMENT PRIMARY KEY, what VARCHAR(16))"));
  std::unique_ptr<CDBU> admin = shared.Connect();
  ASSERT_TRUE(admin);
  ASSERT_GE(admin->Update("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, what VARCHAR(16))", -1), 0);

  const std::string node = "127.0.0.1:" + std::to_string(galera.port);
  const std::string next = "127.0.0.1:" + std::to_string(env.port);
  const std::string list = node + "," + next;
  std::unique_ptr<CDBU> met = Connect(list, env.user, env.password, shared.name);
  std::unique_ptr<CDBU> idle = Connect(list, env.user, env.password, shared.name);
  ASSERT_TRUE(met && idle);
  ASSERT_EQ(0u, met->ConnectedServerText().find(node)) << met->ConnectedServerText();
  ASSERT_EQ(0u, idle->ConnectedServerText().find(node)) << idle->ConnectedServerText();

  // The node stops taking statements for its application while its
  // connections stay, as a node cut off from its group does.
  EXPECT_EQ("", galera.Root("SET GLOBAL wsrep_reject_queries = ALL"));

  // The connection that meets the 1047 runs its change on the next node.
  const char insert[] = "INSERT INTO t (what) VALUES ('after')";
  EXPECT_EQ(1, CDBU::UpdateWithRetry(met.get(), insert, sizeof insert - 1)) << met->LastErrorText() << Log();
  EXPECT_EQ(0u, met->ConnectedServerText().find(next)) << met->ConnectedServerText();
  EXPECT_NE(std::string::npos,
            Log().find("[db] the database server at " + node + " answered \"WSREP has not yet prepared node for "
                       "application use\" (error 1047): its connections move to the next node of the list"))
      << Log();
  // One that did not meet it sends nothing more to that node: its first
  // statement, without a retry, is answered by the next node.
  EXPECT_EQ(std::vector<std::string>{"after"}, dbtest::Rows(idle.get(), "SELECT what FROM t"));
  EXPECT_EQ(0u, idle->ConnectedServerText().find(next)) << idle->ConnectedServerText();
  EXPECT_EQ(std::vector<std::string>{"after"}, dbtest::Rows(admin.get(), "SELECT what FROM t"));

  // The node leaves its primary component (and ends its sessions): it
  // still takes connections, but a new one goes past it.
  EXPECT_EQ("", galera.Root("SET GLOBAL wsrep_reject_queries = NONE"));
  galera.Root("SET GLOBAL wsrep_cluster_address = 'gcomm://127.0.0.1:" +
              std::to_string(nvtest::ReserveLoopbackPort()) + "'");
  std::string ready;
  for (int i = 0; i < 300 && ready != "OFF\n"; ++i) {
    ready = galera.Root("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
                        "'wsrep_ready'");
    if (ready != "OFF\n") usleep(100000);
  }
  ASSERT_EQ("OFF\n", ready);
  std::unique_ptr<CDBU> later = Connect(list, env.user, env.password, shared.name);
  ASSERT_TRUE(later);
  EXPECT_EQ(0u, later->ConnectedServerText().find(next + " (address 2 of the 2 in the list)"))
      << later->ConnectedServerText();
  EXPECT_EQ(std::vector<std::string>{"after"}, dbtest::Rows(later.get(), "SELECT what FROM t"));
}

}  // namespace
