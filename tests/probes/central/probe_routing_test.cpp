// Where the central collects each sensor, as a table over one database of
// devices owned by this server, by a probe and by a deleted probe, with
// added vantages; what a cycle whose owner query fails keeps; the batch entry
// for a group with one remote job and for a group of a probe's sensors (taken
// as each job alone); the owner query over 3,500 devices. On
// SQLite and on the throwaway MariaDB, with a real results store and a
// stand-in for the local collectors.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/remote/remote_results_store.h"
#include "probes/central/routing/probe_routing.h"
#include "probes/central/routing/remote_judging.h"
#include "storage/dbu/dbu_transaction.h"
#include "tests/probes/central/plan_test_db.h"

using centraltest::Logged;

namespace {

constexpr int64_t kNow = 1700000000;
int64_t FixedNow() { return kNow; }

std::atomic<int> g_localCalls{0};

// The engine's own dispatch: one reading "here".
int CollectHere(void*, const CollectJob&, std::vector<nv_reading_t>* readings) {
  ++g_localCalls;
  readings->push_back(nv_reading_t{"", "here", 7});
  return 0;
}

CollectJob Job(int64_t did, const std::string& code, const std::string& method, int64_t vantage = 0,
               int64_t primary = 0) {
  CollectJob j;
  j.did = did;
  j.code = code;
  j.method = method;
  j.interval_s = 60;
  j.vantage_pbid = vantage;
  j.primary_dpid = primary;
  return j;
}

struct Outcome {
  int rc = 0;
  std::string value;  // the readings' labels and values, or the note
};

class Routing : public centraltest::PlanDb {
 protected:
  void SetUp() override {
    PlanDb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (One("SELECT COUNT(*) FROM nrvn_s_probe WHERE pbid=1") == "0")
      Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (1, 'local-probe', 'local', 1, "
           "'online')");
    AddProbe(3, ", last_seen_at", ", " + N(kNow - 30));
    AddDevice(10, 1);
    AddDevice(11, 3);
    AddDevice(12, 0);
    AddDevice(13, 8);  // probe 8 was deleted
    context_ = std::make_unique<ProbeRoutingContext>(&store_, db(), 1);
    context_->previous = CollectHere;
    context_->clock = FixedNow;
    store_.StoreReading(3, 11, "cpu", "", "", kNow - 10, 0, 42);
    g_localCalls = 0;
  }

  Outcome Route(const CollectJob& job) {
    ClearCollectNote();
    std::vector<nv_reading_t> readings;
    Outcome o;
    o.rc = RouteCollect(context_.get(), job, &readings);
    for (const nv_reading_t& r : readings) o.value += r.label + "=" + std::to_string(static_cast<int>(r.value));
    if (readings.empty()) o.value = PublishedCollectNote().reason;
    return o;
  }

