// Collector registrations in their fixed order: the local probe's own, with
// the start-up's (events, formulas, flows, self-monitoring, probe health)
// between the VMware and the DNS ones.
#include "norvand/startup/collector_registrations.h"

#include "protocols/wmi/wmi_fixture.h"
#include "platform/wmi/winrm/winrm_client.h"
#include "collectors/net/service_collectors.h"
#include "inventory/inventory_start.h"
#include "poll/engine/local_probe.h"
#include "service/config/config.h"
#include "service/log/log.h"
#include "norvand/startup/service_objects.h"

namespace {

// One registration of the start-up's own: the method with its collector,
// context and flags, and the probe's dispatch set to its registry.
void RegisterOwn(CLocalProbe& probe, const char* method, CollectorFn fn, void* context, int32_t flags) {
  probe.Registry().RegisterCollector(method, fn, context, flags);
  probe.SetCollectDispatch(RunCollector, &probe.Registry());
}

constexpr int32_t kLocal = CollectorEntry::kLocalState;

// The last completed cycle's figures, as the self-monitoring collector
// reports them; copied under the probe's own small lock.
bool LastCycleFigures(void* source, SelfCycleFigures* out) {
  PollCycleStats s;
  if (!static_cast<CLocalProbe*>(source)->LastCycleStats(&s)) return false;
  out->due = s.due;
  out->ok = s.ok;
  out->err = s.err;
  out->samples = s.samples;
  out->duration_ms = s.duration_ms;
  out->spacing_s = s.gap_s;
  out->collect_ms = s.wait_ms + static_cast<uint32_t>(s.serial_ms < 0 ? 0 : s.serial_ms);
  out->late_s = s.lateness_s;
  out->collect_timeouts = s.wmi_timeouts;
  out->late_rows = s.took_longer - s.remote;
  return true;
}

CTsdbStoreSet* ProbeStores(void* source) { return static_cast<CLocalProbe*>(source)->GetTsdbStoreSet(); }

}  // namespace

bool InstallWmiTransport(const char* transport) {
  const std::string t = transport ? transport : "";
  if (t == "winrm" || t.empty()) {
    InstallWinRmWmiClient();
    return true;
  }
  if (t != "none")
    LogPrintf("[wmi] wmitransport \"%s\" is not known (winrm or none): WMI stays unavailable\n", t.c_str());
  InstallWmiClient(nullptr);
  return false;
}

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
  ctx.events.store = objects.eventStore.get();
  ctx.events.db = db;
  ctx.events.stores = ProbeStores;
  ctx.events.storesSource = &p;
  RegisterOwn(p, "events", CollectEvents, &ctx.events, kLocal);
  ctx.expr = {db, ProbeStores, &p};
  RegisterOwn(p, "expr", CollectExpr, &ctx.expr, kLocal);
  ctx.flow = {objects.flowStore.get(), db};
  RegisterOwn(p, "flow", CollectFlow, &ctx.flow, kLocal);
  ctx.self.db = db;
  ctx.self.events = objects.eventStore.get();
  ctx.self.cycleFigures = LastCycleFigures;
  ctx.self.cycleSource = &p;
  ctx.self.tsdbFolder = p.TsdbFolder();
  RegisterOwn(p, "self", SelfMonitor, &ctx.self, kLocal);
  RegisterOwn(p, "probehealth", CollectProbeHealth, db, kLocal);
  p.RegisterAwsCollector();
  p.RegisterCloudCollectors();
  p.RegisterDnsCollector();
  p.RegisterNtpCollector();
  p.SetWmiTimeout(config.wmitimeout);
  if (!InstallWmiFixtureFromEnvironment()) InstallWmiTransport(config.wmitransport.CStr());  // the fixture: a test override
  p.RegisterWmiCollector();
  p.SetTick(30);
  p.SetPollWorkers(static_cast<int32_t>(config.pollworkers));
  p.SetPollBudget(config.pollbudget);
}
