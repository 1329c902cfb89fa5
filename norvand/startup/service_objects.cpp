// Building the service objects in their order, and releasing them in theirs.
#include "norvand/startup/service_objects.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "alerts/event_alert_sink.h"
#include "discovery/engine/capture_interfaces.h"
#include "platform/net/packet_capture.h"
#include "flows/flow_store.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/status/observe_state.h"
#include "pages/console_controllers.h"
#include "poll/engine/local_probe.h"
#include "history/watch_beat.h"
#include "poll/sensor_test/sensor_test.h"
#include "reports/console/reports_controller.h"
#include "reports/schedules/report_schedules.h"
#include "probes/agent/probe_agent.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/plans/plan_versions.h"
#include "service/config/config.h"
#include "service/log/log.h"
#include "service/process/process_helpers.h"
#include "service/process/product_version.h"
#include "norvand/startup/collector_registrations.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "web/access/session_table.h"
#include "storage/discovery_settings.h"
#include "telemetry/event_store.h"
#include "telemetry/receiver_set.h"
#include "web/server/tls_init.h"
#include "web/access/login_controller.h"
#include "web/server/web_log_filter.h"
#include "web/server/web_server.h"

nv_console_controllers_t::nv_console_controllers_t() = default;
nv_console_controllers_t::~nv_console_controllers_t() { Release(); }

void nv_console_controllers_t::Build(CDBUHolder* holder, CServiceObjects* objects) {
  index = std::make_unique<CWGUIModelViewControllerNV_Index>(holder);
  device = std::make_unique<CWGUIModelViewControllerNV_Device>(holder);
  threshold = std::make_unique<CWGUIModelViewControllerNV_Threshold>(holder);
  discovery = std::make_unique<CWGUIModelViewControllerNV_Discovery>(holder);
  tickets = std::make_unique<CWGUIModelViewControllerNV_Tickets>(holder);
  login = std::make_unique<CWGUIModelViewControllerNV_Login>(CServiceObjects::ConnectedDb, objects);
  probes = std::make_unique<CWGUIModelViewControllerNV_Probes>(holder);
  events = std::make_unique<CWGUIModelViewControllerNV_Events>(holder);
  flows = std::make_unique<CWGUIModelViewControllerNV_Flows>(holder);
  reports = std::make_unique<CWGUIModelViewControllerNV_Reports>(holder);
}

void nv_console_controllers_t::Release() {
  reports.reset();
  flows.reset();
  events.reset();
  probes.reset();
  login.reset();
  tickets.reset();
  discovery.reset();
  threshold.reset();
  device.reset();
  index.reset();
}

void WebLogSink(int severity, const char* text) {
  LogPrintf("[web] %s%s\n", severity == kWebMsgError ? "ERROR: " : "", text ? text : "");
}

namespace {

int CountRow(void* user, void* row, const unsigned long*, int columnCount) {
  if (columnCount > 0) *static_cast<int64_t*>(user) = CDBU::ColumnInt64(row, 0);
  return 0;
}

// The client libraries of MySQL and MS SQL stay initialised for the life of
// the process: a library ends with the last access object of its dialect, so
// one of each is made here and never released.
void KeepDbClientLibrariesLoaded() {
  static CDBU* mysql = new CDBU(CDBU::kMysql);
  static CDBU* mssql = new CDBU(CDBU::kMssql);
  (void)mysql;
  (void)mssql;
}

// Devices that are not built in; 0 when the count cannot be read.
int64_t CountOwnDevices(CDBU* db) {
  static const std::string kSql = "SELECT COUNT(*) FROM nrvn_s_device WHERE " + BuiltinDeviceFilterSql(nullptr);
  int64_t count = 0;
  if (db->Select(kSql.data(), static_cast<int32_t>(kSql.size()), CountRow, &count) < 0) return 0;
  return count;
}

}  // namespace

CServiceObjects::CServiceObjects(std::unique_ptr<CDBUHolder> holder) : holder_(std::move(holder)) {}

CServiceObjects::~CServiceObjects() { Release(); }

CDBU* CServiceObjects::Db() { return holder_ ? holder_->Get() : nullptr; }

CDBU* CServiceObjects::ConnectedDb(void* objects) {
  auto* o = static_cast<CServiceObjects*>(objects);
  return o && o->databaseConnected ? o->Db() : nullptr;
}

