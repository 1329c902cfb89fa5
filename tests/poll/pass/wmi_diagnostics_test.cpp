// The WMI lines of a cycle (cap, quiet time, summary line, timings) and the
// count of required instances without a reading.
#include <gtest/gtest.h>

#include "poll/pass/wmi_diagnostics.h"

namespace {

WmiPollFailure Failure(const std::string& host, int rc = -1, const std::string& reason = "access denied") {
  WmiPollFailure f;
  f.rc = rc;
  f.address = host;
  f.wmi_class = "Win32_Service";
  f.note.reason = reason;
  return f;
}

TEST(WmiDiagnostics, TwentyFiveHostsAreItemisedTwentyThenTheRestInTheNextCycle) {
  WmiDiagMemory memory;
  std::vector<WmiPollFailure> records;
  for (int i = 0; i < 25; ++i) records.push_back(Failure("10.0.0." + std::to_string(i)));
  std::vector<std::string> lines;
  EXPECT_EQ(20, WmiDiagLines(&memory, records, 1000, &lines));
  ASSERT_EQ(21u, lines.size());
  EXPECT_EQ("[wmi] 10.0.0.0 Win32_Service: access denied (no query issued)", lines[0]);
  EXPECT_EQ("[wmi] 5 more host/class failure(s) this cycle not itemised (at most 20 lines per cycle; these are "
            "itemised only if they happen again, and each host and class is logged at most once per 10 min)",
            lines[20]);
  lines.clear();
  EXPECT_EQ(5, WmiDiagLines(&memory, records, 1010, &lines)) << "the 20 itemised keys are quiet";
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ(0u, lines[0].find("[wmi] 10.0.0.20 "));
  lines.clear();
  EXPECT_EQ(0, WmiDiagLines(&memory, records, 1599, &lines));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(20, WmiDiagLines(&memory, records, 1600, &lines)) << "again after 600 s";
}

TEST(WmiDiagnostics, ReconnectsHaveTheirOwnKeyAndSummary) {
  WmiDiagMemory memory;
  std::vector<WmiPollFailure> records;
  for (int i = 0; i < 20; ++i) records.push_back(Failure("h" + std::to_string(i)));
  records.push_back(Failure("h0", 0, "reconnected"));
  records.push_back(Failure("h1"));
  records.push_back(Failure("h30"));
  std::vector<std::string> lines;
  EXPECT_EQ(20, WmiDiagLines(&memory, records, 50, &lines));
  EXPECT_EQ("[wmi] 1 more host/class failure(s) and 1 more recovered reconnect(s) this cycle not itemised (at most "
            "20 lines per cycle; these are itemised only if they happen again, and each host and class is logged at "
            "most once per 10 min)",
            lines.back());
  lines.clear();
  EXPECT_EQ(2, WmiDiagLines(&memory, records, 60, &lines)) << "h0|retry and h30 were never stored";
}

TEST(WmiDiagnostics, LineSuffixesAndControlCharacters) {
  struct Case {
    int remote, deadline, firstNext;
    std::string reason, want;
  } cases[] = {
      {0, 0, -1, "x", "[wmi] h C: x (no query issued)"},
      {0, 4000, -1, "x", "[wmi] h C: x (first Next not reached, deadline 4000 ms)"},
      {0, 4000, 120, "x", "[wmi] h C: x (first Next 120 ms, deadline 4000 ms)"},
      {1, 4000, 120, "x", "[wmi] h C: x (asked on the probe; its query timings are not sent to this server)"},
      {0, 0, -1, "", "[wmi] h C: (the collector gave no reason) (no query issued)"},
      {0, 0, -1, "a\tb\nc", "[wmi] h C: a b c (no query issued)"},
  };
  for (const Case& c : cases) {
    WmiPollFailure f = Failure("h", -1, c.reason);
    f.wmi_class = "C";
    f.note.remote = c.remote;
    f.note.wmi_wait_ms = c.deadline;
    f.note.first_answer_ms = c.firstNext;
    EXPECT_EQ(c.want, WmiDiagLine(f));
  }
  EXPECT_EQ("a b", BlankControlChars(std::string("a\x01" "b")));
}

TEST(WmiDiagnostics, MemoryIsPrunedPastItsCap) {
  WmiDiagMemory memory;
  for (int i = 0; i < 4096; ++i) memory["old" + std::to_string(i)] = 1;
  memory["recent"] = 990;
  EXPECT_TRUE(WmiDiagAllowed(&memory, "new", 1000, true));
  EXPECT_EQ(2u, memory.size()) << "entries 600 s old or more are dropped";
  EXPECT_FALSE(WmiDiagAllowed(&memory, "recent", 1000, true));
  EXPECT_TRUE(WmiDiagAllowed(nullptr, "recent", 1000, true));
}

TEST(RequiredInstances, MissingCountsAndDetail) {
  CollectNote note;
  note.missing_instances = {"a", "b", "c"};
  note.missing_labels = {"a", "b", "c"};
  note.missing_reasons = {"ra", "rb", "rc"};
  nv_reading_t a;
  a.instance = "a";
  struct Case {
    std::string override, settings;
    int want;
    std::string detail;
  } cases[] = {
      {"{\"instances\":\"a,b\"}", "", 1, "rb"},
      {"", "", 2, "rb"},
      {"", "wmi_require_instances=1", 0, ""},
      {"{\"instances\":\"a,,c\"}", "wmi_require_instances=1", 1, "rc"},
  };
  for (const Case& c : cases) {
    std::string detail = "stale";
    EXPECT_EQ(c.want, MissingRequiredInstances({a}, note, c.override, c.settings, &detail)) << c.override;
    EXPECT_EQ(c.detail, detail) << c.override;
  }
}

}  // namespace
