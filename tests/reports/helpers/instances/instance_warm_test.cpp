// Warming the instance states from a real device store: an instance silent
// at the window start holds the severity it had just before the window.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "reports/helpers/instances/instance_headline.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_row.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/storage/db_test_peer.h"

namespace {

constexpr int64_t kT = 1700000000;

class InstanceWarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dbtest::TempDir("instance-warm");
    stores_ = std::make_unique<CTsdbStoreSet>(folder_.string());
    store_ = stores_->GetOrOpen(21);
    // eth0 critical at kT - 60 and kT - 30 (after an ok reading two hours
    // earlier), then only error markers; eth1 ok
    store_->Write(kT - 7200, {{"if:eth0", 10}, {"if:eth1", 10}});
    store_->Write(kT - 60, {{"if:eth0", 95}, {"if:eth1", 10}});
    store_->Write(kT - 30, {{"if:eth0", 96}, {"if:eth1", 10}});
    store_->Write(kT, {{"?if:eth0", 1}, {"if:eth1", 10}});
    store_->Write(kT + 30, {{"?if:eth0", 1}, {"if:eth1", 12}});
    stores_->FlushAll();
    InstanceThreshold crit;
    crit.crit_set = true;
    crit.crit = 90;
    set_.count = 2;
    set_.pick_worst = 1;
    set_.hold_s = 90;
    set_.thresholds = {crit, crit};
    set_.hold_thresholds = set_.thresholds;
    set_.value_index = {0, 1};
    set_.error_index = {2, 3};
    set_.names = {"eth0", "eth1"};
  }
  void TearDown() override {
    stores_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::vector<std::string> keys_ = {"if:eth0", "if:eth1", "?if:eth0", "?if:eth1"};
  std::filesystem::path folder_;
  std::unique_ptr<CTsdbStoreSet> stores_;
  CTsdbDeviceStore* store_ = nullptr;
  InstanceSet set_;
};

TEST_F(InstanceWarmTest, SilentAtTheWindowStartKeepsTheEarlierSeverity) {
  TsdbQueryResult window;
  store_->Query(&window, kT, kT + 60, keys_);
  ASSERT_EQ(window.timestamps.size(), 2u);
  InstanceStates states;
  WarmInstanceStates(store_, window, keys_, set_, &states);
  ASSERT_EQ(states.states.size(), 2u);
  EXPECT_EQ(states.states[0].severity, 2);
  EXPECT_EQ(states.states[0].since, kT - 30);
  EXPECT_EQ(states.headline_severity, 2);
  InstanceHeadline h;
  InstanceHeadlineAt(set_, window.values, 0, window.timestamps[0], &states, &h);
  EXPECT_TRUE(h.held);
  EXPECT_EQ(h.severity, 2);
  EXPECT_EQ(h.chosen, 0);
  InstanceHeadlineAt(set_, window.values, 1, window.timestamps[1], &states, &h);
  EXPECT_TRUE(h.held);  // 60 s after its last value, within hold_s
  EXPECT_EQ(h.severity, 2);

  // unwarmed, the page would have shown the window start as ok
  InstanceStates cold;
  InstanceHeadlineAt(set_, window.values, 0, window.timestamps[0], &cold, &h);
  EXPECT_FALSE(h.held);
  EXPECT_EQ(h.severity, 0);
}

TEST_F(InstanceWarmTest, LookBackIsHoldSecondsBeforeTheFirstSilence) {
  set_.hold_s = 20;  // kT - 20 .. kT - 1 holds no reading: nothing replayed
  TsdbQueryResult window;
  store_->Query(&window, kT, kT + 60, keys_);
  InstanceStates states;
  states.headline_severity = 1;
  WarmInstanceStates(store_, window, keys_, set_, &states);
  ASSERT_EQ(states.states.size(), 2u);
  EXPECT_EQ(states.states[0].severity, -1);
  EXPECT_EQ(states.headline_severity, -1);
  // an instance answering first needs no look-back
  TsdbQueryResult answering;
  store_->Query(&answering, kT - 60, kT + 60, keys_);
  set_.hold_s = 90;
  WarmInstanceStates(store_, answering, keys_, set_, &states);
  EXPECT_EQ(states.states[0].severity, -1);
  WarmInstanceStates(nullptr, window, keys_, set_, &states);
  EXPECT_EQ(states.states[0].severity, -1);
}

}  // namespace
