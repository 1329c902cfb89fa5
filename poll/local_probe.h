// CLocalProbe: the in-process probe of the poll engine as the start-up runner
// sees it: its discovery settings, poll bounds, collector registry and
// collect dispatch, the stores it is given, and Start/Stop. This is the
// stand-in that holds the place of the poll engine: it keeps what it is
// given and clamps the bounds the runner logs, but polls nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "poll/collect/collector_registry.h"
#include "poll/collect/composite/composite_formula.h"

class CDBU;
class CDBUHolder;
class CEventStore;
class CEventAlertSink;
class FlowStore;
class RemoteResultsStore;

using RoutingRefreshFn = void (*)(void* context);

class CLocalProbe {
 public:
  CLocalProbe(CDBUHolder* holder, const char* community, const char* text1, const char* text2, const char* text3,
              const char* text4);
  CLocalProbe(const CLocalProbe&) = delete;
  CLocalProbe& operator=(const CLocalProbe&) = delete;

  void SetDiscoveryScopes(const std::vector<std::string>& scopes) { scopes_ = scopes; }
  void SetDiscoveryMethods(const std::vector<std::string>& methods) { methods_ = methods; }
  void SetDefaultDiscoveryMethods();
  const std::vector<std::string>& DiscoveryScopes() const { return scopes_; }
  const std::vector<std::string>& DiscoveryMethods() const { return methods_; }
  void SetAutoSweepArmed(bool armed) { armed_ = armed; }
  bool AutoSweepArmed() const { return armed_; }
  void EnablePassiveDiscovery() { passive_ = true; }
  void EnableIpv6Discovery() { ipv6_ = true; }
  void EnableJunkFilter() { junkFilter_ = true; }
  bool PassiveDiscovery() const { return passive_; }

  // Each setter applies the bounds of the poll engine.
  void SetSweepTimeout(int ms);
  void SetCollectTimeout(int ms);
  void SetWmiTimeout(int ms);
  void SetTick(int seconds);
  void SetPollWorkers(int workers);
  void SetPollBudget(int seconds);
  int CycleWaitMs() const;
  int CollectTimeoutInForce() const { return collectTimeoutMs_; }
  int WmiWaitInForce() const { return wmiTimeoutMs_; }
  int PollWorkersInForce() const { return pollWorkers_; }
  int TickInForce() const { return tickS_; }

  void SetCollectDispatch(CollectDispatchFn fn, void* context);
  void CollectDispatch(CollectDispatchFn* fn, void** context) const;
  void SetRoutingRefresh(RoutingRefreshFn fn, void* context);
  CCollectorRegistry& Registry() { return registry_; }

  void SetTsdbFolder(const std::string& folder) { tsdbFolder_ = folder; }
  void SetDatabaseFile(const std::string& path) { databaseFile_ = path; }
  void SetLogsFolder(const std::string& folder) { logsFolder_ = folder; }
  void SetFlowStore(FlowStore* store, const std::string& eventsDbPath);
  void SetEventStore(CEventStore* store, uint32_t retentionDays, uint32_t archiveDays);
  void SetEventAlertSink(CEventAlertSink* sink) { sink_ = sink; }
  void SetEventNotifyMaxPerPass(int32_t n) { notifyMaxPerPass_ = n; }
  void SetEventAlertMaxAge(int64_t seconds) { alertMaxAge_ = seconds; }
  const std::string& TsdbFolder() const { return tsdbFolder_; }

  // The collector registrations: each registers its method names.
  void RegisterIcmpCollector();
  void RegisterTcpCollector();
  void RegisterWebCollectors();
  void RegisterSqlCollector();
  void RegisterSshCollector();
  void RegisterScriptCollector();
  void RegisterMailCollector();
  void RegisterIndustrialCollectors();
  void RegisterPushCollector(RemoteResultsStore* results);
  void RegisterQosCollector();
  void RegisterDirectoryCollectors();
  void RegisterStoreCollectors();
  void RegisterFileCollector();
  void RegisterCompositeCollector(CDBU* db);
  void RegisterSipCollector();
  void RegisterPrometheusCollector();
  void RegisterDomainCollectors();
  void RegisterLlmCollector();
  void RegisterVmwareCollector();
  void RegisterDnsCollector();
  void RegisterNtpCollector();
  void RegisterWmiCollector();

  // Starts once (the argument is not read); Stop returns at once.
  void Start(int unused);
  void Stop();
  bool Started() const { return started_; }

  // The server's own network state kept by the poll cycle, read under the
  // probe's lock.
  void SelfNetworkState(bool* down, uint64_t* lastUp) const;

 private:
  void RegisterNames(std::initializer_list<const char*> names, void* context);

  CDBUHolder* holder_;
  std::string community_;
  std::vector<std::string> scopes_;
  std::vector<std::string> methods_;
  bool armed_ = false;
  bool passive_ = false;
  bool ipv6_ = false;
  bool junkFilter_ = false;
  int sweepTimeoutMs_ = 1500;
  int collectTimeoutMs_ = 0;
  int wmiTimeoutMs_ = 10000;
  int tickS_ = 30;
  int pollWorkers_ = 16;
  int pollBudgetS_ = -1;
  CollectDispatchFn dispatch_ = nullptr;
  void* dispatchContext_ = nullptr;
  RoutingRefreshFn refresh_ = nullptr;
  void* refreshContext_ = nullptr;
  CCollectorRegistry registry_;
  SourceResolver compositeSources_;
  std::string tsdbFolder_;
  std::string databaseFile_;
  std::string logsFolder_;
  std::string eventsDbPath_;
  FlowStore* flowStore_ = nullptr;
  CEventStore* eventStore_ = nullptr;
  uint32_t retentionDays_ = 0;
  uint32_t archiveDays_ = 0;
  CEventAlertSink* sink_ = nullptr;
  int32_t notifyMaxPerPass_ = 0;
  int64_t alertMaxAge_ = 0;
  bool started_ = false;
  mutable std::mutex lock_;
  bool selfDown_ = false;
  uint64_t selfLastUp_ = 0;
};
