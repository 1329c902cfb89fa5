// Collector registrations in order.
#include "service/startup/collector_registrations.h"

#include "collectors/mgmt/cloud_collectors.h"
#include "collectors/net/net_collectors.h"

#include "collectors/net/http/http_collector.h"
#include "collectors/net/service_collectors.h"
#include "inventory/inventory_start.h"
#include "poll/local_probe.h"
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

// The network collectors in the places the probe gave their methods; the
// session ones wait collecttimeout per wait when it is configured.
void RegisterNetCollectors(CLocalProbe& p, nv_net_collector_ctx_t* net, int32_t collectTimeoutMs) {
  if (collectTimeoutMs > 0) net->domainMs = net->sipMs = net->qosMs = collectTimeoutMs;
  RegisterOwn(p, "tcp", CollectTcp, &net->tcpMs, 0);
  RegisterOwn(p, "icmp", CollectIcmp, &net->icmp, 0);
  RegisterOwn(p, "dns", CollectDns, &net->dnsMs, 0);
  RegisterOwn(p, "domain", CollectDomain, &net->domainMs, 0);
  RegisterOwn(p, "ntp", CollectNtp, &net->ntpMs, 0);
  RegisterOwn(p, "sip", CollectSip, &net->sipMs, 0);
  RegisterOwn(p, "qos", CollectQos, &net->qosMs, 0);
}

}  // namespace

void RegisterCollectors(CServiceObjects& objects, const CNVConfig& config) {
  CLocalProbe& p = *objects.probe;
  CDBU* db = objects.Db();
  nv_collector_contexts_t& ctx = objects.collectorContexts;
  RegisterOwn(p, "snmp", CollectSnmp, &ctx.snmp, 0);
  p.RegisterIcmpCollector();
  p.RegisterTcpCollector();
  p.RegisterWebCollectors();
  // The http time-out is the collector's own 5000 ms until the probe keeps one.
  RegisterOwn(p, "http", CollectHttp, nullptr, 0);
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
  RegisterOwn(p, "aws", CollectAws, nullptr, 0);
  RegisterOwn(p, "azure", CollectAzure, nullptr, 0);
  RegisterOwn(p, "gcp", CollectGcp, nullptr, 0);
  p.RegisterDnsCollector();
  p.RegisterNtpCollector();
  RegisterNetCollectors(p, &ctx.net, config.collecttimeout);
  p.SetWmiTimeout(config.wmitimeout);
  p.RegisterWmiCollector();
  p.SetTick(30);
  p.SetPollWorkers(static_cast<int>(config.pollworkers));
  p.SetPollBudget(config.pollbudget);
}
