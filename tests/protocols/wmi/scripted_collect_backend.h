// A scripted IWmiCollectBackend with its own clock: connect results in
// turn, query results in turn, and per query the rows (property texts) with
// the time each becomes ready, then how the rows end. Waits move the clock
// instead of sleeping, so the sensor logic's time rules run without waiting.
// Several backends may share one clock (a batch on one thread).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/wmi/wmi_client.h"
#include "protocols/wmi/wmi_collect_backend.h"
#include "protocols/wmi/wmi_convert.h"

namespace wmitest {

struct ScriptedRow {
  int64_t readyAfterMs = 0;  // after the query started
  std::vector<std::pair<std::string, std::string>> props;
};

// What one ExecQuery answers and its rows.
struct ScriptedQuery {
  int32_t execHr = 0;
  std::vector<ScriptedRow> rows;
  int32_t endHr = WMI_S_FALSE;  // WBEM_S_TIMEDOUT: the rows never end
};

struct ScriptedConnect {
  int32_t hr = 0;
  bool reused = false;
  std::string error;
};

class CScriptedRow : public IWmiCollectRow {
 public:
  std::vector<std::pair<std::string, std::string>> props;
  bool GetNumber(const std::string& property, double* out) override {
    if (property.empty()) return !props.empty() && WmiNumberFromText(props[0].second, out);
    for (const auto& [k, v] : props)
      if (k == property) return WmiNumberFromText(v, out);
    return false;
  }
  bool GetText(const std::string& property, std::string* out) override {
    for (const auto& [k, v] : props)
      if (k == property && !property.empty()) {
        *out = v;
        return true;
      }
    return false;
  }
};

class CScriptedCollectBackend : public IWmiCollectBackend {
 public:
  explicit CScriptedCollectBackend(std::shared_ptr<int64_t> clock = std::make_shared<int64_t>(100000))
      : clock_(std::move(clock)) {}

  bool com = true;
  std::deque<ScriptedConnect> connects;  // empty: fresh connections that succeed
  std::deque<ScriptedQuery> queries;     // the last one repeats
  std::vector<std::string> calls;        // "connect <key> force=<0|1>", "forget <key>", "exec <wql>", "end"
  std::vector<int32_t> waits;            // every NextRow wait
  std::string lastError;
  std::function<void()> beforeConnect;  // e.g. a set-up that takes real time

  bool ComReady() override { return com; }
  int32_t Connect(const std::string&, const std::string&, const std::string&, const std::string&,
                  const std::string& key, bool force, bool* reused) override {
    if (beforeConnect) beforeConnect();
    calls.push_back("connect " + key + " force=" + (force ? "1" : "0"));
    ScriptedConnect c;
    if (!connects.empty()) {
      c = connects.front();
      connects.pop_front();
    }
    lastError = c.error;
    connected_ = c.hr >= 0;
    if (reused) *reused = c.reused;
    return c.hr;
  }
  void Forget(const std::string& key) override {
    calls.push_back("forget " + key);
    connected_ = false;
  }
  int32_t ExecQuery(const std::string& wql) override {
    EndQuery();
    calls.push_back("exec " + wql);
    if (!connected_) return static_cast<int32_t>(0x80004003u);
    if (queries.empty()) return WMI_E_FAIL;
    current_ = queries.front();
    if (queries.size() > 1) queries.pop_front();
    if (current_.execHr < 0) return current_.execHr;
    open_ = true;
    started_ = *clock_;
    next_ = 0;
    return current_.execHr;
  }
  int32_t NextRow(int32_t waitMs, IWmiCollectRow** row) override {
    *row = nullptr;
    waits.push_back(waitMs);
    if (!open_) return WMI_S_FALSE;
    if (next_ < current_.rows.size()) {
      const int64_t ready = started_ + current_.rows[next_].readyAfterMs;
      if (ready > *clock_ + waitMs) {
        *clock_ += waitMs;
        return WBEM_S_TIMEDOUT;
      }
      if (ready > *clock_) *clock_ = ready;
      row_.props = current_.rows[next_++].props;
      *row = &row_;
      return WMI_S_OK;
    }
    if (current_.endHr == WBEM_S_TIMEDOUT) *clock_ += waitMs;
    return current_.endHr;
  }
  void EndQuery() override {
    if (open_) calls.push_back("end");
    open_ = false;
  }
  int64_t NowTicks() override { return *clock_; }
  std::string LastErrorText() override { return lastError; }

 private:
  std::shared_ptr<int64_t> clock_;
  bool connected_ = false;
  bool open_ = false;
  ScriptedQuery current_;
  size_t next_ = 0;
  int64_t started_ = 0;
  CScriptedRow row_;
};

}  // namespace wmitest
