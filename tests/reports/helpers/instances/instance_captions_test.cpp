// The phrase naming instances and the caption of an instance aggregate.
#include "reports/helpers/instances/instance_captions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(InstancesPhraseTest, SortedDistinctNamesOrACount) {
  struct Case {
    std::vector<std::string> names;
    const char* want;
  };
  const std::vector<Case> cases = {
      {{}, "an instance"},
      {{"", ""}, "an instance"},
      {{"eth0"}, "eth0"},
      {{"b", "a", "a", ""}, "a or b"},
      {{"c", "a", "b"}, "a, b or c"},
      {{"d", "c", "a", "b"}, "a, b, c or d"},
      {{"e", "d", "c", "a", "b"}, "one of 5 instances"},
      {{"e", "d", "c", "a", "b", "a"}, "one of 5 instances"},
  };
  for (const Case& c : cases) EXPECT_EQ(InstancesPhrase(c.names), c.want);
}

TEST(InstanceAggregateCaptionTest, OneInstanceOrTheModeWithTheChosenOne) {
  const std::vector<std::string> keys = {"K:eth0", "K:eth1", "K:eth2", "K", "L:eth3"};
  const std::vector<uint8_t> all = {1, 1, 1, 1, 1};
  EXPECT_EQ(InstanceAggregateCaption(keys, "K", {1, 0, 0, 1, 1}, 2, 0), "instance eth0");
  EXPECT_EQ(InstanceAggregateCaption(keys, "K", all, 2, 1), "highest of 3 instances (eth1 at the newest reading)");
  EXPECT_EQ(InstanceAggregateCaption(keys, "K", all, 1, 2), "lowest of 3 instances (eth2 at the newest reading)");
  EXPECT_EQ(InstanceAggregateCaption(keys, "K", all, 0, 1), "sum of 3 instances");
  EXPECT_EQ(InstanceAggregateCaption(keys, "K", all, 2, 3), "highest of 3 instances");  // K itself is no instance
  EXPECT_EQ(InstanceAggregateCaption(keys, "K", all, 2, 99), "highest of 3 instances");
  EXPECT_EQ(InstanceAggregateCaption(keys, "K", {1, 1}, 0, 0), "sum of 2 instances");  // the shorter list counts
  EXPECT_EQ(InstanceAggregateCaption(keys, "K", {0, 0, 0}, 2, 0), "");
  EXPECT_EQ(InstanceAggregateCaption(keys, "M", all, 2, 0), "");
}

}  // namespace
