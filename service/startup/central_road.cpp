// The central road: named start stages, the wait for a stop, the stop steps.
#include "service/startup/central_road.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "alerts/alerts_start.h"
#include "alerts/event_alert_sink.h"
#include "flows/flow_store.h"
#include "inventory/inventory_start.h"
#include "mibs/mib_start.h"
#include "pages/console_controllers.h"
#include "pages/flow_settings.h"
#include "pages/login_controller.h"
#include "poll/local_probe.h"
#include "probes/central/probe_central.h"
#include "service/cluster_node.h"
#include "service/config.h"
#include "service/config_start.h"
#include "service/crash_guard.h"
#include "service/crash_setup.h"
#include "service/data_home.h"
#include "service/data_home_layout.h"
#include "service/data_home_prepare.h"
#include "service/data_home_report.h"
#include "service/log.h"
#include "service/service_status.h"
#include "service/startup/route_table.h"
#include "service/startup/service_objects.h"
#include "service/startup/start_stage.h"
#include "service/startup/stop_steps.h"
#include "service/stop_step_tracker.h"
#include "service/trust.h"
#include "storage/dbu.h"
#include "storage/schema.h"
#include "telemetry/event_store.h"
#include "telemetry/receiver_set.h"
#include "web/server/web_server.h"
#include "web/web_startup.h"

namespace {

bool StopTest() { return StopRequested(); }

int KeepNothing(void*, void*, const unsigned long*, int) { return 0; }

// Wakes a connection that went idle before a schema pass or its retry.
void DatabasePing(CDBU* db) {
  static const char kSql[] = "SELECT 1";
  CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), KeepNothing, nullptr, nullptr);
}

bool MakeFolder(const std::string& path) {
  struct stat st;
  return mkdir(path.c_str(), 0700) == 0 || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

std::string LastErrorOr(CDBU* db) {
  const char* t = db->LastErrorText();
  return t && *t ? t : "(no error text)";
}

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

// The offline watch: one sweep of the remote probes every 30 s.
void OfflineWatchBody(uint32_t offlineAfterS, nv_offline_watch_t* watch, CLocalProbe* probe, CDBUHolder* holder,
                      CEventAlertSink* sink) {
  CrashGuardThreadEnter();
  while (!watch->stop.load()) {
    bool down = false;
    uint64_t lastUp = 0;
    probe->SelfNetworkState(&down, &lastUp);
    ProbeOfflineSweep(holder->Get(), offlineAfterS, Now(), sink, down, lastUp);
    for (int i = 0; i < 30 && !watch->stop.load(); ++i) {
      if (!watch->wake.Valid()) sleep(1);  // no event to wait on: plain one-second sleeps
      else watch->wake.Wait(1000);
    }
  }
  CrashGuardThreadExit();
}

// The table ladder or the index pass, run a second time after a failure.
void SchemaPass(CDBU* db, int (*pass)(CDBU*), const char* failLine, const char* againNotice,
                const std::string& twiceNotice, std::vector<std::string>* notices) {
  DatabasePing(db);
  const int rc = pass(db);
  if (rc == 0) return;
  printf(failLine, rc);
  CDBU::PrintMessages();
  DatabasePing(db);
  if (pass(db) == 0) {
    notices->push_back(againNotice);
    return;
  }
  notices->push_back(twiceNotice);
  CDBU::PrintMessages();
}

void SchemaStage(CServiceObjects& o, std::vector<std::string>* notices) {
  CDBU* db = o.Db();
  SchemaPass(db, CreateAllTablesIfNeeded,
             "CreateAllTablesIfNeeded() reported an error (%d) - continuing with existing tables\n",
             "[schema] the table ladder failed once at start and was run again: every table is present now",
             std::string("[schema] WARNING: the table ladder failed at start, twice -- some tables may be missing "
                         "until the next start: ") +
                 LastErrorOr(db),
             notices);
  if (EnsureDashboardTable(db) != 0)
    notices->push_back(std::string("[schema] the dashboards table could not be created or seeded at start: ") +
                       db->LastErrorText());
  {
    CIngestStoreCDBU ingest(db);
    if (ingest.EnsureMapPositionTable() != 0)
      notices->push_back(std::string("[schema] the map positions table could not be created at start: ") +
                         db->LastErrorText());
  }
  if (MibServerTables(db) != 0)
    notices->push_back(std::string("[schema] the MIB tables could not be created at start: ") + db->LastErrorText());
  UpgradeExistingTables(db);
  SchemaPass(db, CreateAllIndexesIfNeeded,
             "CreateAllIndexesIfNeeded() reported an error (%d) - continuing without some indexes\n",
             "[schema] the index pass failed once at start and was run again: every index is present now",
             "[schema] WARNING: the index pass failed at start, twice -- some lookups run without their index until "
             "the next start",
             notices);
  SeedDeviceTypes(db);
  SeedCatalog(db);
  std::string text;
  NormalizePollIntervalsOnce(&text, db, Now());
  if (!text.empty()) notices->push_back(text);
  SeedDefaultEventRules(db);
  EnsureSelfDevice(nullptr, db, Now());
  EnsureLocalProbeRow(o.registry.get(), "This server");
  if (LoadEnrollTokens(o.tokens.get(), Now()) != 0)
    notices->push_back("[db] WARNING: the enrolment tokens could not be read at start -- packages issued before "
                       "this start are refused until the service restarts");
  if (LoadProbeRegistry(o.registry.get()) != 0)
    notices->push_back("[db] WARNING: the remote probe registry could not be read at start");
  SyncProbeHealthDevices(db, Now());
}

void LogLines(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    LogPrintf("%s\n", text.substr(start, nl - start).c_str());
    start = nl + 1;
  }
}

