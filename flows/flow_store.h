// FlowStore: the flow records of flows.db in per-minute buckets, and the
// flow gate, application rules and country database around it, as far as
// the start-up uses them. Until flows are built, stand-ins that store
// nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CDBU;
class CEventAlertSink;

class FlowStore {
 public:
  FlowStore() = default;
  FlowStore(const FlowStore&) = delete;
  FlowStore& operator=(const FlowStore&) = delete;

  int Open(const char* path);
  void SetTopTalkersPerMinute(uint32_t n) { topN_ = n; }
  void SetRetentionDays(uint32_t days) { retentionDays_ = days; }
  void SetSizeCeilingMb(uint32_t mb) { ceilingMb_ = mb; }
  void SetHourlyDays(uint32_t days) { hourlyDays_ = days; }
  // Returns the previous switch.
  bool SetAccepting(bool on) { return accepting_.exchange(on); }
  void Close();

 private:
  uint32_t topN_ = 0;
  uint32_t retentionDays_ = 0;
  uint32_t ceilingMb_ = 0;
  uint32_t hourlyDays_ = 0;
  std::atomic<bool> accepting_{false};
};

// Publishes the store for coverage figures (null withdraws it).
void SetCoverageFlowStore(FlowStore* store);
FlowStore* CoverageFlowStore();

void FlowGateInit(CDBU* db);
// 0 when loaded.
int FlowGateLoad();
std::string FlowGateSettingsSummary();
void FlowGateSetNoticeSink(CEventAlertSink* sink);
// 0 when loaded.
int LoadFlowAppRules(FlowStore* store, CDBU* db);
std::string FlowAppStatusLine();
// 0 when open.
int CountryDatabaseOpen(int* status, const char* path, std::string* reason);
std::string CountryDatabaseStartLine();
