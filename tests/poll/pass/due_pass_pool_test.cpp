// The pass in pool mode on both databases with a real worker pool: session
// lanes run in order on one worker, inline methods on the pass's thread,
// sensors still in flight are skipped (with skip marks where another sensor
// holds the lane), late results are judged by the write-back, and the pool
// wait leaves the cycle's database lock.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "inventory/status/device_rollup.h"
#include "inventory/status/device_status.h"
#include "poll/pass/cycle_lock.h"
#include "poll/pass/pass_scratch.h"
#include "poll/pool/poll_pool.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "tests/poll/pass/pass_fixture.h"

namespace {

using passtest::kNow;

// A collector whose blocked codes wait for the gate (at most 10 s).
struct Gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  std::set<std::string> blocked;
  std::vector<std::pair<std::string, std::thread::id>> calls;
  CDBU* db = nullptr;  // when set every collection runs a statement
};

int GateCollect(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  Gate* g = static_cast<Gate*>(context);
  {
    std::unique_lock<std::mutex> hold(g->lock);
    g->calls.emplace_back(job.code, std::this_thread::get_id());
    if (g->blocked.count(job.code)) g->opened.wait_for(hold, std::chrono::seconds(10), [&] { return g->open; });
  }
  if (g->db) {
    int64_t one = 0;
    if (CDBU::SelectFirstInt64(g->db, "SELECT 1", &one) <= 0) return -1;
  }
  out->push_back(passtest::Reading("", 1));
  return 0;
}

int InlineIcmp(void*, const CollectJob& job) { return job.method == "icmp" ? 1 : 0; }

struct Hook {
  int calls = 0;
  std::vector<int64_t> dids;
  int64_t now = 0;
};

void RecordHook(void* context, const std::vector<int64_t>& dids, int64_t now) {
  Hook* h = static_cast<Hook*>(context);
  ++h->calls;
  h->dids = dids;
  h->now = now;
}

class PassPool : public passtest::PassFixture {
 protected:
  int RunPool(int64_t now, PollCycleSummary* sum, const PollCycleContext& ctx) {
    return RunDueSensorsWith(db(), stores_.get(), now, GateCollect, &gate_, sum, &debounce_, nullptr, 0, nullptr,
                             nullptr, &ctx, now);
  }
  std::vector<std::string> CallsOn(std::thread::id thread) {
    std::lock_guard<std::mutex> hold(gate_.lock);
    std::vector<std::string> out;
    for (const auto& [code, id] : gate_.calls)
      if (id == thread) out.push_back(code);
    return out;
  }
  std::thread::id ThreadOf(const std::string& code) {
    std::lock_guard<std::mutex> hold(gate_.lock);
    for (const auto& [c, id] : gate_.calls)
      if (c == code) return id;
    return std::thread::id();
  }
  void Open() {
    std::lock_guard<std::mutex> hold(gate_.lock);
    gate_.open = true;
    gate_.opened.notify_all();
  }
  Gate gate_;
  CPollPool pool_;
};