// The data folder, the process log and the start lines (central road 10-13).
std::string OpenLogAndReport(CNVConfig& config, bool serviceMode, const std::string& dataHome,
                             const std::vector<std::string>& notices, CServiceObjects& o) {
  std::string dataFolder = dataHome;
  if (config.datadir.Length() > 0) {
    if (MakeFolder(config.datadir.CStr()))
      dataFolder = config.datadir.CStr();
    else
      LogPrintf("[data] cannot create datadir %s -- falling back to %s\n", config.datadir.CStr(), dataHome.c_str());
  }
  const uint32_t rollMb = config.logmaxmb == 0 ? 20 : config.logmaxmb;
  const std::string logs = DataHomeJoin(dataFolder, "logs");
  MakeFolder(logs);
  const std::string logPath = DataHomeJoin(logs, "norvand.log");
  LogOpen(logPath.c_str(), serviceMode ? 0 : 1, static_cast<int64_t>(rollMb) * 1024 * 1024);
  if (serviceMode) LogRedirectStdStreams();
  LogPrintf("[service] Norvane starting (%s mode); log at %s, rollover %u MB\n", serviceMode ? "service" : "console",
            logPath.c_str(), rollMb);
  std::string line, warnings;
  DataHomeReport(&line, &warnings);
  if (!line.empty()) LogPrintf("%s\n", line.c_str());
  LogLines(warnings);
  for (const std::string& n : notices) LogPrintf("%s\n", n.c_str());

  if (!dataHome.empty()) {
    const std::string certs = DataHomeJoin(dataHome, "certs");
    std::string note, error;
    if (EnsureRestrictedFolder(certs, &note, &error) != 0)
      LogPrintf("[data] WARNING: the certificate folder %s is not restricted: %s. The web console's private key and "
                "the probe gateway's keys in it may be readable, or replaceable, by other local accounts\n",
                certs.c_str(), error.c_str());
    else if (!note.empty())
      LogPrintf("[data] certificate folder %s: %s\n", certs.c_str(), note.c_str());
  }

  char crash[1400];
  if (GetCrashReportNotice(crash, sizeof crash) > 0) LogPrintf("%s\n", crash);
  LogPrintf("[poll] %s\n", o.probe->CollectorTimeoutsText().c_str());
  const std::string bounds = o.probe->CollectBoundsText(o.probe->CollectTimeoutInForce(), o.probe->CycleWaitMs());
  if (!bounds.empty()) LogPrintf("[poll] %s\n", bounds.c_str());
  LogPrintf("[data] growing stores at %s (tsdb/, events.db, flows.db)\n", dataFolder.c_str());
  if (o.freshInstall)
    LogPrintf("[probe] virgin install: automatic discovery sweeps wait for the operator's first run (the console's "
              "discovery wizard)\n");

  const int cluster = DetectClusterNode();
  if (cluster == 2)
    LogPrintf("[cluster] the Norvane cluster resource was detected on this node: the service runs as a "
              "failover-cluster resource\n");
  else if (cluster == 1)
    LogPrintf("[cluster] this machine is a failover-cluster node, but no Norvane cluster resource is present -- "
              "treating as standalone\n");
  return dataFolder;
}