  RemoteResultsStore store_;
  std::unique_ptr<ProbeRoutingContext> context_;
};

TEST_P(Routing, EachJobGoesToItsPlace) {
  RefreshRouting(context_.get(), {10, 11, 12, 13, 11}, kNow);
  struct Case {
    const char* what;
    CollectJob job;
    int rc;
    std::string value;
    int local;
  } cases[] = {
      {"a device of this server's own row", Job(10, "cpu", "snmp"), 0, "here=7", 1},
      {"a device of no probe", Job(12, "cpu", "snmp"), 0, "here=7", 1},
      {"a push sensor of a probe's device", Job(11, "up", "push"), 0, "here=7", 1},
      {"an events sensor of a probe's device", Job(11, "ev", "events"), 0, "here=7", 1},
      {"a probe's device: what it shipped", Job(11, "cpu", "snmp"), 0, "=42", 0},
      {"a vantage on the probe that became the owner", Job(11, "cpu", "snmp", 3, 500), -3,
       "Not judged: probe #3 now monitors the whole device and runs its own sensor; this added vantage is stopped "
       "until it is removed",
       0},
      {"a vantage whose probe was deleted", Job(10, "cpu", "snmp", 7, 500), -3,
       "Not judged: probe #7 was deleted; this added vantage is kept and stopped until it is removed", 0},
      {"a device whose owner was deleted", Job(13, "cpu", "snmp"), -3,
       "Not judged: probe #8 was deleted; reassign the device", 0},
      {"a vantage on this server of a probe's device", Job(11, "cpu", "snmp", 1, 500), 0, "here=7", 1},
  };
  for (const Case& c : cases) {
    g_localCalls = 0;
    const Outcome o = Route(c.job);
    EXPECT_EQ(c.rc, o.rc) << c.what;
    EXPECT_EQ(c.value, o.value) << c.what;
    EXPECT_EQ(c.local, g_localCalls.load()) << c.what;
    EXPECT_EQ(c.rc == -3 ? CollectNote::kNotJudged : 0, PublishedCollectNote().code) << c.what;
  }
  // The reading was taken: the next cycle finds nothing fresh for it.
  const Outcome again = Route(Job(11, "cpu", "snmp"));
  EXPECT_EQ(-3, again.rc);
  EXPECT_NE(std::string::npos, again.value.find("Not judged: probe p3 has not reported this sensor since")) << again.value;
}

// A probe deleted after it shipped readings: its sensors are not judged,
// but what it shipped still goes into the series at its times, once; a
// sensor of this server's is given its probe's readings as earlier too.
TEST_P(Routing, WhatADeletedProbeShippedStillGoesIntoTheSeries) {
  RefreshRouting(context_.get(), {11, 13}, kNow);
  store_.StoreReading(8, 13, "cpu", "", "", kNow - 70, 0, 5);
  store_.StoreReading(8, 13, "cpu", "", "", kNow - 40, 0, 6);
  const Outcome o = Route(Job(13, "cpu", "snmp"));
  EXPECT_EQ(-3, o.rc);
  EXPECT_EQ("Not judged: probe #8 was deleted; reassign the device", o.value);
  const CollectNote& note = PublishedCollectNote();
  ASSERT_EQ(2u, note.earlier.size());
  EXPECT_EQ(kNow - 70, note.earlier[0].time);
  EXPECT_EQ(5, note.earlier[0].readings.at(0).value);
  EXPECT_EQ(kNow - 40, note.earlier[1].time);
  EXPECT_EQ(6, note.earlier[1].readings.at(0).value);
  Route(Job(13, "cpu", "snmp"));
  EXPECT_TRUE(PublishedCollectNote().earlier.empty()) << "handed out once";
}

TEST_P(Routing, ProbesNeverReadLeaveADeletedVantageToTheStateText) {
  Exec("ALTER TABLE nrvn_s_probe RENAME TO nrvn_s_probe_away");
  std::string logged = Logged([&] { RefreshRouting(context_.get(), {10, 11}, kNow); });
  EXPECT_NE(std::string::npos, logged.find("the probes' state could not be read -- the previous state is kept"));
  const Outcome o = Route(Job(10, "cpu", "snmp", 7, 500));
  EXPECT_EQ(-3, o.rc);
  EXPECT_EQ("Not judged: the remote probes' state could not be read from the database", o.value);
  Exec("ALTER TABLE nrvn_s_probe_away RENAME TO nrvn_s_probe");
}

TEST_P(Routing, AFailedOwnerQueryKeepsTheLastCycle) {
  RefreshRouting(context_.get(), {10, 11}, kNow);
  AddDevice(14, 3);
  Exec("ALTER TABLE nrvn_s_device RENAME TO nrvn_s_device_away");
  const std::string logged = Logged([&] { RefreshRouting(context_.get(), {10, 11, 14}, kNow + 60); });
  EXPECT_NE(std::string::npos,
            logged.find("[db] remote-probe routing: the devices' owners could not be read -- the previous routing is "
                        "kept this cycle"))
      << logged;
  EXPECT_EQ(3, DeviceOwner(context_.get(), 11));
  EXPECT_EQ(-1, DeviceOwner(context_.get(), 14));
  EXPECT_EQ("=42", Route(Job(11, "cpu", "snmp")).value);
  const Outcome first = Route(Job(14, "cpu", "snmp"));
  EXPECT_EQ(-3, first.rc);
  EXPECT_EQ("Not judged: the device's probe assignment could not be read from the database", first.value);
  EXPECT_EQ("here=7", Route(Job(14, "up", "push")).value) << "a central-only method is collected here";
  Exec("ALTER TABLE nrvn_s_device_away RENAME TO nrvn_s_device");
  RefreshRouting(context_.get(), {14}, kNow + 120);
  EXPECT_EQ(3, DeviceOwner(context_.get(), 14));
  EXPECT_EQ(0, DeviceOwnerOrZero(nullptr, 14));
}

std::atomic<int> g_batches{0};
int CountBatch(void*, std::vector<BatchCollectEntry>* entries, BatchDoneFn, void*) {
  ++g_batches;
  return static_cast<int>(entries->size());
}

TEST_P(Routing, AGroupWithOneRemoteJobIsNotBatchCollected) {
  CCollectorRegistry registry;
  registry.RegisterCollector("wmi", CollectHere, nullptr, 0);
  registry.SetBatchCollector("wmi", CountBatch);
  context_->previous = RunCollector;
  context_->previous_context = &registry;
  RefreshRouting(context_.get(), {10, 11, 12}, kNow);
  const CollectJob here1 = Job(10, "q1", "wmi"), here2 = Job(12, "q2", "wmi"), there = Job(11, "q3", "wmi");
  std::vector<BatchCollectEntry> mixed(3), local(2), single(1);
  mixed[0].job = &here1;
  mixed[1].job = &there;
  mixed[2].job = &here2;
  local[0].job = &here1;
  local[1].job = &here2;
  single[0].job = &here1;
  g_batches = 0;
  EXPECT_EQ(0, RouteBatchCollect(context_.get(), &mixed, nullptr, nullptr));
  EXPECT_EQ(0, RouteBatchCollect(context_.get(), &single, nullptr, nullptr));
  EXPECT_EQ(0, g_batches.load());
  EXPECT_EQ(2, RouteBatchCollect(context_.get(), &local, nullptr, nullptr));
  EXPECT_EQ(1, g_batches.load());
  context_->previous = CollectHere;
  EXPECT_EQ(0, RouteBatchCollect(context_.get(), &local, nullptr, nullptr)) << "not the registry's dispatch";
}

TEST_P(Routing, TheOwnerQueryGoesInChunks) {
  std::vector<int64_t> dids;
  {
    CDBUTransaction tx(db());
    ASSERT_EQ(0, tx.Begin());
    for (int64_t did = 1000; did < 4500; ++did) {
      ASSERT_GE(tx.Insert("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, "
                          "is_custom, monitored_by_probe_id) VALUES (" +
                              N(did) + ", 'g" + N(did) + "', 'd', '10.9.0.1', 'up', 1, 0, " + N(did % 7 == 0 ? 3 : 0) +
                              ")",
                          "a device"),
                0);
      dids.push_back(did);
    }
    ASSERT_EQ(0, tx.Commit());
  }
  dids.push_back(dids.front());  // a repeat
  const std::string logged = Logged([&] { RefreshRouting(context_.get(), dids, kNow); });
  EXPECT_EQ("", logged);
  int owned = 0;
  for (int64_t did = 1000; did < 4500; ++did) {
    const int64_t owner = DeviceOwner(context_.get(), did);
    ASSERT_EQ(did % 7 == 0 ? 3 : 0, owner) << did;
    owned += owner == 3;
  }
  EXPECT_EQ(500, owned);
  // None of them was looked up on its own: the cycle's map answered.
  EXPECT_TRUE(context_->lazy_owners.empty());
}

TEST_P(Routing, BeforeTheFirstCycleOwnersAreReadLazily) {
  EXPECT_EQ(3, DeviceOwner(context_.get(), 11));
  EXPECT_EQ(0, DeviceOwner(context_.get(), 999)) << "no such device";
  EXPECT_EQ(2u, context_->lazy_owners.size());
  ProbeStateEntry e;
  EXPECT_TRUE(LookupProbeState(context_.get(), &e, 3, kNow, nullptr));
  EXPECT_EQ("p3", e.name);
  EXPECT_EQ(1, e.reporting);
  EXPECT_EQ(0, e.reporting_since) << "the first read marks nothing";
  EXPECT_FALSE(LookupProbeState(context_.get(), &e, 8, kNow, nullptr));
  EXPECT_TRUE(MethodRunsRemotely(context_.get(), "snmp"));
  EXPECT_FALSE(MethodRunsRemotely(context_.get(), "composite"));
  EXPECT_EQ(kNow, context_->routing_since.load());
}

// What a job's result holds, as text.
std::string Described(int rc, const std::vector<nv_reading_t>& readings, const CollectNote& note) {
  std::string out = "rc=" + std::to_string(rc);
  for (const nv_reading_t& r : readings) out += " [" + r.instance + "|" + r.label + "|" + std::to_string(r.value) + "]";
  out += " note=" + std::to_string(note.code) + "|" + note.reason + "|" + std::to_string(note.reported_ms) + "|" +
         std::to_string(note.remote);
  for (size_t i = 0; i < note.missing_instances.size(); ++i)
    out += " missing=" + note.missing_instances[i] + "|" + note.missing_labels[i] + "|" + note.missing_reasons[i];
  return out;
}

void FillProbeSensors(RemoteResultsStore* store) {
  store->StoreReading(3, 11, "mem", "", "", kNow - 10, 250, 5);
  store->StoreSensorState(3, 11, "disk", kNow - 60, -1, 3, "no such OID");
  store->StoreReading(3, 11, "if", "eth0", "eth0", kNow - 10, 40, 1);
  store->StoreReading(3, 11, "if", "eth1", "eth1", kNow - 10, 40, 2);
  store->StoreInstanceState(3, 11, "if", "eth2", kNow - 10, -1, 3, "");
  store->StoreReading(3, 11, "load", "", "", kNow - 70, 30, 1);
  store->StoreReading(3, 11, "load", "", "", kNow - 10, 31, 2);
}

std::vector<int> g_delivered;
int Delivered(void*, int index) {
  g_delivered.push_back(index);
  return 0;
}

TEST_P(Routing, AProbesGroupIsTakenAsEachJobAlone) {
  RemoteResultsStore batchStore;
  ProbeRoutingContext batchContext(&batchStore, db(), 1);
  batchContext.previous = CollectHere;
  batchContext.clock = FixedNow;
  batchStore.StoreReading(3, 11, "cpu", "", "", kNow - 10, 0, 42);
  FillProbeSensors(&store_);
  FillProbeSensors(&batchStore);
  RefreshRouting(context_.get(), {10, 11, 13}, kNow);
  RefreshRouting(&batchContext, {10, 11, 13}, kNow);
  // Fresh, with and without a duration; a shipped failure; two instances and
  // a missing one; a held previous value; nothing shipped.
  std::vector<CollectJob> jobs;
  for (const char* code : {"cpu", "mem", "disk", "if", "load", "gone"}) jobs.push_back(Job(11, code, "snmp"));
  for (int cycle = 0; cycle < 2; ++cycle) {
    std::vector<BatchCollectEntry> entries(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) entries[i].job = &jobs[i];
    g_delivered.clear();
    ClearCollectNote();
    ASSERT_EQ(static_cast<int>(jobs.size()), RouteBatchCollect(&batchContext, &entries, Delivered, nullptr));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), g_delivered);
    for (size_t i = 0; i < jobs.size(); ++i) {
      ClearCollectNote();
      std::vector<nv_reading_t> readings;
      const int rc = RouteCollect(context_.get(), jobs[i], &readings);
      EXPECT_TRUE(entries[i].done) << jobs[i].code;
      EXPECT_EQ(Described(rc, readings, PublishedCollectNote()),
                Described(entries[i].result, entries[i].readings, entries[i].note))
          << "cycle " << cycle;
    }
  }
  // A device with many sensors: every one taken with its own value.
  std::vector<CollectJob> many;
  for (int i = 0; i < 40; ++i) {
    batchStore.StoreReading(3, 11, "s" + std::to_string(i), "", "", kNow - 10, 5, i);
    many.push_back(Job(11, "s" + std::to_string(i), "snmp"));
  }
  {
    std::vector<BatchCollectEntry> entries(many.size());
    for (size_t i = 0; i < many.size(); ++i) entries[i].job = &many[i];
    g_delivered.clear();
    ASSERT_EQ(40, RouteBatchCollect(&batchContext, &entries, Delivered, nullptr));
    EXPECT_EQ(40u, g_delivered.size());
    for (size_t i = 0; i < many.size(); ++i) {
      ASSERT_EQ(1u, entries[i].readings.size()) << i;
      EXPECT_EQ(static_cast<double>(i), entries[i].readings[0].value);
      EXPECT_EQ(5, entries[i].note.reported_ms);
    }
  }
  // A group with a job collected here, or of a deleted owner's device, is
  // not taken: nothing is delivered and its reading stays.
  batchStore.StoreReading(3, 11, "fresh", "", "", kNow - 10, 0, 9);
  const CollectJob fresh = Job(11, "fresh", "snmp"), here = Job(10, "cpu", "snmp"), orphan = Job(13, "cpu", "snmp");
  for (const CollectJob* other : {&here, &orphan}) {
    std::vector<BatchCollectEntry> entries(2);
    entries[0].job = &fresh;
    entries[1].job = other;
    g_delivered.clear();
    EXPECT_EQ(0, RouteBatchCollect(&batchContext, &entries, Delivered, nullptr)) << other->did;
    EXPECT_TRUE(g_delivered.empty());
    EXPECT_FALSE(entries[0].done);
  }
  std::vector<nv_reading_t> readings;
  ASSERT_EQ(0, RouteCollect(&batchContext, fresh, &readings));
  ASSERT_EQ(1u, readings.size());
  EXPECT_EQ(9, readings[0].value);
}

