// The pass fixture shared by the pass tests: a test database of either
// dialect, a time-series folder, the cycle's debounce map and a fake
// collector answering by sensor code (readings, return code, note), which
// records every job it was given.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "collect/collect_note.h"
#include "poll/pass/due_pass.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/poll/pass/pass_test_db.h"

namespace passtest {

constexpr int64_t kNow = 1700000010;  // on the 30 s grid

struct Fake {
  std::mutex lock;
  std::vector<CollectJob> seen;
  std::map<std::string, std::vector<nv_reading_t>> readings;  // by sensor code
  std::map<std::string, int> rc;
  std::map<std::string, CollectNote> notes;
};

inline int FakeCollect(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  Fake* f = static_cast<Fake*>(context);
  std::lock_guard<std::mutex> hold(f->lock);
  f->seen.push_back(job);
  const auto r = f->readings.find(job.code);
  if (r != f->readings.end()) *out = r->second;
  const auto n = f->notes.find(job.code);
  if (n != f->notes.end()) n->second.Publish();
  const auto c = f->rc.find(job.code);
  return c == f->rc.end() ? 0 : c->second;
}

inline nv_reading_t Reading(const std::string& instance, double v) {
  nv_reading_t r;
  r.instance = instance;
  r.value = v;
  return r;
}

class PassFixture : public DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    dir_ = dbtest::TempDir("pass-tsdb");
    stores_.reset(new CTsdbStoreSet(dir_.string()));
  }
  int Run(int64_t now, PollCycleSummary* sum, const PollCycleContext* ctx = nullptr) {
    return RunDueSensorsWith(db(), stores_.get(), now, FakeCollect, &fake_, sum, &debounce_, nullptr, 0, nullptr,
                             nullptr, ctx, now);
  }
  std::string Status(int64_t dpid) {
    const auto rows = db_->Rows("SELECT last_status, last_value FROM nrvn_s_device_parameter WHERE dpid=" +
                                std::to_string(dpid));
    return rows.empty() ? "missing" : rows[0];
  }
  int64_t LastPolled(int64_t dpid) {
    return db_->Count("SELECT COALESCE(last_polled_at,0) FROM nrvn_s_device_parameter WHERE dpid=" +
                      std::to_string(dpid));
  }
  double Series(int64_t did, const std::string& key, int64_t at) {
    TsdbQueryResult q;
    stores_->GetOrOpen(static_cast<uint32_t>(did))->Query(&q, at, at, {key});
    return q.timestamps.empty() ? NAN : q.values[0][0];
  }
  std::filesystem::path dir_;
  std::unique_ptr<CTsdbStoreSet> stores_;
  Fake fake_;
  SustainMap debounce_;
};

}  // namespace passtest
