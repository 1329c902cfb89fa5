// Ordering keys, busy skips and groups of a cycle's jobs, and the groups run
// through the pool.
#include "poll/pool/cycle_dispatch_plan.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "collect/results/schedule_key.h"

namespace {

CollectJob Job(int64_t did, int64_t dpid, const char* method, int32_t walk = 0) {
  CollectJob job;
  job.did = did;
  job.dpid = dpid;
  job.method = method;
  job.walk = walk;
  job.interval_s = 60;
  return job;
}

int64_t LaneKey(int64_t did, const char* method) { return AssignScheduleKey(method, "0", did, false); }

TEST(CycleDispatchPlan, KeysBusySkipsAndGroups) {
  std::vector<CollectJob> jobs = {Job(5, 1, "snmp", 1), Job(5, 2, "snmp"), Job(5, 3, "http"), Job(5, 4, "http"),
                                  Job(6, 5, "ping"),    Job(6, 6, "wmi"),  Job(0, 7, "http"), Job(0, 8, "ping")};
  PoolBusySnapshot snapshot;
  snapshot.pending = {5};
  snapshot.busy_keys = {LaneKey(6, "wmi")};
  snapshot.busy_by = {{LaneKey(6, "wmi"), 99}};
  CycleDispatchPlan plan;
  PlanCycleDispatch(&jobs, {}, snapshot, {}, 0, nullptr, &plan);

  EXPECT_EQ(jobs[0].schedule_key, jobs[1].schedule_key);  // one snmp lane per device
  EXPECT_NE(jobs[2].schedule_key, jobs[3].schedule_key);  // http sensors run side by side
  EXPECT_NE(jobs[2].schedule_key, jobs[0].schedule_key);
  EXPECT_EQ(jobs[6].schedule_key, 0);                     // no device: key 0
  EXPECT_EQ(jobs[7].schedule_key, 0);
  EXPECT_EQ(plan.busy, (std::vector<uint8_t>{0, 0, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(plan.blocker[4], -1);  // itself still in flight
  EXPECT_EQ(plan.blocker[5], 99);  // its lane is held by another sensor
  EXPECT_EQ(plan.busy_skips, 2);
  ASSERT_EQ(plan.groups.size(), 4u);
  EXPECT_EQ(plan.groups[0], (std::vector<int32_t>{1, 0}));  // the get before the walk
  EXPECT_EQ(plan.groups[3], (std::vector<int32_t>{6, 7}));  // key 0 is one group
  EXPECT_EQ(plan.group_dids, (std::vector<int64_t>{5, 5, 5, 0}));
}

TEST(CycleDispatchPlan, InlineRowsAndMarkedSlowSensors) {
  std::vector<CollectJob> jobs = {Job(5, 1, "ssh"), Job(5, 2, "ssh"), Job(5, 3, "ssh")};
  CycleDispatchPlan plan;
  PlanCycleDispatch(&jobs, {0, 0, 1}, PoolBusySnapshot(), {2}, 1, nullptr, &plan);
  EXPECT_EQ(plan.dispatched, (std::vector<uint8_t>{1, 1, 0}));
  EXPECT_EQ(jobs[1].lane, "slow");
  EXPECT_NE(jobs[0].schedule_key, jobs[1].schedule_key);
  EXPECT_EQ(jobs[2].schedule_key, 0);
  EXPECT_EQ(plan.groups.size(), 2u);
}

TEST(CycleDispatchPlan, FullDeviceEndsOnTheStartingValue) {
  std::vector<CollectJob> jobs = {Job(5, 1, "http")};
  PoolBusySnapshot snapshot;
  for (int64_t low = 0; low < 65536; ++low) snapshot.busy_keys.insert(5 * 65536 + low);
  CycleDispatchPlan plan;
  PlanCycleDispatch(&jobs, {}, snapshot, {}, 1, nullptr, &plan);
  EXPECT_EQ(plan.busy[0], 1);
  EXPECT_EQ(plan.blocker[0], 0);
  EXPECT_TRUE(plan.groups.empty());
  EXPECT_EQ(WedgedDevice(snapshot.busy_keys), 5);
  EXPECT_EQ(WedgedDevice({}), 0);
}

struct Order {
  std::mutex mutex;
  std::vector<int64_t> dpids;
};

int Record(void* context, const CollectJob& job, std::vector<nv_reading_t>*) {
  auto* order = static_cast<Order*>(context);
  std::lock_guard<std::mutex> lock(order->mutex);
  order->dpids.push_back(job.dpid);
  return 0;
}

TEST(CycleDispatchPlan, SixteenWorkersRunALaneInOrder) {
  std::vector<CollectJob> jobs = {Job(5, 1, "snmp", 1), Job(5, 2, "snmp"), Job(7, 3, "http")};
  CycleDispatchPlan plan;
  PlanCycleDispatch(&jobs, {}, PoolBusySnapshot(), {}, 1, nullptr, &plan);
  CPollPool pool;
  pool.SetSize(16);
  std::vector<PollResult> results(jobs.size());
  Order order;
  int32_t unfinished = -1;
  pool.Dispatch(plan.groups, jobs, &results, &Record, &order, nullptr, &plan.group_keys, 25000, &unfinished, nullptr,
                nullptr);
  EXPECT_EQ(unfinished, 0);
  std::vector<int64_t> snmp;
  for (int64_t dpid : order.dpids) {
    if (dpid != 3) snmp.push_back(dpid);
  }
  EXPECT_EQ(snmp, (std::vector<int64_t>{2, 1}));
  for (const PollResult& r : results) EXPECT_EQ(r.finished, 1);
}

}  // namespace