// The stage "sign-in and stores" (central road 14).
nv_flow_settings_t SignInAndStores(CNVConfig& config, const std::string& dataFolder, CServiceObjects& o) {
  CDBU* db = o.Db();
  nv_directory_sign_in_t signIn;
  std::string reason;
  if (LoadDirectorySignInSettings(db, &signIn, &reason) < 0)
    LogPrintf("[auth] the directory sign-in settings could not be read at start (%s) -- each sign-in reads them "
              "again\n",
              reason.c_str());
  else if (!signIn.server.empty())
    LogPrintf("[auth] LDAP/Active Directory sign-in enabled (server %s)\n", signIn.server.c_str());

  const std::string defaultTsdb = DataHomeJoin(dataFolder, "tsdb");
  std::string tsdb = defaultTsdb;
  if (config.tsdbdir.Length() > 0) {
    if (MakeFolder(config.tsdbdir.CStr())) {
      tsdb = config.tsdbdir.CStr();
      LogPrintf("[data] time-series store at %s (separate from the central database)\n", tsdb.c_str());
    } else {
      LogPrintf("[data] cannot create tsdbdir %s -- falling back to %s\n", config.tsdbdir.CStr(), defaultTsdb.c_str());
    }
  }
  CLocalProbe& probe = *o.probe;
  probe.SetTsdbFolder(tsdb);
  nv_self_device_paths_t paths;
  paths.tsdbFolder = tsdb;
  paths.databaseFile = db->Dialect() == CDBU::kSqlite ? config.dbpath.CStr() : "";
  paths.logsFolder = DataHomeJoin(dataFolder, "logs");
  probe.SetDatabaseFile(paths.databaseFile);
  probe.SetLogsFolder(paths.logsFolder);
  EnsureSelfDevice(&paths, db, Now());

  if (o.eventStore->Open(DataHomeJoin(dataFolder, "events.db").c_str()) < 0 || !o.eventStore->IsOpen()) {
    LogPrintf("[eventstore] '%s/events.db' could not be opened -- syslog/trap/Windows events and the event timeline "
              "are UNAVAILABLE for this run; polling, alerting and metric history are unaffected\n",
              dataFolder.c_str());
    fflush(stdout);
  }

  const nv_flow_settings_t fallback = FlowSettingsFallback(config);
  nv_flow_settings_t flows;
  uint32_t sources = 0;
  const int flowRead = LoadFlowSettings(db, fallback, &flows, &sources, &reason);
  LogPrintf("%s", FlowSettingsStartLine(flows).c_str());
  if (flowRead < 0) LogPrintf("%s", FlowSettingsReadWarning(reason).c_str());

  const std::string eventsDb = DataHomeJoin(dataFolder, "events.db");
  o.flowStore->Open(DataHomeJoin(dataFolder, "flows.db").c_str());
  o.flowStore->SetTopTalkersPerMinute(flows.topN);
  o.flowStore->SetRetentionDays(flows.retentionDays);
  o.flowStore->SetSizeCeilingMb(flows.sizeCeilingMb);
  o.flowStore->SetHourlyDays(flows.hourlyDays);
  o.flowStore->SetAccepting(true);
  SetCoverageFlowStore(o.flowStore.get());
  FlowGateInit(db);
  if (FlowGateLoad() == 0) LogPrintf("%s", FlowGateSettingsSummary().c_str());
  if (LoadFlowAppRules(o.flowStore.get(), db) == 0) LogPrintf("%s", FlowAppStatusLine().c_str());

  // The stores to the controllers and the probe.
  nv_console_controllers_t& c = o.controllers;
  c.events->SetEventStore(o.eventStore.get());
  c.index->SetStores(o.eventStore.get(), o.flowStore.get(), &probe, o.results.get());
  c.flows->SetFlowStore(o.flowStore.get());
  const std::string central = config.centraladdr.CStr();
  c.flows->SetListenerPorts(flows.netflowPort, flows.sflowPort, flows.exportText.empty() ? central : flows.exportText,
                            !flows.exportText.empty());
  nv_flow_listener_config_t listener;
  listener.netflowPort = flows.netflowPort;
  listener.sflowPort = flows.sflowPort;
  listener.bindAddress = flows.bindAddress;
  listener.fallbackNetflowPort = fallback.netflowPort;
  listener.fallbackSflowPort = fallback.sflowPort;
  listener.centralAddress = central;
  char host[16] = {};
  if (gethostname(host, sizeof host) != 0) host[0] = 0;
  host[sizeof host - 1] = 0;
  listener.computerName = host;
  c.flows->SetListenerConfig(listener);
  c.reports->SetFlowStore(o.flowStore.get(), eventsDb);
  probe.SetFlowStore(o.flowStore.get(), eventsDb);
  probe.SetEventStore(o.eventStore.get(), config.tsdbretentiondays, config.alertarchivedays);

  std::string note;
  if (RetentionSettingNote(config, &note) == 1) LogPrintf("%s\n", note.c_str());

  o.alertSink->Bind(o.eventStore.get(), db, config.eventalertfloor);
  db->LockSequence();
  const int rules = LoadEventAlertRules(db, o.alertSink.get());
  db->UnlockSequence();
  if (rules > 0) LogPrintf("[events] %d event-alert rule(s) loaded\n", rules);
  if (rules < 0) {
    o.alertSink->MarkForLaterRead(1, 0);
    LogPrintf("[db] the event-alert rules could not be read at start -- they are read again with the next events\n");
  }
  probe.SetEventAlertSink(o.alertSink.get());
  bool restored = false;
  db->LockSequence();
  const int saved = LoadEventAlertSettings(db, o.alertSink.get(), &restored);
  db->UnlockSequence();
  if (saved < 0) {
    o.alertSink->MarkForLaterRead(0, 1);
    LogPrintf("[db] the saved event-alert floor and source switches could not be read at start -- the norvand.cnf "
              "floor applies until they are read (again with the next events)\n");
  } else if (restored) {
    LogPrintf("[events] alert floor restored from Settings (overrides norvand.cnf)\n");
  }
  const int cleared = ReconcileAvailabilityAtStart(db, o.alertSink.get());
  if (cleared > 0) LogPrintf("[avail] %d stale device-down alert(s) cleared by upgrade reconciliation\n", cleared);
  c.events->SetAlertSink(o.alertSink.get());
  FlowGateSetNoticeSink(o.alertSink.get());

  char hostName[256] = {};
  if (gethostname(hostName, sizeof hostName) != 0) hostName[0] = 0;
  hostName[sizeof hostName - 1] = 0;
  const std::string base = BuildConsoleBaseUrl(config.consoleurl.CStr(), hostName, config.httpsport);
  SetConsoleBaseUrl(base);
  if (!base.empty()) LogPrintf("[notify] console links use %s\n", base.c_str());
  probe.SetEventNotifyMaxPerPass(config.eventnotifymaxperpass);
  probe.SetEventAlertMaxAge(config.eventalertmaxage);
  return flows;
}