TEST_P(PassPool, LanesInflightSensorsAndLateResults) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t walk = db_->AddSensor(d, "if_oper_status", "NULL", "60");
  const int64_t get = db_->AddSensor(d, "sysuptime", "NULL", "60");
  const int64_t http = db_->AddSensor(d, "http_up", "NULL", "60");
  const int64_t wmi = db_->AddSensor(d, "iis_queue", "NULL", "60");
  const int64_t icmp = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  gate_.blocked = {"http_up", "iis_queue"};
  pool_.SetSize(16);
  SessionStats sessions;
  Hook hook;
  PollCycleContext ctx;
  ctx.workers = 16;
  ctx.pool = &pool_;
  ctx.inline_test = InlineIcmp;
  ctx.device_hook = RecordHook;
  ctx.device_hook_context = &hook;
  ctx.wait_ms = 1000;  // ends when the blocked groups are left behind
  ctx.sessions = &sessions;

  PollCycleSummary sum;
  EXPECT_EQ(3, RunPool(kNow, &sum, ctx));
  EXPECT_EQ(3, sum.workers_used) << "the snmp lane, http and the wmi lane";
  EXPECT_EQ(2, sum.not_finished);
  EXPECT_EQ(1, sum.unfinished_devices);
  EXPECT_EQ(d, sum.wedged_did);
  EXPECT_EQ(1, hook.calls);
  EXPECT_EQ(std::vector<int64_t>(5, d), hook.dids);
  EXPECT_EQ(kNow, hook.now);
  EXPECT_EQ(std::this_thread::get_id(), ThreadOf("icmp_rtt")) << "inline methods stay on the pass's thread";
  const std::thread::id lane = ThreadOf("sysuptime");
  EXPECT_NE(std::this_thread::get_id(), lane);
  std::vector<std::string> snmp;
  for (const std::string& code : CallsOn(lane))
    if (code == "sysuptime" || code == "if_oper_status") snmp.push_back(code);
  EXPECT_EQ((std::vector<std::string>{"sysuptime", "if_oper_status"}), snmp) << "one worker, gets before walks";
  EXPECT_EQ("ok|1", Status(get));
  EXPECT_EQ("ok|1", Status(walk));
  EXPECT_EQ("ok|1", Status(icmp));
  EXPECT_EQ(0, LastPolled(http)) << "not ready: left to the pool";
  EXPECT_EQ(1u, sessions.count(get));
  EXPECT_EQ("snmp", sessions[get].method);

  // A new sensor of the held wmi lane is skipped with the sensor it waits
  // behind; the sensors still in flight are skipped without a mark.
  const int64_t wmi2 = db_->AddSensor(d, "iis_pool_workers", "NULL", "60");
  EXPECT_EQ(3, RunPool(kNow + 60, &sum, ctx));
  EXPECT_EQ(3, sum.busy_skips);
  EXPECT_EQ(1, sum.skip_marks);
  EXPECT_EQ(1.0, Series(d, "~iis_pool_workers", kNow + 60));
  EXPECT_EQ(static_cast<double>(wmi), Series(d, "~iis_pool_workers@dp", kNow + 60));
  EXPECT_TRUE(std::isnan(Series(d, "~http_up", kNow + 60)));
  EXPECT_EQ(0, LastPolled(wmi2));

  Open();
  for (int i = 0; i < 1000 && pool_.FinishedCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<PollTask> late;
  pool_.TakeFinished(&late);
  ASSERT_EQ(2u, late.size());
  EXPECT_EQ(2, WriteBackResults(db(), stores_.get(), kNow + 70, late, &sum, &debounce_, nullptr, &ctx));
  EXPECT_EQ(2, sum.judged_late);
  EXPECT_EQ("ok|1", Status(http));
  EXPECT_EQ(kNow, LastPolled(http)) << "written on its own cycle's slot";
  EXPECT_EQ(1, Series(d, "http_up", kNow));
  std::set<int64_t> busy;
  pool_.SnapshotBusy(&busy);
  EXPECT_TRUE(busy.empty());
}

TEST_P(PassPool, OneWorkerCollectsEverythingOnThePassThread) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  db_->AddSensor(d, "sysuptime", "NULL", "60");
  db_->AddSensor(d, "http_up", "NULL", "60");
  pool_.SetSize(16);
  PollCycleContext ctx;
  ctx.workers = 1;
  ctx.pool = &pool_;
  PollCycleSummary sum;
  EXPECT_EQ(2, RunPool(kNow, &sum, ctx));
  EXPECT_EQ(2u, CallsOn(std::this_thread::get_id()).size());
  EXPECT_EQ(1, sum.workers_used);
  EXPECT_EQ(0, pool_.WorkerCount());
}

TEST_P(PassPool, PoolWaitLeavesTheCycleLock) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t http = db_->AddSensor(d, "http_up", "NULL", "60");
  gate_.db = db();
  pool_.SetSize(4);
  PollCycleContext ctx;
  ctx.workers = 4;
  ctx.pool = &pool_;
  ctx.wait_ms = 10000;
  ctx.release_lock = 1;
  PollCycleSummary sum;
  {
    CCycleLock cycle(db());
    EXPECT_EQ(1, RunPool(kNow, &sum, ctx));
  }
  EXPECT_EQ(0, sum.not_finished) << "the worker's statement ran while the pass waited";
  EXPECT_EQ("ok|1", Status(http));
}

// A value by the sensor's place on its device (dpid % 100) and a failure at
// every ninth place, counted from the round's shift.
int g_failShift = 0;
int PlaceCollect(void*, const CollectJob& job, std::vector<nv_reading_t>* out) {
  const int64_t place = job.dpid % 100;
  if ((place + g_failShift) % 9 == 0) return -1;
  out->push_back(passtest::Reading("", static_cast<double>(place)));
  return 0;
}