void CServiceObjects::Build(const CNVConfig& config) {
  CDBU* db = Db();
  // 1. The web server, its message route, and the libraries initialised once.
  web = std::make_unique<CWebServer>();
  nv_web_limits_t limits;
  if (config.webperaddress > 0) limits.perAddress = static_cast<int>(config.webperaddress);
  limits.workers = config.webworkers > 0 ? static_cast<int>(config.webworkers) : WebWorkersForShare(limits.perAddress);
  web->SetLimits(limits);
  webGate.database = ConnectedDb;
  webGate.context = this;
  if (db) {
    // Two a core on SQLite (a file), one a core on a database server (its
    // connections are shared with other programs); at least 2.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t readers = db->Dialect() == CDBU::kSqlite ? std::min<size_t>(16, 2 * cores) : std::min<size_t>(8, cores);
    accessReaders = std::make_unique<CDBUConnectionPool>(db, std::max<size_t>(2, readers));
    webGate.readers = accessReaders.get();
    sessions = std::make_unique<SessionTable>(db);
  }
  web->SetGate(ConsoleGate, &webGate);
  SetWebLogSink(WebLogSink);
  OpenSslInstallLocking();
  SetDbClientLibrariesInit(KeepDbClientLibrariesLoaded);
  DbClientLibrariesInitOnce();
  // 2. The controllers; the discovery controller's built routes see the
  // database only while it is connected, like the sign-in routes.
  controllers.Build(holder_.get(), this);
  nv_discovery_routes_t routes;
  routes.database = ConnectedDb;
  routes.context = this;
  routes.dataHome = dataHome;
  routes.filter = &CWebLogFilter::Instance();
  controllers.discovery->SetRouteContext(routes);
  controllers.device->SetDatabaseSource(ConnectedDb, this);
  controllers.threshold->SetDatabaseSource(ConnectedDb, this);
  controllers.events->SetDatabaseSource(ConnectedDb, this);
  controllers.tickets->SetDatabaseSource(ConnectedDb, this);
  controllers.tickets->SetEventAlertMaxAge(config.eventalertmaxage);
  SetObserveStateSource(GetObserveState);
  // 3. - 8. The remote-probe records, the stores, the gateway.
  tokens = std::make_unique<CEnrollTokenStore>(db);
  registry = std::make_unique<CProbeRegistry>(db);
  InstallProbePlanBumps();
  results = std::make_unique<RemoteResultsStore>();
  journal = std::make_unique<CRemoteReadingsJournal>(results.get());
  routing = std::make_unique<ProbeRoutingContext>(results.get(), db, 1);
  eventStore = std::make_unique<CEventStore>();
  flowStore = std::make_unique<FlowStore>();
  alertSink = std::make_unique<CEventAlertSink>();
  receivers = std::make_unique<ReceiverSet>();
  ingest = std::make_unique<CCentralIngestCDBU>(db, registry.get(), results.get(), alertSink.get(), flowStore.get());
  ForgetRemovedDevicesIn(ingest.get());
  gateway = std::make_unique<CProbeGateway>(db, tokens.get(), registry.get(), ingest.get());
  char programPath[kModulePathSize] = {};
  if (ModulePath(programPath) != 0) programPath[0] = 0;
  updateFile = std::make_unique<CCentralUpdateFile>(programPath, ProductVersionText(), registry.get());
  gateway->SetUpdateProvider(updateFile.get());
  offlineWatch = std::make_unique<nv_offline_watch_t>();
  pki = std::make_unique<GatewayPki>();
  // 9. The local probe.
  // The community where no credential gives one: [probeinfo] snmpcommunity,
  // "public" unless set.
  const char* community = config.snmpcommunity.Length() > 0 ? config.snmpcommunity.CStr() : "public";
  // The DHCP lease source: "disc_dhcp_server", host[:port] of a Kea control
  // agent; unset, no leases are asked.
  const std::string dhcpServer = AppStateGetText(db, "disc_dhcp_server");
  probe = std::make_unique<CLocalProbe>(holder_.get(), 1, community, "", "", "", dhcpServer.c_str());
  // 10. - 12. Discovery settings and the fresh-install test.
  std::vector<std::string> scopes = LoadDiscoveryScopes(db);
  const bool scopesSaved = !scopes.empty();
  if (scopes.empty()) scopes = LocalIPv4Subnets();
  if (scopes.empty()) scopes = {"192.168.1.0/24"};
  probe->SetDiscoveryScopes(scopes);
  const std::vector<std::string> methods = LoadDiscoveryMethods(db);
  if (methods.empty())
    probe->SetDefaultDiscoveryMethods();
  else
    probe->SetDiscoveryMethods(methods);
  freshInstall = !scopesSaved && CountOwnDevices(db) <= 0;
  probe->SetAutoSweepArmed(!freshInstall);
  // 13. The controllers that show the probe.
  controllers.device->SetLocalProbe(probe.get());
  controllers.reports->SetLocalProbe(probe.get());
  probe->SetReportScheduleHooks(RunDueReportSchedules, RunQueuedReportSchedule);
  controllers.discovery->SetLocalProbe(probe.get());
  // 14. Packet capture.
  if (PcapAvailable()) {
    PcapLibVersion(&pcapVersion);
    LogPrintf("[boot]  Packet capture: %s\n", pcapVersion.c_str());
    probe->EnablePassiveDiscovery();
    std::vector<std::string> refused;
    const std::vector<std::string> capture = ParseCaptureInterfaceList(config.captureinterfaces.CStr(), &refused);
    for (std::string name : refused) {
      for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
      LogPrintf("[boot]  Packet capture: \"%s\" of [probeinfo] captureinterfaces is no interface name; left out\n",
                name.c_str());
    }
    LogPrintf("[boot]  Packet capture on: %s\n",
              capture.empty() ? "the up interfaces of the discovery scopes' routes"
                              : JoinCaptureInterfaces(capture).c_str());
    probe->SetCaptureInterfaces(capture);
  } else {
    LogPrintf("[boot]  Packet capture: not available - passive discovery disabled.\n");
    LogPrintf("        Install libpcap (apt-get install libpcap0.8, https://www.tcpdump.org/) to enable LLDP/CDP "
              "capture.\n");
  }
  // 15. - 18. Probe settings, the collectors, the poll bounds and their line.
  probe->SetSweepTimeout(1500);
  probe->SetCollectTimeout(config.collecttimeout);
  probe->EnableIpv6Discovery();
  probe->EnableJunkFilter();
  RegisterCollectors(*this, config);
  const int cycleWait = probe->CycleWaitMs();
  const int tick = probe->TickInForce() > 0 ? probe->TickInForce() : 30;
  if (cycleWait < 1)
    LogPrintf("[poll] tick %d s, %d collection workers, the cycle waits for every collection, WMI wait %d ms\n", tick,
              probe->PollWorkersInForce(), probe->WmiWaitInForce());
  else
    LogPrintf("[poll] tick %d s, %d collection workers, %d s cycle wait for collection (later results are recorded "
              "when they arrive), WMI wait %d ms\n",
              tick, probe->PollWorkersInForce(), cycleWait / 1000, probe->WmiWaitInForce());
  fflush(stdout);
  // 19. Remote-probe routing over whatever dispatch the registrations left:
  // the dispatch with its batch entry, the cycle's refresh, the place
  // resolver and the announcement of probes that do not ask.
  probe->CollectDispatch(&routing->previous, &routing->previous_context);
  probe->SetCollectDispatch(RouteCollect, routing.get());
  probe->SetBatchDispatch(RouteBatchCollect, routing.get());
  probe->SetRoutingRefresh(RefreshRouting, routing.get());
  probe->SetPlaceResolver(DeviceOwnerOrZero, routing.get());
  probe->SetNotAskingReport(FindProbesNotAsking, ProbeHealthText, routing.get());
  // The on-demand sensor test asks the same routing which probe serves a
  // device and judges remote sensors from their shipped results.
  SensorTestRemote remote;
  remote.router = RouteCollect;
  remote.probeOfDevice = DeviceOwner;
  remote.judge = JudgeRemoteSensor;
  remote.maxAgeS = RemoteMaxAge;
  remote.runsOnProbe = CanAddVantage;
  SetSensorTestRemote(remote);
}

void CServiceObjects::Release() {
  // The watch reads the probe: it is joined at its stop step, and here at the
  // latest before the probe goes.
  if (offlineWatch && offlineWatch->thread.joinable()) {
    offlineWatch->RequestStop();
    offlineWatch->thread.join();
  }
  pcapVersion.clear();
  probe.reset();
  offlineWatch.reset();
  // The gateway first: its sessions read the update file, the ingest and
  // the stores below.
  gateway.reset();
  updateFile.reset();
  pki.reset();
  ForgetRemovedDevicesIn(nullptr);
  ingest.reset();
  journal.reset();
  receivers.reset();
  alertSink.reset();
  flowStore.reset();
  eventStore.reset();
  routing.reset();
  results.reset();
  registry.reset();
  tokens.reset();
  controllers.Release();
  web.reset();
  webGate.readers = nullptr;
  sessions.reset();
  accessReaders.reset();
  holder_.reset();
}
