// CServiceObjects: the long-lived objects of one central run -- the database
// holder, the web server, the ten console controllers, the remote-probe
// records, the stores, the receivers, the gateway, the local probe -- built
// once at the "collector registration" stage, wired to each other, and
// released in a fixed order at the last stop step. Not the stages that use
// them (central_road.cpp) nor the stop work (stop_steps.cpp).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collectors/net/service_collectors.h"
#include "platform/process/event_fd.h"
#include "probes/central/probe_central.h"
#include "web/access/request_gate.h"

class CDBU;
class CDBUHolder;
class CDBUConnectionPool;
class CEventAlertSink;
class CEventStore;
class CLocalProbe;
class CNVConfig;
class CServiceObjects;
class CWebServer;
class FlowStore;
class ReceiverSet;
class CWGUIModelViewControllerNV_Index;
class CWGUIModelViewControllerNV_Device;
class CWGUIModelViewControllerNV_Threshold;
class CWGUIModelViewControllerNV_Discovery;
class CWGUIModelViewControllerNV_Tickets;
class CWGUIModelViewControllerNV_Login;
class SessionTable;
class CWGUIModelViewControllerNV_Probes;
class CWGUIModelViewControllerNV_Events;
class CWGUIModelViewControllerNV_Flows;
class CWGUIModelViewControllerNV_Reports;

// The ten console controllers, built in this order on the database holder.
struct nv_console_controllers_t {
  std::unique_ptr<CWGUIModelViewControllerNV_Index> index;
  std::unique_ptr<CWGUIModelViewControllerNV_Device> device;
  std::unique_ptr<CWGUIModelViewControllerNV_Threshold> threshold;
  std::unique_ptr<CWGUIModelViewControllerNV_Discovery> discovery;
  std::unique_ptr<CWGUIModelViewControllerNV_Tickets> tickets;
  std::unique_ptr<CWGUIModelViewControllerNV_Login> login;
  std::unique_ptr<CWGUIModelViewControllerNV_Probes> probes;
  std::unique_ptr<CWGUIModelViewControllerNV_Events> events;
  std::unique_ptr<CWGUIModelViewControllerNV_Flows> flows;
  std::unique_ptr<CWGUIModelViewControllerNV_Reports> reports;

  nv_console_controllers_t();
  ~nv_console_controllers_t();
  // Builds the ten in their order (the one place that picks each class);
  // the sign-in controller reaches the database through objects.
  void Build(CDBUHolder* holder, CServiceObjects* objects);
  // Releases them in the reverse order.
  void Release();
};

// The contexts of the collectors the start-up registers itself.
struct nv_collector_contexts_t {
  nv_events_collector_ctx_t events;
  nv_expr_collector_ctx_t expr;
  nv_flow_collector_ctx_t flow;
  SelfMonitorContext self;
};

// The probe offline watch: its thread, its stop flag, and the event that
// cuts its one-second sleeps short at the stop.
struct nv_offline_watch_t {
  std::thread thread;
  std::atomic<bool> stop{false};
  CEventFd wake;
  void RequestStop() {
    stop.store(true);
    wake.Set();
  }
};

class CServiceObjects {
 public:
  explicit CServiceObjects(std::unique_ptr<CDBUHolder> holder);
  ~CServiceObjects();
  CServiceObjects(const CServiceObjects&) = delete;
  CServiceObjects& operator=(const CServiceObjects&) = delete;

  // Everything of the "collector registration" stage, in order: objects,
  // local probe, discovery settings, collector registrations, the poll line,
  // the remote-probe routing. The database may be unconnected.
  void Build(const CNVConfig& config);
  // The receivers of the "receivers" stage, added to the set (not started).
  void AddReceivers(const CNVConfig& config, uint32_t netflowPort, uint32_t sflowPort, const std::string& bind);
  // A flow listener whose port another listener takes: logged, and its
  // state (the console's listener line) says why it does not listen.
  void RefuseFlowListener(const char* name, uint32_t port, const std::string& why);
  // Releases every object in the fixed order (the offline watch must have
  // been joined). The destructor does the same.
  void Release();

  CDBU* Db();
  CDBUHolder* Holder() { return holder_.get(); }
  // The database while it is connected, else null (for the sign-in routes).
  static CDBU* ConnectedDb(void* objects);

  bool databaseConnected = false;  // set by the start-up once the connect succeeded
  std::string dataHome;            // set by the start-up before Build (empty: not resolved)

  std::unique_ptr<CWebServer> web;
  nv_console_gate_t webGate;  // the web server's session check of session routes
  // The connections the session check reads on (made like the database's,
  // opened at their first check, closed at the database stop step).
  std::unique_ptr<CDBUConnectionPool> accessReaders;
  // The console's sessions in memory, written through to the database.
  std::unique_ptr<SessionTable> sessions;
  nv_console_controllers_t controllers;
  std::unique_ptr<CEnrollTokenStore> tokens;
  std::unique_ptr<CProbeRegistry> registry;
  std::unique_ptr<RemoteResultsStore> results;
  // Carries the remote readings over a restart (opened by the gateway's
  // stage, before it listens).
  std::unique_ptr<CRemoteReadingsJournal> journal;
  std::unique_ptr<ProbeRoutingContext> routing;
  std::unique_ptr<CEventStore> eventStore;
  std::unique_ptr<FlowStore> flowStore;
  std::unique_ptr<CEventAlertSink> alertSink;
  std::unique_ptr<ReceiverSet> receivers;
  std::unique_ptr<CCentralIngestCDBU> ingest;
  std::unique_ptr<CProbeGateway> gateway;
  std::unique_ptr<CCentralUpdateFile> updateFile;
  std::unique_ptr<nv_offline_watch_t> offlineWatch;
  std::unique_ptr<GatewayPki> pki;
  std::unique_ptr<CLocalProbe> probe;
  nv_collector_contexts_t collectorContexts;
  std::string pcapVersion;
  bool freshInstall = false;

 private:
  std::unique_ptr<CDBUHolder> holder_;
};

// The web server's log callback: "[web] <ERROR: ><text>" to the process log.
void WebLogSink(int severity, const char* text);
