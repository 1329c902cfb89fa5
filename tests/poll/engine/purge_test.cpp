// The purge loop's run-history pass on SQLite and MariaDB: spans older than
// the retention go, the span of the current service run stays however old
// it is, the durable start is lowered first and the purge mark written.
#include <gtest/gtest.h>

#include <string>

#include "poll/engine/local_probe.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

using enginetest::DialectTest;

constexpr int64_t kNow = 1700000010;
constexpr int64_t kDay = 86400;

class Purge : public DialectTest {};

TEST_P(Purge, SpansPastTheRetentionGoButNotTheCurrentRunsSpan) {
  CLocalProbe& p = Probe();
  p.SetEventRetention(nullptr, 90, 30);
  // The current run's span: opened by a cycle's beat, long ago.
  testing::internal::CaptureStdout();
  p.RunCycle(kNow - 100 * kDay, 0, 0, 0);
  const int64_t current = Db().Scalar("SELECT MAX(wsid) FROM nrvn_s_watch_span");
  const auto span = [&](int64_t started, int64_t lastSeen) {
    return Db().Insert("INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (" +
                       std::to_string(started) + ", " + std::to_string(lastSeen) + ", 30, 0, 10)");
  };
  const int64_t old = span(kNow - 120 * kDay, kNow - 110 * kDay);
  const int64_t edge = span(kNow - 91 * kDay, kNow - 90 * kDay);  // last_seen + tick is past the cutoff
  const int64_t recent = span(kNow - 5 * kDay, kNow - 4 * kDay);
  p.PurgeOnce(p.GetTsdbStoreSet(), kNow);
  testing::internal::GetCapturedStdout();
  const auto exists = [&](int64_t wsid) {
    return Db().Scalar("SELECT COUNT(*) FROM nrvn_s_watch_span WHERE wsid=" + std::to_string(wsid));
  };
  EXPECT_EQ(0, exists(old));
  EXPECT_EQ(1, exists(edge));
  EXPECT_EQ(1, exists(recent));
  EXPECT_EQ(1, exists(current)) << "the span the last cycle beat is never purged";
  const int64_t cutoff = kNow - 90 * kDay;
  EXPECT_EQ(std::to_string(cutoff), Db().Text("SELECT v FROM nrvn_s_appstate WHERE k='watch_purged_v1'"));
  EXPECT_EQ(std::to_string(kNow - 120 * kDay), Db().Text("SELECT v FROM nrvn_s_appstate WHERE k='watch_since_v1'"))
      << "the durable start is lowered before spans go";
  // A later purge with nothing to delete leaves the mark as it was.
  p.PurgeOnce(p.GetTsdbStoreSet(), kNow + 10);
  EXPECT_EQ(std::to_string(cutoff), Db().Text("SELECT v FROM nrvn_s_appstate WHERE k='watch_purged_v1'"));
}

NV_ENGINE_DIALECTS(Purge);

}  // namespace
