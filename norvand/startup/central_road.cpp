// The central road: named start stages, the wait for a stop, the stop steps.
#include "norvand/startup/central_road.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alerts/event_alert_sink.h"
#include "flows/country/country_database.h"
#include "flows/flow_store.h"
#include "inventory/status/device_rollup.h"
#include "mibs/mib_start.h"
#include "platform/host/open_file_limit.h"
#include "platform/host/unit_file.h"
#include "pages/console_controllers.h"
#include "poll/engine/local_probe.h"
#include "probes/central/probe_central.h"
#include "service/config/config.h"
#include "service/config/config_start.h"
#include "service/crash/crash_guard.h"
#include "service/datahome/data_home.h"
#include "service/datahome/data_home_layout.h"
#include "service/datahome/data_home_prepare.h"
#include "service/log/log.h"
#include "service/control/service_status.h"
#include "norvand/stages/central_stages.h"
#include "norvand/stages/lease_stage.h"
#include "service/datahome/data_home_write_watch.h"
#include "norvand/startup/route_table.h"
#include "norvand/startup/service_objects.h"
#include "norvand/stages/start_stage.h"
#include "norvand/stages/stop_steps.h"
#include "service/control/stop_step_tracker.h"
#include "service/datahome/trust.h"
#include "storage/database_access.h"
#include "storage/dbu/dbu.h"
#include "storage/installation_name.h"
#include "storage/dialects/sqlite_private_file.h"
#include "telemetry/receiver_set.h"
#include "web/server/web_server.h"
#include "web/web_startup.h"

