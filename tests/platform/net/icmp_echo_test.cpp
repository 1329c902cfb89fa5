// Which ICMP socket kind the range of net.ipv4.ping_group_range admits.
#include "platform/net/icmp_echo.h"

#include <gtest/gtest.h>

TEST(PingGroupRange, AdmitsGroupsInsideTheRangeOnly) {
  EXPECT_TRUE(PingGroupRangeAdmits("0\t2147483647\n", {1000}));
  EXPECT_TRUE(PingGroupRangeAdmits("100 200", {5, 150}));
  EXPECT_FALSE(PingGroupRangeAdmits("1\t0\n", {0, 1}));  // the kernel's "nobody"
  EXPECT_FALSE(PingGroupRangeAdmits("100 200", {99, 201}));
  EXPECT_FALSE(PingGroupRangeAdmits("", {0}));
}
