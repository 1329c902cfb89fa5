// The probe-site flow collector on its own: Configure sequences, the period
// grid of the summaries, raw batches with their drop count, and the health
// fields, against a real flow store in a temporary folder and a spool that
// keeps what the shipper appended.
#include "probes/agent/flows/probe_flow_collector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/spool/spool.h"
#include "probes/link/probe_envelope.h"

namespace fs = std::filesystem;

namespace {

// Keeps every appended item; can be told to refuse appends.
class MemorySpool : public ISpool {
 public:
  bool Append(uint64_t seq, const void* data, int length, std::string* why) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse) {
      if (why) *why = "disk full";
      return false;
    }
    items.push_back({seq, std::string(static_cast<const char*>(data), static_cast<size_t>(length))});
    return true;
  }
  int ReadBatch(uint64_t, int, std::vector<spool_record_t>*) override { return 0; }
  void AckUpTo(uint64_t) override {}
  uint64_t LastSeq() override { return items.empty() ? 0 : items.back().seq; }
  int Count() override { return static_cast<int>(items.size()); }
  bool refuse = false;
  std::vector<spool_record_t> items;

 private:
  std::mutex mutex_;
};

// One decoded item of the spool.
struct Item {
  Item() : envelope(probe_envelope_t_init_zero) {}
  ~Item() { ReleaseEnvelope(&envelope); }
  probe_envelope_t envelope;
};

class ProbeFlowCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv_pflow_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // minutes well inside the two days kept, on a period grid
    base_ = (static_cast<int64_t>(time(nullptr)) / 3600 - 2) * 3600;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static FlowRecord Record(const std::string& src, const std::string& dst, uint64_t bytes, int64_t ts,
                           uint8_t tos = 0) {
    FlowRecord r;
    r.exporter_ip = "203.0.113.9";
    r.src = src;
    r.dst = dst;
    r.src_port = 40000;
    r.dst_port = 443;
    r.proto = 6;
    r.tos = tos;
    r.in_if = 3;
    r.out_if = 4;
    r.bytes = bytes;
    r.packets = bytes / 100;
    r.ts_unix = ts;
    return r;
  }
  // The items of one kind shipped, decoded, in spool order.
  std::vector<std::unique_ptr<Item>> Shipped(int tag) {
    std::vector<std::unique_ptr<Item>> out;
    for (const spool_record_t& r : spool_.items) {
      auto item = std::make_unique<Item>();
      EXPECT_EQ(0, DecodeEnvelope(r.data.data(), r.data.size(), &item->envelope));
      if (static_cast<int>(item->envelope.which_body) == tag) out.push_back(std::move(item));
    }
    return out;
  }

  fs::path dir_;
  int64_t base_ = 0;
  MemorySpool spool_;
  CProbeShipper shipper_{&spool_, 1};
};

// One step of a Configure sequence and what is in force after it.
struct ConfigureStep {
  bool enable;
  uint32_t netflow, sflow;
  int period, topN;
  bool raw;
  bool running, netflowRuns, sflowRuns;
  int periodAfter, topNAfter;
  bool rawAfter;
};