namespace {

constexpr int kArenaTrimMs = 60000;

bool StopTest() { return StopRequested(); }

// The offline watch: one sweep of the remote probes every 30 s.
void OfflineWatchBody(uint32_t offlineAfterS, nv_offline_watch_t* watch, CLocalProbe* probe, CDBUHolder* holder,
                      CEventAlertSink* sink) {
  CrashGuardThreadEnter();
  while (!watch->stop.load()) {
    bool down = false;
    uint64_t lastUp = 0;
    probe->SelfNetworkState(&down, &lastUp);
    ProbeOfflineSweep(holder->Get(), offlineAfterS, StageNow(), sink, down, static_cast<int64_t>(lastUp));
    for (int i = 0; i < 30 && !watch->stop.load(); ++i) {
      if (!watch->wake.Valid()) sleep(1);  // no event to wait on: plain one-second sleeps
      else watch->wake.Wait(1000);
    }
  }
  CrashGuardThreadExit();
}

// The remote readings journal gives the store what the probes' acknowledged
// readings and failures were when the service stopped, and the sessions
// their marks, before any probe connects; what it could not read is said.
void RemoteReadingsStage(const std::string& dataHome, CServiceObjects& o) {
  if (dataHome.empty() || !o.journal || !o.ingest) return;
  const std::string folder = DataHomeJoin(dataHome, "remote-readings");
  std::string why;
  RemoteJournalOpenReport report;
  const RemoteJournalFlowSink flows = JournalFlowSink(o.flowStore.get());
  std::string installation, reason;
  if (InstallationName(o.Db(), &installation, &reason) != 0)
    LogPrintf("[probes] WARNING: this installation's name could not be read from the database (%s): the remote "
              "readings journal's files are taken without checking which installation wrote them\n",
              reason.c_str());
  o.journal->SetInstallation(installation);
  const int opened = o.journal->Open(folder, &why, &report, &flows);
  for (const std::string& line : RemoteJournalOpenSentences(folder, installation, report))
    LogPrintf("[probes] %s\n", line.c_str());
  if (opened != 0) {
    LogPrintf("[probes] WARNING: the remote readings journal in %s could not be opened (%s): readings the probes ship "
              "are acknowledged once in memory, and a restart before the next poll pass loses them\n",
              folder.c_str(), why.c_str());
    return;
  }
  o.ingest->SetJournal(o.journal.get());
  if (report.readings > 0 || report.states > 0)
    LogPrintf("[probes] %llu remote reading(s) and %llu failure(s) acknowledged before the stop and not yet known to "
              "be in the series were taken back from %s\n",
              static_cast<unsigned long long>(report.readings), static_cast<unsigned long long>(report.states),
              folder.c_str());
  if (report.flows > 0)
    LogPrintf("[probes] %llu raw flow record(s) of remote probes acknowledged before the stop and not yet in the flow "
              "store were taken back from %s\n",
              static_cast<unsigned long long>(report.flows), folder.c_str());
  if (report.flowsUnknown > 0)
    LogPrintf("[probes] WARNING: %llu raw flow record(s) of remote probes in %s were not taken back: the flow store "
              "could not say which minutes it had written (taken back, they might count twice)\n",
              static_cast<unsigned long long>(report.flowsUnknown), folder.c_str());
}

// Below this many descriptors a thousand probes (three each) and the
// stores (the time-series store's segments up to 4096, the console's
// connections, the databases) may not fit.
constexpr uint64_t kOpenFilesNeeded = 16384;

// The start-up line of the descriptor limit in force.
std::string OpenFileLimitLine(const nv_open_file_limit_t& limit) {
  if (limit.now == 0) return "[service] open files: no limit";
  char line[400];
  if (limit.now < kOpenFilesNeeded)
    snprintf(line, sizeof line,
             "[service] WARNING: open files: at most %llu at once (the hard limit): a thousand connected probes "
             "and the stores need about %llu -- raise LimitNOFILE= of the service's unit",
             static_cast<unsigned long long>(limit.now), static_cast<unsigned long long>(kOpenFilesNeeded));
  else if (limit.before != limit.now)
    snprintf(line, sizeof line,
             "[service] open files: at most %llu at once (raised from %llu; each connected probe holds 2, each "
             "enrolled one 1 more)",
             static_cast<unsigned long long>(limit.now), static_cast<unsigned long long>(limit.before));
  else
    snprintf(line, sizeof line,
             "[service] open files: at most %llu at once (each connected probe holds 2, each enrolled one 1 more)",
             static_cast<unsigned long long>(limit.now));
  return line;
}

void ProbeGatewayStage(const CNVConfig& config, const std::string& dataHome, CServiceObjects& o) {
  const std::string folder = GatewayPkiFolder(dataHome);
  const std::string caPath = folder.empty() ? std::string() : CaPemPath(folder);
  uint32_t port = 0;
  if (config.probelistenport != 0) {
    RemoteReadingsStage(dataHome, o);
    if (!folder.empty()) StageMakeFolder(folder);
    if (folder.empty())
      LogPrintf("[probes] probe gateway not started: the data home is not resolved, so there is no certificate "
                "folder for its PKI (probe package downloads answer 409)\n");
    else if (LoadOrCreateGatewayPki(folder, o.pki.get()) != 0)
      LogPrintf("[probes] probe gateway PKI could not be initialized under %s (probe package downloads answer 409)\n",
                folder.c_str());
    else if (o.gateway->Listen(config.probelistenport, *o.pki) != 0)
      LogPrintf("[probes] probe gateway failed to listen on %u (probe package downloads answer 409)\n",
                config.probelistenport);
    else
      port = o.gateway->ListenPort();
  }
  o.controllers.probes->SetGateway(o.tokens.get(), o.registry.get(), o.gateway.get(), o.ingest.get(), port, caPath);
}

void MibCompileStage() {
  DataHomeLayout layout;
  layout.Resolve();
  int64_t objects = 0, modules = 0;
  std::string reason;
  int verdict = CheckMibStore(layout.programMibDefaultStore.c_str(), &objects, &modules, &reason);
  // A start that finds no usable shipped set gives the one warning of the run.
  if (verdict != 1) MibCompileOnce();
  LogPrintf("%s\n", CheckShippedMibSet(layout.programMibDefaultStore, verdict, objects, modules, reason).c_str());
  if (layout.mibFolderInUse.empty() || layout.mibStoreInUse.empty()) return;
  // The result is not acted on: the local store is rebuilt at every start
  // and after every upload.
  sqlite3* shipped = OpenMibStoreReadOnly(layout.programMibDefaultStore.c_str());
  CompileMibStore(layout.mibStoreInUse.c_str(), layout.mibFolderInUse.c_str(), shipped, nullptr);
  MibStoreClose(shipped);
}

void CountryDatabaseStage() {
  DataHomeLayout layout;
  layout.Resolve();
  const char* kName = "dbip-country-lite.mmdb";
  const std::string path = layout.programFolder.empty() ? kName : DataHomeJoin(layout.programFolder, kName);
  CountryDatabaseStatus status;
  CountryDatabaseStatusInit(&status);
  std::string detail;
  const int state = CountryDatabaseOpen(&status, path.c_str(), &detail);
  LogPrintf("%s\n", CountryDatabaseStartLine(path, state, status, detail).c_str());
}

}  // namespace