// Two like sets of six devices with 100 sensors each: the first judged by
// serial passes, the second by pool passes under the cycle's lock, with
// connections of their own (the due sensors and the judging inputs read in
// ranges side by side, the records written back by writers while the
// judging goes on during the pool wait) and lists kept from pass to pass.
// Two rounds, the failing places moving in the second, so that incidents are
// raised and cleared while the writers write. Both sets end alike after
// each round: statuses, values, poll times, state texts, incidents and each
// sensor's own series.
TEST_P(PassPool, ALargePoolPassEndsLikeTheSerialOne) {
  std::vector<int64_t> first, second;
  for (int set = 0; set < 2; ++set) {
    for (int d = 0; d < 6; ++d) {
      const int64_t did = db_->AddDevice("127.0.0.1", set == 0 ? 1 : 0);
      (set == 0 ? first : second).push_back(did);
      std::string values;
      for (int s = 0; s < 100; ++s)
        values += std::string(s ? "," : "") + "(" + std::to_string(did) + ", " +
                  std::to_string(db_->Pid("sysuptime")) + ", 60, '', '', 1, 0, 'ok')";
      db_->Run("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, "
               "rate_state, enabled, last_polled_at, last_status) VALUES " + values);
    }
  }
  const int64_t firstSensor = db_->Count("SELECT MIN(dpid) FROM nrvn_s_device_parameter");
  const auto monitor = [&](const std::vector<int64_t>& on, const std::vector<int64_t>& off) {
    for (int64_t did : on) db_->Run("UPDATE nrvn_s_device SET is_monitored=1 WHERE did=" + std::to_string(did));
    for (int64_t did : off) db_->Run("UPDATE nrvn_s_device SET is_monitored=0 WHERE did=" + std::to_string(did));
  };
  pool_.SetSize(8);
  CDBUConnectionPool connections(db(), 4);
  PassScratch kept;
  PollCycleContext one;
  one.workers = 1;
  PollCycleContext ctx;
  ctx.workers = 8;
  ctx.pool = &pool_;
  ctx.release_lock = 1;
  ctx.connections = &connections;
  ctx.scratch = &kept;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    g_failShift = round;
    const int64_t now = kNow + 60 * round;
    PollCycleSummary serial, pooled;
    monitor(first, second);
    ASSERT_EQ(600, RunDueSensorsWith(db(), stores_.get(), now, PlaceCollect, nullptr, &serial, &debounce_, nullptr,
                                     0, nullptr, nullptr, &one, now));
    monitor(second, first);
    {
      CCycleLock cycle(db());
      ASSERT_EQ(600, RunDueSensorsWith(db(), stores_.get(), now, PlaceCollect, nullptr, &pooled, &debounce_,
                                       nullptr, 0, nullptr, nullptr, &ctx, now));
    }
    // A pool pass with nothing due between the large ones.
    PollCycleSummary idle;
    ASSERT_EQ(0, RunDueSensorsWith(db(), stores_.get(), now, PlaceCollect, nullptr, &idle, &debounce_, nullptr, 0,
                                   nullptr, nullptr, &ctx, now));
    EXPECT_EQ(0, idle.rows);
    EXPECT_EQ(serial.judged_ok, pooled.judged_ok);
    EXPECT_EQ(serial.judged_failed, pooled.judged_failed);
    EXPECT_EQ(round == 0 ? 72 : 66, pooled.judged_failed) << "every ninth place of each device";
    EXPECT_EQ(6, pooled.devices_written);
    // Which parts the workers take and which the pass's own thread runs (on
    // its connection) is the scheduler's: on a busy machine the caller may
    // run them all. PollPool.PartsRunOnceEachOnTheWorkersAndTheCaller pins
    // the hand-out; here the rows and series of either way must equal the
    // serial pass's.
    const std::string columns = "SELECT last_status, last_value, last_polled_at, rate_state FROM "
                                "nrvn_s_device_parameter WHERE dpid=";
    const std::string incidents = "SELECT severity, state, COALESCE(triggered_value,''), raised_at, "
                                  "COALESCE(cleared_at,0) FROM nrvn_s_alert WHERE dpid=";
    for (int64_t i = 0; i < 600; ++i) {
      const std::string a = std::to_string(firstSensor + i);
      const std::string b = std::to_string(firstSensor + 600 + i);
      ASSERT_EQ(db_->Rows(columns + a), db_->Rows(columns + b)) << "sensor " << i;
      ASSERT_EQ(db_->Rows(incidents + a + " ORDER BY aid"), db_->Rows(incidents + b + " ORDER BY aid"))
          << "sensor " << i;
    }
    EXPECT_EQ(round == 0 ? 72 : 138,
              db_->Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE dpid >= " + std::to_string(firstSensor + 600)))
        << "raised in the first round; in the second raised for the new places, the old ones cleared";
    // Each sensor's own series (the device's first keeps the code).
    const auto key = [](int64_t dpid, int s) { return s == 0 ? "sysuptime" : "sysuptime@s" + std::to_string(dpid); };
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    for (int d = 0; d < 6; ++d)
      for (int s = 0; s < 100; ++s) {
        const int64_t a = firstSensor + 100 * d + s, b = a + 600;
        EXPECT_TRUE(same(Series(first[d], key(a, s), now), Series(second[d], key(b, s), now))) << d << " " << s;
        EXPECT_TRUE(same(Series(first[d], "?" + key(a, s), now), Series(second[d], "?" + key(b, s), now)))
            << d << " " << s;
        const bool failed = (b % 100 + g_failShift) % 9 == 0;
        EXPECT_EQ(failed ? 1.0 : static_cast<double>(b % 100), Series(second[d], (failed ? "?" : "") + key(b, s), now))
            << d << " " << s;
      }
  }
  // Given back holding no data (a pool pass this large keeps each element
  // in its empty state for the next one to fill), with their room.
  EXPECT_TRUE(std::all_of(kept.rows.begin(), kept.rows.end(), [](const DueSensorRow& r) {
    return r.dpid == 0 && r.did == 0 && r.address.empty() && r.code.empty() && r.cfg.empty() && r.rate_state.empty();
  }));
  EXPECT_TRUE(std::all_of(kept.jobs.begin(), kept.jobs.end(), [](const CollectJob& j) {
    return j.dpid == 0 && j.code.empty() && j.address.empty() && j.community.empty() && j.cfg.empty();
  }));
  EXPECT_TRUE(std::all_of(kept.results.begin(), kept.results.end(),
                          [](const PollResult& r) { return r.readings.empty() && r.finished == 0 && r.rc == 0; }));
  EXPECT_TRUE(std::all_of(kept.pre.begin(), kept.pre.end(),
                          [](const PreJudgedResult& p) { return !p.done && p.series.empty(); }));
  EXPECT_GE(kept.jobs.capacity(), 600u) << "with their room";
}

