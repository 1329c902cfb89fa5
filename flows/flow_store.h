// FlowStore: the flow records of flows.db in per-minute buckets, and the
// flow gate, application rules and country database around it, as far as
// the start-up uses them. Until flows are built, stand-ins that store
// nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "flows/flow_rows.h"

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

  // History marks: the start of the hourly history and the instant before
  // which minute rows were removed (0 none); the earliest application
  // bucket (-1 on error).
  int64_t HourlyHistoryStart();
  int64_t MinuteFloor();
  int64_t AppHistoryStart();
  uint32_t TopTalkersPerMinute() const { return topN_; }
  // Queries: 0, or negative on failure. probe >= 0 restricts the rows to
  // that probe (0 this server), below 0 any; to 0 or below is open.
  int TopTalkers(int64_t from, const std::string& exporter, int limit, std::vector<FlowFigureRow>* out, int64_t to,
                 int64_t probe);
  int TopTalkersWithHours(int64_t hourFrom, int64_t hourTo, int64_t minuteFrom, int64_t to,
                          const std::string& exporter, int limit, std::vector<FlowFigureRow>* out);
  int TopTalkersAllSources(int64_t hourFrom, int64_t hourTo, int64_t minuteFrom, int64_t to,
                           const std::string& exporter, int64_t probe, int limit, std::vector<FlowFigureRow>* out,
                           int64_t* totalBytes, int64_t* totalAddresses);
  int TopConversations(int64_t from, const std::string& exporter, int limit, std::vector<FlowConversationRow>* out,
                       int64_t to, int64_t probe);
  int DscpTotals(int64_t from, const std::string& exporter, std::vector<FlowDscpRow>* out, int64_t to, int64_t probe);
  int DscpTotalsWithHours(int64_t hourFrom, int64_t hourTo, const std::string& exporter,
                          std::vector<FlowDscpRow>* out);
  int AppTotals(int64_t from, const std::string& exporter, std::vector<FlowAppRow>* out, int64_t to, int64_t probe);
  int AppTotalsWithHours(int64_t hourFrom, int64_t hourTo, const std::string& exporter, std::vector<FlowAppRow>* out);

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
