// The start-up's own collectors that are not built yet: the self-monitoring
// one leaves its sensors not judged (their state stays, no incident), the
// others fail with the not-built note.
#include <gtest/gtest.h>

#include "collectors/net/service_collectors.h"
#include "poll/collect/collect_job.h"
#include "poll/collect/collect_note.h"
#include "poll/collect/nv_reading.h"

namespace {

TEST(ServiceCollectors, SelfMonitoringIsNotJudgedUntilItsCollectorIsBuilt) {
  CollectJob job;
  job.method = "self";
  job.cfg = "metric=cpu_pct";
  std::vector<nv_reading_t> out;
  ClearCollectNote();
  EXPECT_EQ(-3, CollectSelf(nullptr, job, &out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(CollectNote::kNotJudged, PublishedCollectNote().code);
  EXPECT_EQ(0u, PublishedCollectNote().reason.rfind("Not judged: ", 0)) << PublishedCollectNote().reason;

  job.method = "events";
  ClearCollectNote();
  EXPECT_EQ(-1, CollectEvents(nullptr, job, &out));
  EXPECT_EQ(CollectNote::kFailed, PublishedCollectNote().code);
}

}  // namespace