void RunCentralRoad(CNVConfig& config, bool serviceMode, StopStepTracker& tracker, nv_run_outcome_t* outcome,
                    bool* abandoned, const std::function<void()>& started) {
  // 1. The guard and its two stage helpers.
  StartStageGuard guard(StopTest, serviceMode ? StartPendingHint : nullptr, LineLogSink, nullptr);
  bool& gone = *abandoned;
  gone = false;
  StartStage stage(guard, gone);
  StartStage check(guard, gone);
  nv_https_start_t https;
  nv_stop_facts_t facts;
  std::unique_ptr<CDataHomeWriteWatch> dataHomeWatch;
  CentralLeaseKeeperPtr lease;

  // 2. Data home and credential key.
  stage.Enter("data home and credential key", 15000);
  std::vector<std::string> notices;
  // Before any store opens: the time-series store bounds its open files by
  // this limit.
  notices.push_back(OpenFileLimitLine(RaiseOpenFileLimit(kUnitOpenFiles)));
  SetConsoleRun(!serviceMode);
  DataHomeLayout layout;
  PrepareDataHome(&layout, &notices);
  config.OpenSealedSecrets(true);
  for (std::string& n : ConfigStartNotices(config)) notices.push_back(std::move(n));
  layout = DataHomeLayout();
  char homeBuf[kDataHomeMax + 1];
  const std::string dataHome = DataHomeGet(homeBuf, sizeof homeBuf);

  // 3. Database settings.
  const int32_t dialect = DialectOfDbType(config.dbtype);
  auto holder = std::make_unique<CDBUHolder>(dialect);
  CDBU* db = holder->Get();
  ConfigureDatabaseAccess(db, DatabaseAccessFromConfig(config));

  // 4. Database connect.
  if (stage.Enter("database connect", 35000) || gone) {
    outcome->stoppedBeforeConnect = true;
  } else {
    outcome->connectTried = true;
    std::string privateNote;
    if (dialect == CDBU::kSqlite && SqliteFilePrivate(config.dbpath.CStr(), &privateNote) != 0)
      notices.push_back(privateNote);
    outcome->connectResult =
        db->ConnectToDBServer(dialect == CDBU::kSqlite ? config.dbpath.CStr() : config.dbaddr.CStr());
  }
  facts.databaseConnected = outcome->connectTried && outcome->connectResult == 0;
  // Which server of the address list answered (the nodes of a cluster).
  if (facts.databaseConnected && dialect == CDBU::kMysql)
    notices.push_back("[db] connected to the database server at " + db->ConnectedServerText());

  // 5. Collector registration: the service objects.
  stage.Enter("collector registration", 15000);
  CServiceObjects objects(std::move(holder));
  objects.databaseConnected = facts.databaseConnected;
  objects.dataHome = dataHome;
  objects.Build(config);

  // 6. - 24. The rest of the start, left at the first stop seen. The run
  // counts as running only once the console serves and the poller runs:
  // until then the service manager sees it starting (with a wait hint per
  // stage), so that nothing that waits for "running" meets a console that
  // is not there yet.
  [&] {
    if (gone || check.Check("before RUNNING")) return;
    if (!facts.databaseConnected) {
      printf("Failed to access support server database\n");
      for (const std::string& n : notices) printf("%s\n", n.c_str());
      fflush(stdout);
      if (serviceMode && OpenServiceLog(config, "[service] Norvane could not access its database: the start-up "
                                                "lines follow",
                                        notices))
        LogClose();
      CountryDatabaseStage();
      return;
    }
    printf("Successfully accessed support server database\n");
    fflush(stdout);
    if (stage.Enter("schema", 60000)) return;
    SchemaStage(objects, &notices);
    const std::string dataFolder = OpenLogAndReport(config, serviceMode, dataHome, notices, objects);
    // One central writes the product database: a second one waits here,
    // passive, until the first stops or its lease lapses.
    if (stage.Enter("product database lease", 15000)) return;
    lease = TakeCentralLease(objects.Db(), dataHome, [&] { stage.Enter("product database lease", 15000); });
    if (!lease) return;
    if (stage.Enter("sign-in and stores", 60000)) return;
    const FlowSettings flows = SignInAndStores(config, serviceMode, dataFolder, objects);
    if (stage.Enter("receivers", 15000)) return;
    objects.AddReceivers(config, flows.nf_port, flows.sf_port, flows.bind);
    if (objects.receivers->StartAll() != 0) {
      LogPrintf("[main] warning: one or more event receivers failed to start (port in use or insufficient "
                "privileges?)\n");
      fflush(stdout);
    }
    ProbeGatewayStage(config, dataHome, objects);
    const uint32_t offlineAfter = config.offline_after_s < 1 ? 180 : config.offline_after_s;
    objects.offlineWatch->wake.Create();
    try {
      objects.offlineWatch->thread = std::thread(OfflineWatchBody, offlineAfter, objects.offlineWatch.get(),
                                                 objects.probe.get(), objects.Holder(), objects.alertSink.get());
    } catch (...) {
      LogPrintf("[probes] WARNING: the probe offline watch could not be started\n");
    }
    if (stage.Enter("MIB compile", 120000)) return;
    MibCompileStage();
    CountryDatabaseStage();
    if (stage.Enter("web certificate", 60000)) return;
    // The routes are in place before the console listens (a request that
    // arrives at once never meets a console without them), and before the
    // certificate stage publishes the console's port as up for the cluster
    // resource.
    RegisterConsoleRoutes(*objects.web, objects.controllers);
    WebCertificateStage(config, dataHome, *objects.web, https);
    outcome->certificateFatal = https.certificateFatal;
    outcome->certificateCode = https.serviceSpecificCode;
    if (stage.Enter("web server", 15000)) return;
    // The device status roll-ups are loaded before the console listens, so
    // that the first pages and status polls of a large inventory find them.
    if (CDBU* db = objects.Holder() ? objects.Holder()->Get() : nullptr) (void)DeviceRollupWarm(db);
    if (WebServerStage(*objects.web, https) != 0) {
      printf("Failed to start web interface\n");
      fflush(stdout);
      outcome->webServerFailed = !https.certificateFatal;
      return;
    }
    facts.webStarted = true;
    printf("Successfully started Web interface\n");
    fflush(stdout);
    if (stage.Enter("poller", 15000)) return;
    // From here on the data home is written all the time: should it stop
    // taking writes, the console and the system log say so.
    dataHomeWatch = std::make_unique<CDataHomeWriteWatch>(dataHome);
    objects.probe->Start(300);
    started();
    // What the start stages freed (MIB compile, certificate, route tables)
    // goes back to the system instead of staying resident while idle; and
    // every minute after it, the whole free pages the threads' allocator
    // arenas hold, so that the resident size follows what is in use instead
    // of what each arena once held.
    malloc_trim(0);
    while (!GetStopEvent().Wait(kArenaTrimMs)) malloc_trim(0);
  }();

  RunCentralStopSteps(tracker, objects, facts);
  ReleaseCentralLease(std::move(lease));
}
