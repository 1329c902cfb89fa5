// Further connections made like a shared CDBU, on SQLite and on the test
// MariaDB server: leases held at once are distinct connections that read
// what the shared one committed, a caller waits when every connection is
// leased, closed connections open again, and a shared CDBU that cannot be
// copied leaves the lease on the shared one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "tests/storage/db_test_peer.h"

namespace {

using dbtest::Rows;

class ConnectionPoolTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    if (GetParam() == CDBU::kSqlite) {
      sqlite_ = std::make_unique<dbtest::SqliteDb>("pool");
      model_ = sqlite_->get();
    } else {
      NV_REQUIRE_MYSQL(env_);
      server_ = std::make_unique<dbtest::MysqlDb>(env_, "pool");
      mysql_ = server_->Connect();
      model_ = mysql_.get();
    }
    ASSERT_TRUE(model_);
    ASSERT_GE(model_->Update("CREATE TABLE t (id BIGINT PRIMARY KEY)", -1), 0) << model_->LastErrorText();
    ASSERT_EQ(1, model_->Update("INSERT INTO t VALUES (1)", -1));
  }
  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<dbtest::MysqlDb> server_;
  std::unique_ptr<CDBU> mysql_;
  CDBU* model_ = nullptr;
};

TEST_P(ConnectionPoolTest, LeasesHeldAtOnceAreConnectionsOfTheirOwnThatReadWhatTheSharedOneCommitted) {
  CDBUConnectionPool pool(model_, 2);
  {
    CDBUConnectionPool::Lease a = pool.Acquire();
    CDBUConnectionPool::Lease b = pool.Acquire();
    ASSERT_NE(a.Db(), b.Db());
    EXPECT_NE(a.Db(), model_);
    EXPECT_NE(b.Db(), model_);
    EXPECT_EQ(2u, pool.OpenCount());
    EXPECT_EQ((std::vector<std::string>{"1"}), Rows(a.Db(), "SELECT id FROM t"));
    ASSERT_EQ(1, model_->Update("INSERT INTO t VALUES (2)", -1));
    EXPECT_EQ((std::vector<std::string>{"2"}), Rows(b.Db(), "SELECT COUNT(*) FROM t"));
    EXPECT_EQ((std::vector<std::string>{"2"}), Rows(a.Db(), "SELECT COUNT(*) FROM t"));

    // Every connection is leased: the next caller waits for one.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
      CDBUConnectionPool::Lease c = pool.Acquire();
      got = c.Db() != nullptr && c.Db() != model_;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    {
      // It waits on the slot of its own thread: either may be it.
      CDBUConnectionPool::Lease ra = std::move(a);
      CDBUConnectionPool::Lease rb = std::move(b);
    }
    waiter.join();
    EXPECT_TRUE(got.load());
  }
  pool.Close();
  EXPECT_EQ(0u, pool.OpenCount());
  CDBUConnectionPool::Lease again = pool.Acquire();
  EXPECT_NE(again.Db(), model_);
  EXPECT_EQ((std::vector<std::string>{"2"}), Rows(again.Db(), "SELECT COUNT(*) FROM t"));
}

TEST_P(ConnectionPoolTest, ManyThreadsReadSideBySide) {
  CDBUConnectionPool pool(model_, 3);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        CDBUConnectionPool::Lease lease = pool.Acquire();
        if (Rows(lease.Db(), "SELECT id FROM t") != std::vector<std::string>{"1"}) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_LE(pool.OpenCount(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ConnectionPoolTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param == CDBU::kSqlite ? std::string("Sqlite") : std::string("Mariadb");
                         });

TEST(ConnectionPool, ASharedConnectionThatCannotBeCopiedKeepsTheLeaseOnItself) {
  CDBU never(CDBU::kSqlite);  // never connected: nothing to copy
  CDBUConnectionPool pool(&never, 2);
  EXPECT_EQ(&never, pool.Acquire().Db());
  EXPECT_EQ(0u, pool.OpenCount());

  // A database whose folder is gone cannot be opened a second time.
  dbtest::SqliteDb db("pool_gone");
  std::error_code ec;
  std::filesystem::remove_all(db.dir, ec);
  CDBUConnectionPool gone(db.get(), 2);
  EXPECT_EQ(db.get(), gone.Acquire().Db());
  EXPECT_EQ(0u, gone.OpenCount());
}

}  // namespace
