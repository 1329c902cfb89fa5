// The MariaDB connection over a list of addresses: how a list reads (and
// which lists are refused, with the entry at fault), and, against the real
// server behind a proxy that stands for a failing node, that writers whose
// first address dies lose no write while the next address answers, even
// right after another connection failed to reopen there; that every
// connection goes to the address the process reached last; and that the log
// says which node was reached.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dialects/mysql_address_list.h"
#include "tests/storage/db_test_peer.h"
#include "tests/storage/dialects/tcp_drop_proxy.h"

namespace {

using dbtest::CTcpDropProxy;

struct ListCase {
  const char* text;
  const char* read;  // the addresses as MysqlAddressText writes them with port 3306, or the refusal
};

TEST(MysqlAddressList, ReadsHostsPortsAndIpv6AndNamesTheEntryAtFault) {
  const ListCase cases[] = {
      {"10.94.0.11", "10.94.0.11:3306"},
      {" 10.94.0.11 , 10.94.0.12:3307 ", "10.94.0.11:3306 10.94.0.12:3307"},
      {"db1.example,db2.example:3310,[fd00::3]:3308,fd00::4", "db1.example:3306 db2.example:3310 [fd00::3]:3308 [fd00::4]:3306"},
      {"[::1]", "[::1]:3306"},
      {"", "localhost:3306"},
      {"10.94.0.11,,10.94.0.12",
       "the list of database server addresses has an empty entry (two commas in a row, or a comma at an end)"},
      {"10.94.0.11,", "the list of database server addresses has an empty entry (two commas in a row, or a comma at "
                      "an end)"},
      {"10.94.0.11:0", "the port of the database server address \"10.94.0.11:0\" is not a number from 1 to 65535"},
      {"10.94.0.11:70000,b", "the port of the database server address \"10.94.0.11:70000\" is not a number from 1 to "
                             "65535"},
      {"a,10.94.0.12:", "the database server address \"10.94.0.12:\" ends in a colon without a port"},
      {"[fd00::3", "the database server address \"[fd00::3\" opens a bracket it does not close"},
      {"[fd00::3]x", "the database server address \"[fd00::3]x\" has text after its closing bracket"},
      {"db 1", "the database server address \"db 1\" contains a space"},
      {":3306", "the database server address \":3306\" names no host"},
      {"db;1", "the database server address \"db;1\" holds a character that no host name or address has"},
      {"[fe80::1%eth0]:3306,[fd00::]", "[fe80::1%eth0]:3306 [fd00::]:3306"},
      {"/run/mysqld/mysqld.sock", "the database server address \"/run/mysqld/mysqld.sock\" holds a character that no "
                                  "host name or address has"},
      {"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q", "the list of database server addresses has more than 16 entries"},
  };
  for (const ListCase& c : cases) {
    std::vector<nv_mysql_address_t> list;
    std::string why;
    const int rc = ParseMysqlAddressList(c.text, &list, &why);
    std::string read;
    for (const nv_mysql_address_t& a : list) read += (read.empty() ? "" : " ") + MysqlAddressText(a, 3306);
    EXPECT_EQ(c.read, rc == 0 ? read : why) << c.text;
    EXPECT_EQ(rc == 0, why.empty()) << c.text;
  }
}

// Writers on connections of their own to "proxy,server": the proxy carries
// them until it fails, then every write must still be stored.
class MysqlAddressListTest : public ::testing::TestWithParam<CTcpDropProxy::Failure> {
 protected:
  void SetUp() override {
    NV_REQUIRE_MYSQL(env_);
    if (env_.host != "127.0.0.1") GTEST_SKIP() << "the proxy forwards to 127.0.0.1 only";
    server_.reset(new dbtest::MysqlDb(env_, "addresslist"));
    proxy_.reset(new CTcpDropProxy(env_.port));
    ASSERT_GT(proxy_->Port(), 0);
    char log[] = "/tmp/nv-addresslist-log-XXXXXX";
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
  std::string ProxyAddress() const { return "127.0.0.1:" + std::to_string(proxy_->Port()); }
  std::string ServerAddress() const { return "127.0.0.1:" + std::to_string(env_.port); }
  // A connection to the test database at the address text.
  std::unique_ptr<CDBU> Connect(const std::string& target) {
    std::unique_ptr<CDBU> db(new CDBU(CDBU::kMysql));
    db->SetPort(3306);  // every address of these lists names its port
    db->SetCredentials(env_.user.c_str(), env_.password.c_str());
    db->SetDatabaseName(server_->name.c_str());
    db->SetUtf8Mode(1);
    EXPECT_EQ(0, db->ConnectToDBServer(target.c_str())) << db->LastErrorText();
    return db;
  }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::MysqlDb> server_;
  std::unique_ptr<CTcpDropProxy> proxy_;
  std::string log_;
};

TEST_P(MysqlAddressListTest, WritersLoseNoWriteWhenTheFirstAddressFails) {
  const std::string list = ProxyAddress() + "," + ServerAddress();
  std::unique_ptr<CDBU> main = Connect(list);
  ASSERT_EQ(0, main->Update("CREATE TABLE w (id BIGINT AUTO_INCREMENT PRIMARY KEY, writer INT, n INT)", -1))
      << main->LastErrorText();
  EXPECT_EQ(0u, main->ConnectedServerText().find(ProxyAddress() + " (address 1 of the 2 in the list), server "))
      << main->ConnectedServerText();
  // A connection that knows only the failing node.
  std::unique_ptr<CDBU> alone = Connect(ProxyAddress());
  constexpr int kWriters = 4, kBefore = 20, kAfter = 60;
  std::vector<std::unique_ptr<CDBU>> dbs;
  for (int i = 0; i < kWriters; ++i) {
    dbs.emplace_back(new CDBU(CDBU::kMysql));
    ASSERT_EQ(0, dbs.back()->ConnectLike(main.get())) << dbs.back()->LastErrorText();
  }
  EXPECT_EQ(kWriters + 2, proxy_->Forwarded()) << "every connection went to the first address";

  std::atomic<int> refused{0}, stored{0};
  std::vector<std::string> reasons(kWriters);
  auto write = [&](int writer, int from, int to) {
    CDBU* db = dbs[static_cast<size_t>(writer)].get();
    for (int n = from; n < to; ++n) {
      const std::string sql =
          "INSERT INTO w (writer, n) VALUES (" + std::to_string(writer) + ", " + std::to_string(n) + ")";
      if (CDBU::UpdateWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size())) == 1) {
        ++stored;
      } else {
        ++refused;
        reasons[static_cast<size_t>(writer)] = db->LastErrorText();
      }
    }
  };
  auto run = [&](int from, int to) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) threads.emplace_back(write, i, from, to);
    for (std::thread& t : threads) t.join();
  };
  run(0, kBefore);
  ASSERT_EQ(kWriters * kBefore, stored.load());

  proxy_->Drop(GetParam());
  // The lone connection fails: its only address is down, and its reopen
  // marks that address as failed for the whole process.
  EXPECT_EQ(-1, alone->Update("DO 1", -1));
  EXPECT_EQ(-1, alone->Update("DO 1", -1));
  EXPECT_STREQ("mysql: reopening the lost connection failed - statement not sent (another attempt follows after 3 "
               "s, or as soon as the server's port answers again)",
               alone->LastErrorText());
  // The writers' next address answers: none of their writes is refused.
  run(kBefore, kBefore + kAfter);
  for (const std::string& why : reasons) EXPECT_EQ("", why);
  EXPECT_EQ(0, refused.load());
  EXPECT_EQ(kWriters * (kBefore + kAfter), stored.load());
  int64_t rows = 0;
  ASSERT_EQ(1, CDBU::SelectFirstInt64(main.get(), "SELECT COUNT(DISTINCT writer, n) FROM w", &rows))
      << main->LastErrorText();
  EXPECT_EQ(kWriters * (kBefore + kAfter), rows);
  EXPECT_EQ(0u, main->ConnectedServerText().find(ServerAddress() + " (address 2 of the 2 in the list), server "))
      << main->ConnectedServerText();

  // A new connection goes straight to the address that answered.
  std::unique_ptr<CDBU> later(new CDBU(CDBU::kMysql));
  ASSERT_EQ(0, later->ConnectLike(main.get())) << later->LastErrorText();
  EXPECT_EQ(0u, later->ConnectedServerText().find(ServerAddress() + " (address 2 of the 2 in the list)"))
      << later->ConnectedServerText();

  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("[db] a lost database connection to " + ProxyAddress() +
                                        " was reopened: connected to " + ServerAddress() +
                                        " (address 2 of the 2 in the list), server "))
      << log;
  EXPECT_NE(std::string::npos, log.find("[db] a lost database connection could not be reopened: mysql_real_connect() "
                                        "failed: "))
      << log;
}

