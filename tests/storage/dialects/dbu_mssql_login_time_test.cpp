// db-library's one login time-out of the process: while logins are in
// flight the largest they asked for is in force, so a short login started
// beside a long one does not cut it.
#include "storage/dialects/dbu_mssql_login_time.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

TEST(MssqlLoginTime, TheLargestLoginInFlightIsInForce) {
  std::optional<CMssqlLoginTime> longer;
  {
    CMssqlLoginTime first(2);
    EXPECT_EQ(2, MssqlLoginTimeInForce());
    longer.emplace(30);
    EXPECT_EQ(30, MssqlLoginTimeInForce());
    CMssqlLoginTime shorter(5);  // beside the 30 s login: that one keeps its time
    EXPECT_EQ(30, MssqlLoginTimeInForce());
    CMssqlLoginTime again(30);
    EXPECT_EQ(30, MssqlLoginTimeInForce());
  }
  // One 30 s login is still in flight.
  {
    CMssqlLoginTime next(4);
    EXPECT_EQ(30, MssqlLoginTimeInForce());
  }
  longer.reset();
  CMssqlLoginTime alone(4);
  EXPECT_EQ(4, MssqlLoginTimeInForce());
  CMssqlLoginTime zero(0);  // counts as 1
  EXPECT_EQ(4, MssqlLoginTimeInForce());
}

}  // namespace