TEST_F(ProbeFlowCollectorTest, ConfigureSequencesKeepReceiversPeriodTopNAndRawInStep) {
  const ConfigureStep steps[] = {
      // enable with both ports: both receivers, the defaults kept for 0
      {true, 42055, 46343, 0, 0, false, true, true, true, 60, 10, false},
      // a NetFlow port of 0: only sFlow runs; period and top-N replaced
      {true, 0, 46343, 300, 25, false, true, false, true, 300, 25, false},
      // negative bounds keep the ones in force; raw on
      {true, 0, 46343, -5, -1, true, true, false, true, 300, 25, true},
      // a port change restarts that receiver; raw off
      {true, 42056, 46344, 60, 10, false, true, true, true, 60, 10, false},
      // raw on, then disabled: raw falls back, receivers stop
      {true, 42056, 46344, 0, 0, true, true, true, true, 60, 10, true},
      {false, 42056, 46344, 0, 0, true, false, false, false, 60, 10, false},
      // enabled again with only NetFlow
      {true, 42056, 0, 0, 0, false, true, true, false, 60, 10, false},
      {false, 0, 0, 0, 0, false, false, false, false, 60, 10, false},
  };
  CProbeFlowCollector collector(dir_.string());
  int index = 0;
  for (const ConfigureStep& s : steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    EXPECT_EQ(0, collector.Configure(s.enable, s.netflow, s.sflow, s.period, s.topN, s.raw));
    EXPECT_EQ(s.running, collector.Running());
    EXPECT_EQ(s.netflowRuns, collector.NetflowRunning());
    EXPECT_EQ(s.sflowRuns, collector.SflowRunning());
    EXPECT_EQ(s.periodAfter, collector.Period());
    EXPECT_EQ(s.topNAfter, collector.TopN());
    EXPECT_EQ(s.rawAfter, collector.Raw());
  }
  // The store stays open across disable and enable, private to the probe.
  EXPECT_TRUE(collector.StoreOpen());
  struct stat st {};
  ASSERT_EQ(0, stat((dir_ / "flows-probe.db").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  collector.Stop();
  EXPECT_FALSE(collector.StoreOpen());
  EXPECT_FALSE(collector.Running());
}

TEST_F(ProbeFlowCollectorTest, SummariesFollowThePeriodGridOldestFirstAndSkipEmptyPeriods) {
  CProbeFlowCollector collector(dir_.string());
  ASSERT_EQ(0, collector.Configure(true, 0, 0, 60, 10, false));
  ASSERT_TRUE(collector.StoreOpen());
  FlowStore* store = collector.Store();
  // period base_ has two talkers, base_+60 none, base_+120 one
  store->AddRecord(Record("10.0.0.1", "10.0.0.2", 5000, base_ + 5, 46 << 2), 0);
  store->AddRecord(Record("10.0.0.1", "10.0.0.3", 2000, base_ + 20), 0);
  store->AddRecord(Record("10.0.0.4", "10.0.0.2", 700, base_ + 40), 0);
  // The first tick only fixes the grid.
  EXPECT_EQ(0, collector.Tick(base_ + 30, &shipper_));
  EXPECT_TRUE(spool_.items.empty());
  store->AddRecord(Record("10.0.0.5", "10.0.0.6", 900, base_ + 125), 0);
  // Three periods late: [base_, +60) and [+120, +180), not the empty one.
  EXPECT_GT(collector.Tick(base_ + 185, &shipper_), 0);
  auto batches = Shipped(kBodyFlowSummaryBatch);
  ASSERT_EQ(2u, batches.size());
  const flow_summary_batch_t* first = batches[0]->envelope.body.flow_summary_batch;
  const flow_summary_batch_t* second = batches[1]->envelope.body.flow_summary_batch;
  EXPECT_EQ(static_cast<uint64_t>(base_), first->period_start);
  EXPECT_EQ(60u, first->period_s);
  EXPECT_EQ(static_cast<uint64_t>(base_ + 120), second->period_start);
  std::map<std::string, uint64_t> talkers;
  int kinds[5] = {0};
  uint64_t ifaceIn = 0, ifaceOut = 0, dscp46 = 0;
  for (pb_size_t i = 0; i < first->rows_count; ++i) {
    const flow_summary_row_t& r = first->rows[i];
    ASSERT_GE(r.dimension, 1u);
    ASSERT_LE(r.dimension, 4u);
    ++kinds[r.dimension];
    if (r.dimension == 1) talkers[r.text_b ? r.text_b : ""] = r.count_a;
    if (r.dimension == 3) {
      EXPECT_STREQ("203.0.113.9", r.text_a);
      if (r.port_a == 3) ifaceIn += r.count_a;
      if (r.port_a == 4) ifaceOut += r.count_c;
    }
    if (r.dimension == 4 && r.extra == 46) dscp46 = r.count_a;
  }
  EXPECT_EQ(1, kinds[1] > 0 && kinds[2] > 0 && kinds[3] > 0 && kinds[4] > 0);
  EXPECT_EQ(7000u, talkers["10.0.0.1"]);
  EXPECT_EQ(700u, talkers["10.0.0.4"]);
  EXPECT_EQ(7700u, ifaceIn);
  EXPECT_EQ(7700u, ifaceOut);
  EXPECT_EQ(5000u, dscp46);
  // Caught up: the next tick in the same period ships nothing.
  const size_t before = spool_.items.size();
  EXPECT_EQ(0, collector.Tick(base_ + 190, &shipper_));
  EXPECT_EQ(before, spool_.items.size());
}

TEST_F(ProbeFlowCollectorTest, RawForwardingShipsBatchesOf500WithTheDropCountAndOffFixesTheGridOnly) {
  CProbeFlowCollector collector(dir_.string());
  ASSERT_EQ(0, collector.Configure(true, 0, 0, 60, 10, false));
  EXPECT_EQ(0, collector.Tick(base_ + 10, &shipper_));  // grid fixed
  ASSERT_EQ(0, collector.Configure(true, 0, 0, 60, 10, true));
  // 5,001 records at once: 5,000 wait, one is dropped.
  std::vector<FlowRecord> burst;
  for (int i = 0; i < 5001; ++i) burst.push_back(Record("10.1.0." + std::to_string(i % 250), "10.2.0.1", 100 + i,
                                                        base_ + 70));
  collector.Store()->AddRecords(burst.data(), burst.size(), 0);
  EXPECT_EQ(5000, collector.Tick(base_ + 71, &shipper_));
  auto batches = Shipped(kBodyFlowRawBatch);
  ASSERT_EQ(10u, batches.size());
  for (size_t b = 0; b < batches.size(); ++b) {
    const flow_raw_batch_t* batch = batches[b]->envelope.body.flow_raw_batch;
    EXPECT_EQ(500u, batch->records_count);
    EXPECT_EQ(b == 0 ? 1u : 0u, batch->dropped) << b;
  }
  // Each row carries the record's fields, in order.
  const flow_raw_record_t& row = batches[0]->envelope.body.flow_raw_batch->records[0];
  EXPECT_STREQ("203.0.113.9", row.exporter);
  EXPECT_STREQ("10.1.0.0", row.src_addr);
  EXPECT_STREQ("10.2.0.1", row.dst_addr);
  EXPECT_EQ(40000u, row.src_port);
  EXPECT_EQ(443u, row.dst_port);
  EXPECT_EQ(6u, row.protocol);
  EXPECT_EQ(3u, row.in_if);
  EXPECT_EQ(4u, row.out_if);
  EXPECT_EQ(100u, row.bytes);
  EXPECT_EQ(static_cast<uint64_t>(base_ + 70), row.time);
  // No summaries while raw ships.
  EXPECT_TRUE(Shipped(kBodyFlowSummaryBatch).empty());
  probe_health_t beat = probe_health_t_init_zero;
  probe_flow_health_t keep;
  collector.FillHealth(&beat, &keep);
  EXPECT_TRUE(beat.raw);
  EXPECT_EQ(1u, beat.raw_dropped);
  // A few records wait for the oldest to be 5 s old (Tick's clock against
  // the time the record came in).
  collector.Store()->AddRecord(Record("10.9.0.1", "10.2.0.1", 100, base_ + 72), 0);
  const int64_t wallNow = static_cast<int64_t>(time(nullptr));
  EXPECT_EQ(0, collector.Tick(wallNow, &shipper_));
  EXPECT_EQ(1, collector.Tick(wallNow + 5, &shipper_));
  // A failed append counts its rows as dropped.
  collector.Store()->AddRecord(Record("10.9.0.2", "10.2.0.1", 100, base_ + 72), 0);
  spool_.refuse = true;
  EXPECT_EQ(0, collector.Tick(wallNow + 10, &shipper_));
  spool_.refuse = false;
  collector.FillHealth(&beat, &keep);
  EXPECT_EQ(2u, beat.raw_dropped);
  // Raw off: the next tick only fixes the grid, the summary follows one
  // period later (on a grid after the ticks above).
  const size_t before = spool_.items.size();
  const int64_t grid = (wallNow / 60 + 1) * 60;
  ASSERT_EQ(0, collector.Configure(true, 0, 0, 60, 10, false));
  EXPECT_FALSE(collector.Raw());
  EXPECT_EQ(0, collector.Tick(grid + 10, &shipper_));
  EXPECT_EQ(before, spool_.items.size());
  collector.Store()->AddRecord(Record("10.9.0.3", "10.2.0.1", 4321, grid + 20), 0);
  EXPECT_GT(collector.Tick(grid + 61, &shipper_), 0);
  auto summaries = Shipped(kBodyFlowSummaryBatch);
  ASSERT_EQ(1u, summaries.size());
  EXPECT_EQ(static_cast<uint64_t>(grid), summaries[0]->envelope.body.flow_summary_batch->period_start);
}

TEST_F(ProbeFlowCollectorTest, TwoDaysOfRowsAreKeptAndSurviveARestart) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const int64_t dayAgo = (now - 86400) / 60 * 60, threeDaysAgo = (now - 3 * 86400) / 60 * 60;
  auto talkers = [](FlowStore* store, int64_t minute) {
    std::vector<FlowFigureRow> rows;
    CFlowFigures(store).TopTalkers(minute, "", 10, &rows, minute + 60, 0);
    return rows.size();
  };
  {
    CProbeFlowCollector collector(dir_.string());
    ASSERT_EQ(0, collector.Configure(true, 0, 0, 60, 10, false));
    collector.Store()->AddRecord(Record("10.7.0.1", "10.7.0.2", 1000, threeDaysAgo + 5), 0);
    collector.Store()->AddRecord(Record("10.7.0.3", "10.7.0.2", 1000, dayAgo + 5), 0);
    EXPECT_EQ(0, collector.Tick(now, &shipper_));  // grid fixed, store flushed and pruned
    EXPECT_EQ(0u, talkers(collector.Store(), threeDaysAgo));
    EXPECT_EQ(1u, talkers(collector.Store(), dayAgo));
    collector.Stop();
  }
  CProbeFlowCollector restarted(dir_.string());
  ASSERT_EQ(0, restarted.Configure(true, 0, 0, 60, 10, false));
  EXPECT_EQ(0, restarted.Tick(now + 1, &shipper_));
  EXPECT_EQ(1u, talkers(restarted.Store(), dayAgo));
}

TEST_F(ProbeFlowCollectorTest, HealthNamesPortsBoundFlagsAndTheSixteenMostRecentExporters) {
  CProbeFlowCollector collector(dir_.string());
  probe_health_t beat = probe_health_t_init_zero;
  probe_flow_health_t keep;
  collector.FillHealth(&beat, &keep);
  EXPECT_FALSE(beat.flow_on);
  EXPECT_EQ(0u, beat.exporters_count);
  ASSERT_EQ(0, collector.Configure(true, 0, 46345, 60, 10, false));
  FlowStore* store = collector.Store();
  for (int i = 1; i <= 20; ++i)
    store->NoteExporterDatagram("198.18.0." + std::to_string(i), "sflow", 200, 3, 0, base_ + i);
  store->SetListenerState("sflow", 46345, true, "");
  store->SetListenerState("netflow", 0, false, "");
  collector.FillHealth(&beat, &keep);
  EXPECT_TRUE(beat.flow_on);
  EXPECT_EQ(0u, beat.nf_port);
  EXPECT_EQ(46345u, beat.sf_port);
  EXPECT_FALSE(beat.nf_bound);
  EXPECT_TRUE(beat.sf_bound);
  EXPECT_FALSE(beat.raw);
  ASSERT_EQ(16u, beat.exporters_count);
  std::vector<std::string> seen;
  for (pb_size_t i = 0; i < beat.exporters_count; ++i) {
    seen.push_back(beat.exporters[i].exporter);
    EXPECT_STREQ("sflow", beat.exporters[i].proto);
    EXPECT_EQ(1u, beat.exporters[i].packets);
    EXPECT_EQ(3u, beat.exporters[i].records);
    EXPECT_GE(beat.exporters[i].last_seen, static_cast<uint64_t>(base_ + 5));
  }
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), "198.18.0." + std::to_string(i)));
}