INSTANTIATE_TEST_SUITE_P(Failures, MysqlAddressListTest,
                         ::testing::Values(CTcpDropProxy::Failure::kCloseAtAccept,
                                           CTcpDropProxy::Failure::kStopListening),
                         [](const ::testing::TestParamInfo<CTcpDropProxy::Failure>& i) {
                           return std::string(i.param == CTcpDropProxy::Failure::kCloseAtAccept ? "CloseAtAccept"
                                                                                                 : "StopListening");
                         });

// Every address of a list down: one sentence names each with its reason.
TEST(MysqlAddressListDown, AConnectToAListOfClosedPortsNamesEachAddress) {
  CTcpDropProxy a(9), b(9);
  const int pa = a.Port(), pb = b.Port();
  a.Drop(CTcpDropProxy::Failure::kStopListening);
  b.Drop(CTcpDropProxy::Failure::kStopListening);
  CDBU db(CDBU::kMysql);
  db.SetLoginTimeout(5);
  const std::string list = "127.0.0.1:" + std::to_string(pa) + ", 127.0.0.1:" + std::to_string(pb);
  // The listeners close on their own threads; the ports stay closed after.
  for (int i = 0; i < 100 && db.ConnectToDBServer(list.c_str()) == 0; ++i) usleep(20000);
  const std::string text = db.LastErrorText();
  EXPECT_EQ(0u, text.find("mysql_real_connect() failed at each of the 2 addresses of the list: 127.0.0.1:" +
                          std::to_string(pa) + ": "))
      << text;
  EXPECT_NE(std::string::npos, text.find("; 127.0.0.1:" + std::to_string(pb) + ": ")) << text;
  EXPECT_NE(std::string::npos, text.find("connection refused")) << text;
  CDBU bad(CDBU::kMysql);
  EXPECT_EQ(-1, bad.ConnectToDBServer("10.0.0.1,,10.0.0.2"));
  EXPECT_STREQ("mysql_real_connect() not tried: the list of database server addresses has an empty entry (two "
               "commas in a row, or a comma at an end)",
               bad.LastErrorText());
}

}  // namespace