// The status roll-ups the console reads stay those of the database after a
// pool pass whose writers wrote its records back on connections of their
// own: each device's roll-up row is what a read of that device gives. On a
// server the writers' reports keep them without a load; on SQLite their
// commits are another connection's, which makes the roll-ups load again.
TEST_P(PassPool, AfterAPoolPassWithWritersTheStatusRollupsAreTheDatabases) {
  std::vector<int64_t> dids;
  for (int d = 0; d < 6; ++d) {
    const int64_t did = db_->AddDevice("127.0.0.1");
    dids.push_back(did);
    std::string values;
    for (int s = 0; s < 100; ++s)
      values += std::string(s ? "," : "") + "(" + std::to_string(did) + ", " + std::to_string(db_->Pid("sysuptime")) +
                ", 60, '', '', 1, 0, 'ok')";
    db_->Run("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, rate_state, "
             "enabled, last_polled_at, last_status) VALUES " + values);
  }
  std::vector<DeviceStatusRow> before;
  ASSERT_EQ(0, LoadDeviceStatuses(db(), &before, true));  // the roll-ups, loaded
  const uint64_t readsBefore = DeviceStatusSharedReadCounts().reads;
  g_failShift = 0;
  pool_.SetSize(8);
  CDBUConnectionPool connections(db(), 4);
  PollCycleContext ctx;
  ctx.workers = 8;
  ctx.pool = &pool_;
  ctx.connections = &connections;
  PollCycleSummary sum;
  ASSERT_EQ(600, RunDueSensorsWith(db(), stores_.get(), kNow, PlaceCollect, nullptr, &sum, &debounce_, nullptr, 0,
                                   nullptr, nullptr, &ctx, kNow));
  ASSERT_GE(connections.OpenCount(), 1u);
  std::vector<DeviceStatusRow> after;
  ASSERT_EQ(0, LoadDeviceStatuses(db(), &after, true));
  if (GetParam() == CDBU::kMysql) {
    EXPECT_EQ(readsBefore, DeviceStatusSharedReadCounts().reads) << "reported, not loaded";
  }
  for (int64_t did : dids) {
    DeviceStatusRow read;
    ASSERT_EQ(1, LoadDeviceStatus(db(), &read, did));
    bool found = false;
    for (const DeviceStatusRow& r : after) {
      if (r.did != did) continue;
      found = true;
      EXPECT_EQ(read.status, r.status) << did;
      EXPECT_EQ(read.observed_at, r.observed_at) << did;
      EXPECT_EQ(read.nparams, r.nparams) << did;
    }
    EXPECT_TRUE(found) << did;
    EXPECT_EQ(kNow, read.observed_at) << "written back";
  }
}

NV_PASS_DIALECTS(PassPool);

}  // namespace