TEST_F(ProbeFlowCollectorTest, PlanFlowNotesSayWhenCollectionStartsAndWhenAPauseStopsIt) {
  CProbeFlowCollector collector(dir_.string());
  plan_flow_t flow = plan_flow_t_init_zero;
  flow.enable = true;
  flow.netflow_port = 0;
  flow.sflow_port = 46346;
  flow.period_s = 60;
  flow.top_n = 10;
  ApplyPlanFlow(&collector, &flow, false, &shipper_);
  EXPECT_TRUE(collector.Running());
  ApplyPlanFlow(&collector, &flow, false, &shipper_);  // no change, no note
  ApplyPlanFlow(&collector, &flow, true, &shipper_);
  EXPECT_FALSE(collector.Running());
  ApplyPlanFlow(&collector, nullptr, false, &shipper_);  // stays off, no note
  auto notes = Shipped(kBodyProbeEvents);
  ASSERT_EQ(2u, notes.size());
  auto text = [&](size_t i) {
    const probe_events_t* e = notes[i]->envelope.body.probe_events;
    return std::string(e->items_count > 0 && e->items[0].detail.log_line && e->items[0].detail.log_line->text
                           ? e->items[0].detail.log_line->text
                           : "");
  };
  EXPECT_EQ("flow collection enabled (netflow:0 sflow:46346, period 60s, top-10, raw off)", text(0));
  EXPECT_NE(std::string::npos, text(1).find("flow collection disabled (probe paused")) << text(1);
}

}  // namespace
