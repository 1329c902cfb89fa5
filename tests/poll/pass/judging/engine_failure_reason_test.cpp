// The poll engine's sentence for a failed collection whose collector gave
// none: it names the method, the address and how it ended, and never
// replaces a reason the collector gave.
#include <gtest/gtest.h>

#include "collect/collect_job.h"
#include "poll/pass/judging/engine_failure_reason.h"

namespace {

TEST(EngineFailureReason, TheCollectorsReasonWinsElseTheEngineSaysWhatFailed) {
  CollectJob job;
  job.method = "snmp";
  job.address = "10.0.0.5";
  CollectJob bare;
  const struct {
    const char* collector;
    const CollectJob* job;
    int rc;
    int64_t ms;
    const char* reason;
  } cases[] = {
      {"Refused: nothing listens", &job, -1, 12, "Refused: nothing listens"},
      {"", &job, -1, 1500, "No reading: the snmp collection from 10.0.0.5 failed after 1500 ms and its collector gave "
                           "no reason"},
      {"", &job, -1, 0, "No reading: the snmp collection from 10.0.0.5 failed and its collector gave no reason"},
      {"", &job, -3, -1, "Not asked: the snmp collection from 10.0.0.5 was not started and its collector gave no "
                         "reason"},
      {"", &bare, -1, -1, "No reading: the sensor's collection from this device (it has no address) failed and its "
                          "collector gave no reason"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.reason, FailureReasonOrEngines(c.collector, *c.job, c.rc, c.ms)) << c.collector << c.rc;
}

}  // namespace
