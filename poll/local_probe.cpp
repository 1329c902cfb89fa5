// Stand-in of the in-process probe: keeps its settings, clamps its bounds,
// registers method names with the not-built collector (the composite
// collector is the real one over the service's database), polls nothing.
#include "poll/local_probe.h"

#include <algorithm>
#include <cstdio>

#include "poll/collect/collect_context.h"
#include "poll/collect/composite/composite_collector.h"
#include "service/log.h"
#include "service/not_built.h"

CLocalProbe::CLocalProbe(CDBUHolder* holder, const char* community, const char*, const char*, const char*,
                         const char*)
    : holder_(holder), community_(community ? community : "") {}

void CLocalProbe::SetDefaultDiscoveryMethods() { methods_ = {"icmp", "snmp"}; }

void CLocalProbe::SetSweepTimeout(int) {
  if (started_) {
    LogPrintf("[poll] the sweep time-out cannot change while the probe runs\n");
    return;
  }
  sweepTimeoutMs_ = 1500;
}

void CLocalProbe::SetCollectTimeout(int ms) {
  collectTimeoutMs_ = ms <= 0 ? 0 : std::clamp(ms, 2000, 120000);
  PublishCollectTimeout(collectTimeoutMs_);
}
void CLocalProbe::SetWmiTimeout(int ms) { wmiTimeoutMs_ = ms <= 0 ? 10000 : std::clamp(ms, 2000, 30000); }
void CLocalProbe::SetTick(int) { tickS_ = 30; }
void CLocalProbe::SetPollWorkers(int workers) { pollWorkers_ = workers <= 0 ? 16 : std::min(workers, 64); }
void CLocalProbe::SetPollBudget(int seconds) { pollBudgetS_ = seconds < 0 ? -1 : std::min(seconds, 2000000); }

int CLocalProbe::CycleWaitMs() const {
  if (pollBudgetS_ >= 0) return pollBudgetS_ * 1000;
  return tickS_ * 1000 * 5 / 6;
}

void CLocalProbe::SetCollectDispatch(CollectDispatchFn fn, void* context) {
  dispatch_ = fn;
  dispatchContext_ = context;
}

void CLocalProbe::CollectDispatch(CollectDispatchFn* fn, void** context) const {
  *fn = dispatch_;
  *context = dispatchContext_;
}

void CLocalProbe::SetRoutingRefresh(RoutingRefreshFn fn, void* context) {
  refresh_ = fn;
  refreshContext_ = context;
}

void CLocalProbe::SetFlowStore(FlowStore* store, const std::string& eventsDbPath) {
  flowStore_ = store;
  eventsDbPath_ = eventsDbPath;
}

void CLocalProbe::SetEventStore(CEventStore* store, uint32_t retentionDays, uint32_t archiveDays) {
  eventStore_ = store;
  retentionDays_ = retentionDays;
  archiveDays_ = archiveDays;
}

void CLocalProbe::RegisterNames(std::initializer_list<const char*> names, void* context) {
  for (const char* n : names) registry_.RegisterCollector(n, CollectorNotBuilt, context, 0);
}

void CLocalProbe::RegisterIcmpCollector() { RegisterNames({"icmp"}, nullptr); }
void CLocalProbe::RegisterTcpCollector() { RegisterNames({"tcp"}, nullptr); }
void CLocalProbe::RegisterWebCollectors() { RegisterNames({"http", "journey", "ipmi"}, nullptr); }
void CLocalProbe::RegisterSqlCollector() { RegisterNames({"sql"}, nullptr); }
void CLocalProbe::RegisterSshCollector() { RegisterNames({"ssh"}, nullptr); }
void CLocalProbe::RegisterScriptCollector() { RegisterNames({"script"}, nullptr); }
void CLocalProbe::RegisterMailCollector() { RegisterNames({"mail"}, nullptr); }
void CLocalProbe::RegisterIndustrialCollectors() { RegisterNames({"modbus", "mqtt", "opcua"}, nullptr); }
void CLocalProbe::RegisterPushCollector(RemoteResultsStore* results) { RegisterNames({"push"}, results); }
void CLocalProbe::RegisterQosCollector() { RegisterNames({"qos"}, nullptr); }
void CLocalProbe::RegisterDirectoryCollectors() { RegisterNames({"ldap", "radius"}, nullptr); }
void CLocalProbe::RegisterStoreCollectors() { RegisterNames({"redis", "mongodb"}, nullptr); }
void CLocalProbe::RegisterFileCollector() { RegisterNames({"file"}, nullptr); }
void CLocalProbe::RegisterCompositeCollector(CDBU* db) {
  compositeSources_ = SourceResolverOverDb(db);
  registry_.RegisterCollector("composite", CompositeCollector, &compositeSources_, CollectorEntry::kLocalState);
}
void CLocalProbe::RegisterSipCollector() { RegisterNames({"sip"}, nullptr); }
void CLocalProbe::RegisterPrometheusCollector() { RegisterNames({"prometheus"}, nullptr); }
void CLocalProbe::RegisterDomainCollectors() { RegisterNames({"domain", "ct"}, nullptr); }
void CLocalProbe::RegisterLlmCollector() { RegisterNames({"llm"}, nullptr); }
void CLocalProbe::RegisterVmwareCollector() { RegisterNames({"vmware"}, nullptr); }
void CLocalProbe::RegisterDnsCollector() { RegisterNames({"dns"}, nullptr); }
void CLocalProbe::RegisterNtpCollector() { RegisterNames({"ntp"}, nullptr); }
void CLocalProbe::RegisterWmiCollector() { RegisterNames({"wmi"}, nullptr); }

void CLocalProbe::Start(int) {
  if (started_) return;
  started_ = true;
  LogNotBuiltOnce("poll", "the poll engine (sweeps, polls, deliveries)");
}

void CLocalProbe::Stop() {}

void CLocalProbe::SelfNetworkState(bool* down, uint64_t* lastUp) const {
  std::lock_guard<std::mutex> g(lock_);
  *down = selfDown_;
  *lastUp = selfLastUp_;
}
