// Batch runs of WMI sensor jobs over scripted backends sharing one clock:
// batches not taken, the preparation order, the take-over of a connection
// set-up another entry gave up on, slices shared by the reading runs, the
// 2000 ms cut after a time-out, and a shared connection that breaks.
#include "protocols/wmi/wmi_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "protocols/wmi/wmi_collector.h"
#include "protocols/wmi/wmi_failure_text.h"
#include "protocols/wmi/wmi_run.h"
#include "tests/protocols/wmi/scripted_collect_backend.h"

namespace {

using wmitest::CScriptedCollectBackend;
using wmitest::ScriptedQuery;
using wmitest::ScriptedRow;

constexpr int32_t kDisconnected = static_cast<int32_t>(0x80010108u);

CollectJob Job(const std::string& cls, const std::string& address = "10.0.0.5") {
  CollectJob job;
  job.method = "wmi";
  job.address = address;
  job.wmi_class = cls;
  job.wmi_prop = "V";
  return job;
}

ScriptedQuery Rows(std::vector<int64_t> readyAfter, int32_t endHr = WMI_S_FALSE) {
  ScriptedQuery q;
  q.endHr = endHr;
  for (int64_t at : readyAfter) q.rows.push_back(ScriptedRow{at, {{"V", "1"}}});
  return q;
}

struct Batch {
  std::shared_ptr<int64_t> clock = std::make_shared<int64_t>(100000);
  std::vector<CollectJob> jobs;
  std::vector<std::unique_ptr<CScriptedCollectBackend>> backends;
  std::vector<BatchCollectEntry> entries;
  std::vector<int> completed;

