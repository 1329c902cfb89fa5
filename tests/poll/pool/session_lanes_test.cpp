// Slow-sensor marks of shared session lanes and the order of a lane's jobs.
#include "poll/pool/session_lanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

SessionStatsEntry Entry(int64_t did, const char* method, int64_t interval, int64_t elapsed, int64_t seen = 0) {
  SessionStatsEntry e;
  e.did = did;
  e.method = method;
  e.interval = interval;
  e.last_elapsed = elapsed;
  e.last_seen = seen;
  return e;
}

TEST(SessionLanes, SlowSensorMarks) {
  const struct {
    const char* name;
    SessionStats stats;
    SlowMarks marks;
  } cases[] = {
      {"ssh 300 s sensor at 75 s in a 60 s lane", {{1, Entry(5, "ssh", 60, 100)}, {2, Entry(5, "ssh", 300, 75000)}}, {2}},
      {"ssh at 59 s is not slow", {{1, Entry(5, "ssh", 60, 100)}, {2, Entry(5, "ssh", 300, 59000)}}, {}},
      {"exactly the shortest interval is not slow",
       {{1, Entry(5, "sql", 60, 10)}, {2, Entry(5, "sql", 120, 60000)}, {3, Entry(5, "sql", 90, 20)}},
       {}},
      {"a tie names the smaller dpid", {{7, Entry(5, "vmware", 30, 90000)}, {8, Entry(5, "vmware", 30, 90000)}}, {7}},
      {"a lane of one is never marked", {{1, Entry(5, "ssh", 60, 900000)}}, {}},
      {"other devices are other lanes", {{1, Entry(5, "ssh", 60, 100)}, {2, Entry(6, "ssh", 60, 900000)}}, {}},
      {"snmp lanes are not considered", {{1, Entry(5, "snmp", 60, 100)}, {2, Entry(5, "snmp", 300, 900000)}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionStats stats = c.stats;
    SlowMarks marks = {99};
    MarkSlowSessionSensors(&marks, &stats, 0);
    EXPECT_EQ(marks, c.marks);
  }
  SlowMarks marks = {99};
  MarkSlowSessionSensors(&marks, nullptr, 0);
  EXPECT_TRUE(marks.empty());
}

TEST(SessionLanes, StaleEntriesAreForgotten) {
  const int64_t now = 2000000;
  SessionStats stats = {{1, Entry(5, "ssh", 30, 0, now - 1000)},
                        {2, Entry(5, "ssh", 0, 0, now - 1000)},
                        {3, Entry(5, "ssh", 0, 0, now - 781)},
                        {4, Entry(5, "ssh", 0, 0, 0)}};
  SlowMarks marks;
  MarkSlowSessionSensors(&marks, &stats, now);
  EXPECT_EQ(stats.size(), 1u);
  EXPECT_TRUE(stats.count(4));
  stats = {{2, Entry(5, "ssh", 0, 0, now - 780)}};
  MarkSlowSessionSensors(&marks, &stats, now);
  EXPECT_EQ(stats.size(), 1u);
}

CollectJob Job(int64_t dpid, const char* method, int32_t interval, int32_t walk = 0) {
  CollectJob job;
  job.dpid = dpid;
  job.method = method;
  job.interval_s = interval;
  job.walk = walk;
  return job;
}

TEST(SessionLanes, GroupOrder) {
  SessionStats stats = {{2, Entry(5, "ssh", 60, 900)}, {3, Entry(5, "ssh", 60, 200)}};
  const struct {
    const char* name;
    std::vector<CollectJob> jobs;
    std::vector<int32_t> order;
  } cases[] = {
      {"snmp gets before walks, then by interval",
       {Job(1, "snmp", 60, 1), Job(2, "snmp", 300), Job(3, "snmp", 60)},
       {2, 1, 0}},
      {"ssh by interval, then quickest first",
       {Job(1, "ssh", 300), Job(2, "ssh", 60), Job(3, "ssh", 60)},
       {2, 1, 0}},
      {"equal members keep their order", {Job(1, "sql", 60), Job(9, "sql", 60)}, {0, 1}},
      {"wmi keeps its order", {Job(1, "wmi", 300), Job(2, "wmi", 60)}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> group;
    for (size_t i = 0; i < c.jobs.size(); ++i) group.push_back(static_cast<int32_t>(i));
    OrderSessionGroup(&stats, &group, c.jobs);
    EXPECT_EQ(group, c.order);
  }
  std::vector<int32_t> outside = {5, 0};
  OrderSessionGroup(&stats, &outside, {Job(1, "snmp", 60)});
  EXPECT_EQ(outside, (std::vector<int32_t>{5, 0}));
  EXPECT_EQ(SessionLastElapsedMs(nullptr, 2), 0);
  EXPECT_EQ(SessionLastElapsedMs(&stats, 3), 200);
}

}  // namespace
