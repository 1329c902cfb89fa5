// Collector registrations in their fixed order: the local probe's own, with
// the start-up's (events, formulas, flows, self-monitoring, probe health)
// between the VMware and the DNS ones.
#include "service/startup/collector_registrations.h"

#include "collectors/net/service_collectors.h"
#include "inventory/inventory_start.h"
#include "poll/engine/local_probe.h"
#include "service/config/config.h"
#include "service/startup/service_objects.h"

namespace {

// One registration of the start-up's own: the method with its collector,
// context and flags, and the probe's dispatch set to its registry.
void RegisterOwn(CLocalProbe& probe, const char* method, CollectorFn fn, void* context, int32_t flags) {
  probe.Registry().RegisterCollector(method, fn, context, flags);
  probe.SetCollectDispatch(RunCollector, &probe.Registry());
}

constexpr int32_t kLocal = CollectorEntry::kLocalState;

}  // namespace

void RegisterCollectors(CServiceObjects& objects, const CNVConfig& config) {
  CLocalProbe& p = *objects.probe;
  CDBU* db = objects.Db();
  nv_collector_contexts_t& ctx = objects.collectorContexts;
  p.RegisterSnmpCollector();
  p.RegisterIcmpCollector();
  p.RegisterTcpCollector();
  p.RegisterWebCollectors();
  p.RegisterSqlCollector();
  p.RegisterSshCollector();
  p.RegisterScriptCollector();
  p.RegisterMailCollector();
  p.RegisterIndustrialCollectors();
  p.RegisterPushCollector(objects.results.get());
  p.RegisterQosCollector();
  p.RegisterDirectoryCollectors();
  p.RegisterStoreCollectors();
  p.RegisterFileCollector();
  p.RegisterCompositeCollector(db);
  p.RegisterSipCollector();
  p.RegisterPrometheusCollector();
  p.RegisterDomainCollectors();
  p.RegisterLlmCollector();
  p.RegisterVmwareCollector();
  ctx.events = {objects.eventStore.get(), db};
  RegisterOwn(p, "events", CollectEvents, &ctx.events, kLocal);
  ctx.expr = {db, &p};
  RegisterOwn(p, "expr", CollectExpr, &ctx.expr, kLocal);
  ctx.flow = {objects.flowStore.get(), db};
  RegisterOwn(p, "flow", CollectFlow, &ctx.flow, kLocal);
  ctx.self = {db, objects.eventStore.get(), &p};
  RegisterOwn(p, "self", CollectSelf, &ctx.self, kLocal);
  RegisterOwn(p, "probehealth", CollectProbeHealth, db, kLocal);
  p.RegisterAwsCollector();
  p.RegisterCloudCollectors();
  p.RegisterDnsCollector();
  p.RegisterNtpCollector();
  p.SetWmiTimeout(config.wmitimeout);
  p.RegisterWmiCollector();
  p.SetTick(30);
  p.SetPollWorkers(static_cast<int32_t>(config.pollworkers));
  p.SetPollBudget(config.pollbudget);
}