void ProbeGatewayStage(const CNVConfig& config, const std::string& dataHome, CServiceObjects& o) {
  const std::string folder = GatewayPkiFolder(dataHome);
  const std::string caPath = folder.empty() ? std::string() : CaPemPath(folder);
  uint32_t port = 0;
  if (config.probelistenport != 0) {
    if (!folder.empty()) MakeFolder(folder);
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
      port = o.gateway->Port();
  }
  o.controllers.probes->SetGateway(o.tokens.get(), o.registry.get(), port, caPath);
}

void MibCompileStage() {
  DataHomeLayout layout;
  layout.Resolve();
  LogPrintf("%s", CheckShippedMibSet(layout.programMibDefaultStore).c_str());
  nv_mib_store_t* shipped = OpenMibStoreReadOnly(layout.programMibDefaultStore.c_str());
  CompileMibStore({layout.mibLocalFolder, layout.programMibLocalFolder}, layout.mibLocalStore, shipped);
  MibStoreClose(shipped);
}

void CountryDatabaseStage() {
  DataHomeLayout layout;
  layout.Resolve();
  const char* kName = "dbip-country-lite.mmdb";
  const std::string path = layout.programFolder.empty() ? kName : DataHomeJoin(layout.programFolder, kName);
  int status = 0;
  std::string reason;
  CountryDatabaseOpen(&status, path.c_str(), &reason);
  LogPrintf("%s", CountryDatabaseStartLine().c_str());
}

}  // namespace

bool OpenServiceLog(const CNVConfig& config, const char* first, const std::vector<std::string>& lines) {
  char home[kDataHomeMax + 1];
  DataHomeGet(home, static_cast<int>(sizeof home));
  if (!home[0]) return false;
  const std::string logs = DataHomeJoin(home, "logs");
  MakeFolder(logs);
  const uint32_t rollMb = config.logmaxmb == 0 ? 20 : config.logmaxmb;
  if (LogOpen(DataHomeJoin(logs, "norvand.log").c_str(), 0, static_cast<int64_t>(rollMb) * 1024 * 1024) != 0)
    return false;
  LogPrintf("%s\n", first);
  for (const std::string& l : lines) LogPrintf("%s\n", l.c_str());
  return true;
}