  CScriptedCollectBackend& Add(const CollectJob& job, int64_t deadline = 0, int64_t remaining = -1) {
    jobs.push_back(job);
    backends.push_back(std::make_unique<CScriptedCollectBackend>(clock));
    BatchCollectEntry e;
    e.deadline = deadline;
    e.remaining = remaining;
    entries.push_back(e);
    return *backends.back();
  }
  static int Done(void* self, int index) {
    static_cast<Batch*>(self)->completed.push_back(index);
    return 0;
  }
  int Run(const WmiCollectorContext* context = nullptr) {
    std::vector<IWmiCollectBackend*> raw;
    for (size_t i = 0; i < entries.size(); ++i) {
      entries[i].job = &jobs[i];
      raw.push_back(backends[i].get());
    }
    BeginCollectContext(nullptr, 0, -1);
    const int n = RunWmiBatch(context, raw, &entries, Done, this);
    EndCollectContext();
    return n;
  }
};

TEST(WmiBatch, BatchesItDoesNotTakeAreLeftUntouched) {
  std::vector<BatchCollectEntry> none;
  EXPECT_EQ(0, RunWmiBatch(nullptr, {}, &none, nullptr, nullptr));
  EXPECT_EQ(0, RunWmiBatch(nullptr, {}, nullptr, nullptr, nullptr));
  CScriptedCollectBackend a, b;
  CollectJob wmi = Job("C"), snmp = Job("C");
  snmp.method = "snmp";
  std::vector<BatchCollectEntry> entries(2);
  entries[0].job = &wmi;
  entries[1].job = &snmp;
  entries[0].result = entries[1].result = 7;
  EXPECT_EQ(0, RunWmiBatch(nullptr, {&a, &b}, &entries, nullptr, nullptr));
  entries[1].job = &wmi;
  EXPECT_EQ(0, RunWmiBatch(nullptr, {&a}, &entries, nullptr, nullptr));
  EXPECT_EQ(0, RunWmiBatch(nullptr, {&a, nullptr}, &entries, nullptr, nullptr));
  entries[1].job = nullptr;
  EXPECT_EQ(0, RunWmiBatch(nullptr, {&a, &b}, &entries, nullptr, nullptr));
  for (const BatchCollectEntry& e : entries) {
    EXPECT_FALSE(e.done);
    EXPECT_EQ(7, e.result);
  }
  EXPECT_TRUE(a.calls.empty());
  // The collector leaves a batch of one to the one-by-one path.
  std::vector<BatchCollectEntry> one(1);
  one[0].job = &wmi;
  EXPECT_EQ(0, CollectWmiBatch(nullptr, &one, nullptr, nullptr));
  EXPECT_FALSE(one[0].done);
}

TEST(WmiBatch, PreparedInDeadlineOrderAndCompletedAsTheyFinish) {
  Batch b;
  const int64_t now = CollectNowMs();
  CScriptedCollectBackend& late = b.Add(Job("Late"), now + 9000, 9000);
  CScriptedCollectBackend& soon = b.Add(Job("Soon"), now + 3000, 3000);
  CScriptedCollectBackend& free = b.Add(Job("Free"));
  late.queries.push_back(Rows({1000}));
  soon.queries.push_back(Rows({300}));
  free.queries.push_back(Rows({0}));
  EXPECT_EQ(3, b.Run());
  // The connect order shows the preparation order: 3000, 9000, none.
  EXPECT_EQ("connect 10.0.0.5\\root\\cimv2| force=0", soon.calls.front());
  EXPECT_EQ((std::vector<int>{1, 2, 0}), b.completed);
  for (const BatchCollectEntry& e : b.entries) {
    EXPECT_TRUE(e.done);
    EXPECT_EQ(0, e.result);
    ASSERT_EQ(1u, e.readings.size());
  }
}

TEST(WmiBatch, ReadingRunsShareTheRowSliceAtLeast50Ms) {
  for (int runs : {2, 10}) {
    Batch b;
    for (int i = 0; i < runs; ++i) b.Add(Job("C" + std::to_string(i))).queries.push_back(Rows({5000}));
    EXPECT_EQ(runs, b.Run());
    EXPECT_EQ(runs == 2 ? 250 : 50, b.backends[0]->waits.front()) << runs;
    for (const BatchCollectEntry& e : b.entries) EXPECT_EQ(0, e.result);
  }
}

TEST(WmiBatch, AFirstTimeOutCutsTheWaitsOfRunsWithoutARowTo2000Ms) {
  Batch b;
  const int64_t now = CollectNowMs();
  b.Add(Job("Short"), now + 3000, 3000).queries.push_back(Rows({}, WBEM_S_TIMEDOUT));  // wait cut to ~2500 ms
  b.Add(Job("Silent")).queries.push_back(Rows({}, WBEM_S_TIMEDOUT));
  std::vector<int64_t> steady;
  for (int i = 0; i < 100; ++i) steady.push_back(i * 200);
  b.Add(Job("Steady")).queries.push_back(Rows(steady));
  EXPECT_EQ(3, b.Run());
  EXPECT_EQ(-3, b.entries[0].result);  // the poll interval ended its wait
  EXPECT_EQ(1, b.entries[0].note.code);
  const BatchCollectEntry& silent = b.entries[1];
  EXPECT_EQ(-1, silent.result);
  EXPECT_EQ(1, silent.note.code);
  EXPECT_NE(std::string::npos,
            silent.note.reason.find(", shortened: an earlier WMI query to this device already timed out this cycle"))
      << silent.note.reason;
  // 2000 ms from the moment the first run timed out (about 2500 ms in).
  EXPECT_GE(silent.note.wmi_wait_ms, 2000 + 2400);
  EXPECT_LE(silent.note.wmi_wait_ms, 2000 + 3000);
  EXPECT_LT(silent.note.wmi_wait_ms, 10000);
  EXPECT_EQ(0, b.entries[2].result);  // already receiving rows: not cut
  EXPECT_EQ(1u, b.entries[2].readings.size());
}

TEST(WmiBatch, ASharedBrokenConnectionIsForgottenOnceAndJoinedByTheOthers) {
  Batch b;
  for (int i = 0; i < 2; ++i) {
    CScriptedCollectBackend& be = b.Add(Job("C" + std::to_string(i)));
    be.connects = {{0, true, ""}, {0, true, ""}};
    be.queries = {Rows({}, kDisconnected), Rows({0})};
  }
  EXPECT_EQ(2, b.Run());
  EXPECT_EQ(0, b.entries[0].result);
  EXPECT_EQ(0, b.entries[1].result);
  const auto count = [](const std::vector<std::string>& calls, const std::string& what) {
    return std::count(calls.begin(), calls.end(), what);
  };
  const std::string key = "10.0.0.5\\root\\cimv2|";
  EXPECT_EQ(1, count(b.backends[0]->calls, "forget " + key) + count(b.backends[1]->calls, "forget " + key));
  // The first to see it reconnects with force, the other joins without.
  EXPECT_EQ(1, count(b.backends[0]->calls, "connect " + key + " force=1"));
  EXPECT_EQ(0, count(b.backends[1]->calls, "connect " + key + " force=1"));
  EXPECT_EQ(2, count(b.backends[1]->calls, "connect " + key + " force=0"));
  EXPECT_EQ(1, b.entries[1].note.reconnected);
}

TEST(WmiBatch, AnEntryWithLittleTimeTakesOverTheSetUpAnotherGaveUpOn) {
  for (const bool littleLeft : {true, false}) {
    Batch b;
    const int64_t now = CollectNowMs();
    CScriptedCollectBackend& first = b.Add(Job("First"), now + 2000, 2000);
    CScriptedCollectBackend& second = b.Add(Job("Second"), now + (littleLeft ? 2100 : 60000), -1);
    first.connects.push_back({WMIHS_E_NOT_ASKED, false, "Not asked: this sensor's poll window ran out"});
    second.connects.push_back({WMIHS_E_NOT_ASKED, false, "its own attempt"});
    // The first set-up holds the thread, as a handshake does.
    EXPECT_EQ(2, [&] {
      std::vector<IWmiCollectBackend*> raw;
      for (size_t i = 0; i < b.entries.size(); ++i) {
        b.entries[i].job = &b.jobs[i];
        raw.push_back(b.backends[i].get());
      }
      BeginCollectContext(nullptr, 0, -1);
      first.beforeConnect = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };
      const int n = RunWmiBatch(nullptr, raw, &b.entries, nullptr, nullptr);
      EndCollectContext();
      return n;
    }());
    if (littleLeft) {
      EXPECT_TRUE(second.calls.empty());
      EXPECT_EQ("Waited for the WMI connection to 10.0.0.5 that another sensor of this device was setting up, until "
                "this sensor's poll window ran out: Not asked: this sensor's poll window ran out",
                b.entries[1].note.reason);
      EXPECT_EQ(b.entries[0].result, b.entries[1].result);
      EXPECT_EQ(5, b.entries[1].note.code);
    } else {
      EXPECT_EQ(1u, second.calls.size());
      EXPECT_EQ("its own attempt", b.entries[1].note.reason);
    }
  }
}

}  // namespace