INSTANTIATE_TEST_SUITE_P(Db, Routing, ::testing::Values(CDBU::kSqlite, CDBU::kMysql), centraltest::DialectName);

// The published snapshot's lookup tables answer as the maps they are built
// from: runs of neighbouring ids, ids that differ only above the table's
// size, negative and very large ids, probe ids above the flag table.
TEST(RoutingSnapshotIndex, AnswersAsTheMapsItIsBuiltFrom) {
  struct Case {
    const char* name;
    std::vector<int64_t> dids;
    std::vector<int64_t> pbids;
  };
  std::vector<int64_t> run, wide;
  for (int64_t d = 1; d <= 5000; ++d) run.push_back(d);
  for (int64_t k = 1; k <= 300; ++k) wide.push_back(k << 20), wide.push_back(k << 40), wide.push_back(-k);
  wide.push_back(INT64_MAX);
  const Case cases[] = {
      {"nothing", {}, {}},
      {"a run of devices", run, {1, 2, 3, 101}},
      {"ids colliding below the table's size", wide, {2, 65535}},
      {"a probe id above the flag table", {7}, {1, 1 << 16, int64_t{1} << 40}},
      {"a negative probe id", {7}, {-4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRoutingContext context(nullptr, nullptr, 1);
    auto snap = std::make_shared<RoutingSnapshot>();
    for (size_t i = 0; i < c.dids.size(); ++i) snap->owners[c.dids[i]] = static_cast<int64_t>(i % 5) - 1;
    for (int64_t pbid : c.pbids) snap->probes[pbid].name = "p";
    context.Publish(snap);
    const RoutingSnapshot& view = context.View();
    for (const auto& [did, owner] : snap->owners) {
      int64_t found = 99;
      ASSERT_TRUE(view.owner_index.Find(did, &found)) << did;
      ASSERT_EQ(owner, found) << did;
    }
    for (int64_t absent : {int64_t{0}, int64_t{5001}, int64_t{3} << 20 | 1, INT64_MIN, int64_t{-301}}) {
      int64_t found = 99;
      EXPECT_FALSE(view.owner_index.Find(absent, &found)) << absent;
      EXPECT_EQ(99, found);
    }
    for (int64_t pbid : c.pbids) EXPECT_TRUE(view.HasProbe(pbid)) << pbid;
    for (int64_t absent : {int64_t{0}, int64_t{4}, int64_t{1 << 16} + 1, int64_t{-1}, INT64_MIN})
      EXPECT_FALSE(view.HasProbe(absent)) << absent;
  }
}

}  // namespace
