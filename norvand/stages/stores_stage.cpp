// The stage "sign-in and stores": the directory sign-in settings, the
// time-series folder, the event and flow stores with their settings, and
// their wiring to the controllers, the local probe and the event-alert sink.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alerts/notify/console_base_url.h"
#include "alerts/availability/availability_pass.h"
#include "alerts/event_alert_sink.h"
#include "alerts/events/event_alert_settings.h"
#include "flows/flow_store.h"
#include "flows/gate/flow_gate.h"
#include "inventory/inventory_start.h"
#include "pages/console_controllers.h"
#include "pages/flows/flow_app_rules.h"
#include "platform/process/stdout_line.h"
#include "poll/engine/local_probe.h"
#include "reports/console/reports_controller.h"
#include "service/config/config.h"
#include "service/datahome/data_home.h"
#include "service/log/log.h"
#include "service/net/socket_helpers.h"
#include "norvand/stages/central_stages.h"
#include "norvand/startup/service_objects.h"
#include "storage/dbu/dbu.h"
#include "storage/dialects/sqlite_private_file.h"
#include "telemetry/event_store.h"
#include "web/access/accounts/admin_account.h"
#include "web/access/directory_signin.h"

// The stage "sign-in and stores" (central road 14).
FlowSettings SignInAndStores(CNVConfig& config, bool serviceMode, const std::string& dataFolder,
                             CServiceObjects& o) {
  CDBU* db = o.Db();
  std::string reason;
  LogDirectorySignInAtStart(db);
  // A fresh install gets its first administrator on a console run, where the
  // password can be shown once on the terminal; a service run has no
  // terminal (its standard streams go to the log), so it leaves that to the
  // first console run. A console run whose output goes nowhere (the one a
  // cluster agent starts) writes it once to a file only root reads.
  if (!serviceMode) {
    const int made = StdoutDiscarded() ? EnsureAdministratorAccountInFile(
                                             db, StageNow(), DataHomeJoin(dataFolder, "first-admin-password.txt"), &reason)
                                       : EnsureAdministratorAccount(db, StageNow(), stdout, &reason);
    if (made < 0)
      LogPrintf("[auth] WARNING: the administrator account could not be checked at start (%s)\n", reason.c_str());
  }

  const std::string defaultTsdb = DataHomeJoin(dataFolder, "tsdb");
  std::string tsdb = defaultTsdb;
  if (config.tsdbdir.Length() > 0) {
    if (StageMakeFolder(config.tsdbdir.CStr())) {
      tsdb = config.tsdbdir.CStr();
      LogPrintf("[data] time-series store at %s (separate from the central database)\n", tsdb.c_str());
    } else {
      LogPrintf("[data] cannot create tsdbdir %s -- falling back to %s\n", config.tsdbdir.CStr(), defaultTsdb.c_str());
    }
  }
  // The default folder is made here, private to the service account.
  if (tsdb == defaultTsdb && !StageMakeFolder(tsdb))
    LogPrintf("[data] the time-series folder %s could not be created\n", tsdb.c_str());
  CLocalProbe& probe = *o.probe;
  probe.SetTsdbFolder(tsdb);
  nv_self_device_paths_t paths;
  paths.tsdbFolder = tsdb;
  paths.databaseFile = db->Dialect() == CDBU::kSqlite ? config.dbpath.CStr() : "";
  paths.databaseIsServer = db->Dialect() == CDBU::kSqlite ? 0 : 1;
  paths.logsFolder = DataHomeJoin(dataFolder, "logs");
  probe.SetDatabaseFile(paths.databaseFile);
  probe.SetLogsFolder(paths.logsFolder);
  o.collectorContexts.self.tsdbFolder = tsdb;
  o.collectorContexts.self.databaseFile = paths.databaseFile;
  o.collectorContexts.self.logFolder = paths.logsFolder;
  EnsureSelfDevice(&paths, db, StageNow());

  // The event and flow stores are private to the service account.
  for (const char* name : {"events.db", "flows.db"}) {
    std::string note;
    if (SqliteFilePrivate(DataHomeJoin(dataFolder, name).c_str(), &note) != 0) LogPrintf("%s\n", note.c_str());
  }
  if (o.eventStore->Open(DataHomeJoin(dataFolder, "events.db").c_str()) < 0 || !o.eventStore->IsOpen()) {
    LogPrintf("[eventstore] '%s/events.db' could not be opened -- syslog/trap/Windows events and the event timeline "
              "are UNAVAILABLE for this run; polling, alerting and metric history are unaffected\n",
              dataFolder.c_str());
    fflush(stdout);
  }

  const FlowSettingsFallback fallback = FlowSettingsFallbackFromConfig(config);
  const std::string central = config.centraladdr.CStr();
  FlowSettings flows;
  FlowSettingSources sources;
  const int flowRead = LoadFlowSettings(db, fallback, &flows, &sources, &reason);
  LogPrintf("%s\n", FlowSettingsStartLine(flows, sources, central).c_str());
  if (flowRead < 0) LogPrintf("%s\n", FlowSettingsReadWarning(reason).c_str());

  const std::string eventsDb = DataHomeJoin(dataFolder, "events.db");
  const bool flowsOpen = o.flowStore->Open(DataHomeJoin(dataFolder, "flows.db")) == 0;
  o.flowStore->SetTopTalkersPerMinute(flows.topn);
  o.flowStore->SetRetentionDays(flows.retention_days == 0 ? 7u : flows.retention_days);
  o.flowStore->SetSizeCeilingMb(flows.store_max_mb);
  o.flowStore->SetHourlyDays(flows.EffectiveHourlyDays());
  o.flowStore->EnableApplications(1);
  SetCoverageFlowStore(o.flowStore.get());
  FlowGateInit(db);
  std::string gateError;
  if (FlowGateLoad(&gateError) == 0)
    LogPrintf("%s\n", FlowGateSettingsSummary().c_str());
  else if (gateError.rfind("the database read", 0) != 0)  // a failed read has logged its warning
    LogPrintf("[flows] the exporter settings were not read at start (%s) -- they are read again with the next flow "
              "datagram\n", gateError.c_str());
  if (LoadFlowAppRules(o.flowStore.get(), db, nullptr) == 0) LogPrintf("%s\n", FlowAppStatusLine().c_str());

  // The stores to the controllers and the probe.
  nv_console_controllers_t& c = o.controllers;
  c.events->SetEventStore(o.eventStore.get());
  c.events->SetRetentionDays(static_cast<int64_t>(config.tsdbretentiondays));
  c.index->SetStores(o.eventStore.get(), o.flowStore.get(), &probe, o.results.get());
  c.index->SetConsoleTrace(!serviceMode);
  // the flow figures count a flow store that did not open as none
  c.flows->SetFlowStore(flowsOpen ? o.flowStore.get() : nullptr);
  c.flows->SetListenerPorts(static_cast<int32_t>(flows.nf_port), static_cast<int32_t>(flows.sf_port),
                            flows.advertise.empty() ? central : flows.advertise, flows.advertise.empty() ? 0 : 1);
  FlowListenerConfig listener;
  FlowListenerConfigInit(&listener);
  listener.nf_port = static_cast<int32_t>(flows.nf_port);
  listener.sf_port = static_cast<int32_t>(flows.sf_port);
  listener.bind = flows.bind;
  listener.cnf = fallback;
  listener.export_target = central;
  listener.other_udp = OtherUdpListeners(config);
  // this computer's name as the 16-byte buffer of the console holds it
  char host[16] = {};
  if (gethostname(host, sizeof host) != 0) host[0] = 0;
  host[sizeof host - 1] = 0;
  listener.host_name = host;
  c.flows->SetListenerConfig(listener);
  // the reports count a flow store that did not open as none
  c.reports->SetFlowStore(flowsOpen ? o.flowStore.get() : nullptr, eventsDb);
  probe.SetFlowStore(o.flowStore.get(), eventsDb);
  probe.SetEventRetention(o.eventStore.get(), static_cast<int32_t>(config.tsdbretentiondays),
                          static_cast<int32_t>(config.alertarchivedays));

  std::string note;
  if (RetentionSettingNote(config, &note) == 1) LogPrintf("%s\n", note.c_str());

  o.alertSink->Init(o.eventStore.get(), db, config.eventalertfloor);
  std::vector<EventAlertRule> ruleList;
  db->LockSequence();
  const int rules = LoadEventAlertRules(db, &ruleList);
  db->UnlockSequence();
  if (rules == 0) o.alertSink->SetRules(ruleList);
  if (!ruleList.empty()) LogPrintf("[events] %d event-alert rule(s) loaded\n", static_cast<int>(ruleList.size()));
  if (rules < 0)
    LogPrintf("[db] the event-alert rules could not be read at start -- they are read again with the next events\n");
  probe.SetEventSink(o.alertSink.get());
  bool restored = false;
  db->LockSequence();
  const int saved = LoadEventAlertSettings(db, o.alertSink.get(), &restored);
  db->UnlockSequence();
  o.alertSink->SetPendingLoads(rules < 0, saved < 0);
  if (saved < 0) {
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
  std::vector<std::string> ownAddresses;
  InterfaceIPv4Addresses(ownAddresses);
  const std::string listenHost = ConsoleListenHost(config.httpsaddr.CStr(), ownAddresses, hostName);
  const std::string base = BuildConsoleBaseUrl(config.consoleurl.CStr(), listenHost.c_str(), config.httpsport);
  SetConsoleBaseUrl(base);
  if (!base.empty()) LogPrintf("[notify] console links use %s\n", base.c_str());
  probe.SetEventNotifyCap(config.eventnotifymaxperpass);
  probe.SetEventAlertMaxAge(config.eventalertmaxage);
  return flows;
}

