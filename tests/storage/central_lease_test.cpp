// The product database lease as two centrals meet it, on SQLite and on
// MariaDB: the first takes it, a second is told who holds it (node and data
// home) for as long as the holder renews it, the same central started again
// takes it at once, a lapsed lease is taken over, and a holder whose lease
// was taken learns it at its next renewal. A lapse is made by ageing the
// row, as the database's clock would.
#include "storage/central_lease.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

class CentralLeaseTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    if (GetParam() == CDBU::kMysql) {
      NV_REQUIRE_MYSQL(env_);
      server_ = std::make_unique<dbtest::MysqlDb>(env_, "centrallease");
      for (auto* db : {&a_, &b_}) *db = server_->Connect();
    } else {
      sqlite_ = std::make_unique<dbtest::SqliteDb>("centrallease");
      for (auto* db : {&a_, &b_}) {
        db->reset(new CDBU(CDBU::kSqlite));
        ASSERT_EQ(0, (*db)->ConnectToDBServer(sqlite_->path.c_str()));
      }
    }
    ASSERT_TRUE(a_ && b_);
    std::string create, exists;
    for (int i = 0; i < SchemaTableCount(); ++i)
      if (SchemaTableName(i) == std::string("nrvn_s_central_lease")) {
        ASSERT_EQ(0, SchemaTableSql(i, GetParam(), &create, &exists));
        ASSERT_EQ(0, a_->CreateTable(create.c_str(), -1, exists.c_str(), -1)) << a_->LastErrorText();
      }
  }
  // The holder's last renewal set back by the lapse and a second.
  void Lapse() {
    const std::string sql = "UPDATE nrvn_s_central_lease SET renewed_at = renewed_at - " +
                            std::to_string(kCentralLeaseLapseS + 1) + " WHERE id = 1";
    ASSERT_EQ(1, a_->Update(sql.c_str(), -1)) << a_->LastErrorText();
  }

  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::MysqlDb> server_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
  std::unique_ptr<CDBU> a_, b_;
};

TEST_P(CentralLeaseTest, OneCentralHoldsItAndASecondTakesItOnlyOnceItLapsed) {
  nv_central_lease_holder_t h;
  std::string why;
  CCentralLease first(a_.get(), NewCentralRunId(), "p1", "/srv/norvane/monitor");
  CCentralLease second(b_.get(), NewCentralRunId(), "p2", "/srv/norvane/monitor");
  ASSERT_EQ(32u, first.Run().size());
  ASSERT_NE(first.Run(), second.Run());

  EXPECT_EQ(1, first.Acquire(&h, &why)) << why;
  // The second is told who writes the database.
  EXPECT_EQ(0, second.Acquire(&h, &why)) << why;
  EXPECT_EQ("p1", h.node);
  EXPECT_EQ("/srv/norvane/monitor", h.home);
  EXPECT_EQ(first.Run(), h.run);
  EXPECT_LE(h.renewedAgoS, 1);
  EXPECT_EQ(1, first.Renew(&h, &why)) << why;
  EXPECT_EQ(0, second.Acquire(&h, &why));

  // The first central started again on its node and data home: its earlier
  // run has ended, so the new one takes the lease at once.
  CCentralLease again(b_.get(), NewCentralRunId(), "p1", "/srv/norvane/monitor");
  EXPECT_EQ(1, again.Acquire(&h, &why)) << why;
  // The earlier run learns at its next renewal that it lost it.
  EXPECT_EQ(0, first.Renew(&h, &why));
  EXPECT_EQ(again.Run(), h.run);

  // Not renewed for the lapse: taken over.
  Lapse();
  EXPECT_EQ(1, second.Acquire(&h, &why)) << why;
  EXPECT_EQ(0, again.Renew(&h, &why));
  EXPECT_EQ("p2", h.node);

  // Given up at a stop: the next central takes it at once.
  EXPECT_EQ(0, again.Release());  // not its lease any more: nothing changes
  EXPECT_EQ(0, first.Acquire(&h, &why));
  EXPECT_EQ(0, second.Release());
  EXPECT_EQ(1, first.Acquire(&h, &why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Dialects, CentralLeaseTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                           return std::string(i.param == CDBU::kMysql ? "Mariadb" : "Sqlite");
                         });

}  // namespace