void RunCentralRoad(CNVConfig& config, bool serviceMode, StopStepTracker& tracker, nv_run_outcome_t* outcome,
                    bool* abandoned) {
  // 1. The guard and its two stage helpers.
  StartStageGuard guard(StopTest, serviceMode ? StartPendingHint : nullptr, LineLogSink, nullptr);
  bool& gone = *abandoned;
  gone = false;
  StartStage stage(guard, gone);
  StartStage check(guard, gone);
  nv_https_start_t https;
  nv_stop_facts_t facts;

  // 2. Data home and credential key.
  stage.Enter("data home and credential key", 15000);
  std::vector<std::string> notices;
  SetConsoleRun(!serviceMode);
  DataHomeLayout layout;
  PrepareDataHome(&layout, &notices);
  config.OpenSealedSecrets(true);
  for (std::string& n : ConfigStartNotices(config)) notices.push_back(std::move(n));
  layout = DataHomeLayout();
  char homeBuf[kDataHomeMax + 1];
  const std::string dataHome = DataHomeGet(homeBuf, sizeof homeBuf);

  // 3. Database settings.
  const int32_t dialect = config.dbtype == 2 ? CDBU::kMysql : config.dbtype == 3 ? CDBU::kMssql : CDBU::kSqlite;
  auto holder = std::make_unique<CDBUHolder>(dialect);
  CDBU* db = holder->Get();
  if (config.dbport != 0) db->SetPort(static_cast<int32_t>(config.dbport));
  if (config.dbuser.Length() > 0) db->SetCredentials(config.dbuser.CStr(), config.dbpass.CStr());
  db->SetDatabaseName(config.dbname.Length() > 0 ? config.dbname.CStr() : "mydb");
  db->SetLoginTimeout(29);
  db->SetUtf8Mode(1);
  db->SetTls(static_cast<int32_t>(config.dbtls), config.dbtlsca.CStr(), static_cast<int32_t>(config.dbtlsverify));

  // 4. Database connect.
  if (stage.Enter("database connect", 35000) || gone) {
    outcome->stoppedBeforeConnect = true;
  } else {
    outcome->connectTried = true;
    outcome->connectResult =
        db->ConnectToDBServer(dialect == CDBU::kSqlite ? config.dbpath.CStr() : config.dbaddr.CStr());
  }
  facts.databaseConnected = outcome->connectTried && outcome->connectResult == 0;

  // 5. Collector registration: the service objects.
  stage.Enter("collector registration", 15000);
  CServiceObjects objects(std::move(holder));
  objects.Build(config);

  // 6. - 24. The rest of the start, left at the first stop seen.
  [&] {
    if (gone || check.Check("before RUNNING")) return;
    if (serviceMode) ReportRunning();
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
    if (check.Check("schema")) return;
    SchemaStage(objects, &notices);
    const std::string dataFolder = OpenLogAndReport(config, serviceMode, dataHome, notices, objects);
    if (check.Check("sign-in and stores")) return;
    const nv_flow_settings_t flows = SignInAndStores(config, dataFolder, objects);
    if (check.Check("receivers")) return;
    objects.AddReceivers(config, flows.netflowPort, flows.sflowPort, flows.bindAddress);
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
    if (check.Check("MIB compile")) return;
    MibCompileStage();
    CountryDatabaseStage();
    if (check.Check("web certificate")) return;
    WebCertificateStage(config, dataHome, *objects.web, https);
    outcome->certificateFatal = https.certificateFatal;
    outcome->certificateCode = https.serviceSpecificCode;
    if (check.Check("web server")) return;
    if (WebServerStage(*objects.web, https) != 0) {
      printf("Failed to start web interface\n");
      fflush(stdout);
      outcome->webServerFailed = !https.certificateFatal;
      return;
    }
    facts.webStarted = true;
    RegisterConsoleRoutes(*objects.web, objects.controllers);
    printf("Successfully started Web interface\n");
    fflush(stdout);
    if (check.Check("poller")) return;
    objects.probe->Start(300);
    GetStopEvent().Wait(-1);
  }();

  RunCentralStopSteps(tracker, objects, facts);
}
