// The resource library driven as the agent drives it, through its entry
// table, with a scripted service manager and a clock that only sleeps move:
// every log text and every status report is kept for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clusterres/ocf/insertion_text.h"
#include "clusterres/resource_api.h"
#include "clusterres/resource_host.h"
#include "platform/process/named_semaphore.h"
#include "tests/service/test_dirs.h"

namespace nvtest {

// What the scripted service does and what was asked of it.
struct ScriptedService {
  std::mutex mutex;
  int state = kServiceStopped;
  std::deque<int> startStates;  // states a start passes through before running
  bool ignoresStop = false;
  bool queryFails = false;
  uint32_t pid = 4242;
  int starts = 0, stops = 0, queries = 0, kills = 0, startTypeSets = 0;
};

class CScriptedServiceManager : public IServiceManager {
 public:
  explicit CScriptedServiceManager(std::shared_ptr<ScriptedService> s) : s_(std::move(s)) {}
  int Start(nv_service_error_t* error) override {
    std::lock_guard<std::mutex> g(s_->mutex);
    ++s_->starts;
    if (s_->state == kServiceRunning) return Fail(error, kServiceErrorAlreadyRunning);
    s_->state = s_->startStates.empty() ? kServiceRunning : kServiceStartPending;
    return 0;
  }
  int Stop(nv_service_error_t* error) override {
    std::lock_guard<std::mutex> g(s_->mutex);
    ++s_->stops;
    if (s_->state == kServiceStopped) return Fail(error, kServiceErrorNotActive);
    if (!s_->ignoresStop) s_->state = kServiceStopped;
    return 0;
  }
  int Query(nv_service_state_t* st, nv_service_error_t* error) override {
    std::lock_guard<std::mutex> g(s_->mutex);
    ++s_->queries;
    if (s_->queryFails) return Fail(error, 5);
    if (s_->state == kServiceStartPending) {
      if (!s_->startStates.empty()) {
        s_->state = s_->startStates.front();
        s_->startStates.pop_front();
      }
      if (s_->startStates.empty() && s_->state == kServiceStartPending) s_->state = kServiceRunning;
    }
    st->state = s_->state;
    st->pid = s_->state == kServiceStopped ? 0 : s_->pid;
    return 0;
  }
  int StartType() override { return kServiceAutoStart; }
  int SetStartType(int, nv_service_error_t*) override {
    std::lock_guard<std::mutex> g(s_->mutex);
    ++s_->startTypeSets;
    return 0;
  }
  int Kill(nv_service_error_t*) override {
    std::lock_guard<std::mutex> g(s_->mutex);
    ++s_->kills;
    s_->state = kServiceStopped;
    return 0;
  }

 private:
  static int Fail(nv_service_error_t* e, uint32_t code) {
    e->code = code;
    return 1;
  }
  std::shared_ptr<ScriptedService> s_;
};

// The callbacks the library keeps from its first Startup (one per process).
struct HostRecord {
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<nv_resource_status_t> reports;
  uint32_t answer = 0;
};
inline HostRecord& Record() {
  static HostRecord r;
  return r;
}
inline uint32_t RecordStatus(RESOURCE_HANDLE, nv_resource_status_t* s) {
  std::lock_guard<std::mutex> g(Record().mutex);
  Record().reports.push_back(*s);
  return Record().answer;
}
inline void RecordLog(RESOURCE_HANDLE, int level, const char* format, ...) {
  va_list a;
  va_start(a, format);
  std::string text = RenderInsertions(format, a);
  va_end(a);
  std::lock_guard<std::mutex> g(Record().mutex);
  Record().log.push_back((level == LOG_ERROR ? "E " : "I ") + text);
}

class ScriptedHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir("clusterres");
    service_ = std::make_shared<ScriptedService>();
    nv_clusterres_host_t& h = ClusterResHost();
    h.serviceManager = [s = service_] { return std::make_unique<CScriptedServiceManager>(s); };
    h.nowMs = [this] { return clock_.load(); };
    h.sleepMs = [this](long ms) { clock_ += ms; };
    h.runFolder = (dir_ / "run").string();
    h.semaphoreName = "/nv.clusterres.test." + std::to_string(getpid());
    h.mappingName = "/nv.clusterres.mapping." + std::to_string(getpid());
    h.lockWaitMs = 300;
    ASSERT_EQ(0u, Startup("norvandclres", 0x100, 0x100, RecordStatus, RecordLog, &table_));
    std::lock_guard<std::mutex> g(Record().mutex);
    Record().log.clear();
    Record().reports.clear();
    Record().answer = 0;
  }
  void TearDown() override {
    NamedSemaphoreUnlink(ClusterResHost().semaphoreName.c_str());
    ClusterResResetHost();
    std::filesystem::remove_all(dir_);
  }

  const nv_resource_v1_functions_t& F() const { return table_->V1Functions; }
  RESID OpenEntry(const char* name = "nv", const nv_resource_parameters_t& p = {}) {
    return F().Open(name, &p, nullptr);
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> g(Record().mutex);
    return Record().log;
  }
  bool Logged(const std::string& line) {
    for (const std::string& l : Log())
      if (l == line) return true;
    return false;
  }
  std::vector<nv_resource_status_t> Reports() {
    std::lock_guard<std::mutex> g(Record().mutex);
    return Record().reports;
  }
  // Waits (bounded) for the worker's report of a final state.
  uint32_t FinalState() {
    for (int i = 0; i < 3000; ++i) {
      std::vector<nv_resource_status_t> r = Reports();
      if (!r.empty() && r.back().ResourceState != kResourceOnlinePending &&
          r.back().ResourceState != kResourceOfflinePending)
        return r.back().ResourceState;
      usleep(10000);
    }
    return 0;
  }

  std::filesystem::path dir_;
  std::shared_ptr<ScriptedService> service_;
  std::atomic<int64_t> clock_{0};
  const nv_resource_function_table_t* table_ = nullptr;
};

}  // namespace nvtest
