// The console controllers the start-up builds on the database holder and
// wires to the stores. Until each page is built, its controller is a
// stand-in that keeps what it is given and answers every request with 503
// and the sentence that the page is not built yet; the discovery
// controller already serves the embedded assets and the certificate status
// and install routes. The sign-in controller is the web layer's
// (web/access/login_controller.h).
#pragma once

#include <cstdint>
#include <string>

#include "web/server/controller.h"

class CDBU;
class CDBUHolder;
class CEventAlertSink;
class CEventStore;
class CLocalProbe;
class CWebLogFilter;
class FlowStore;
class RemoteResultStore;
struct EnrollTokenList;
struct ProbeRegistry;

// The common stand-in: a page name and its not-built answer.
class CControllerNotBuilt : public CWGUIModelViewController {
 public:
  CControllerNotBuilt(const char* page, CDBUHolder* holder) : page_(page), holder_(holder) {}
  int ProcessInput(CWebRequest* request) override;
  const char* Page() const { return page_; }

 private:
  const char* page_;
  CDBUHolder* holder_;
};

class CWGUIModelViewControllerNV_Index : public CControllerNotBuilt {
 public:
  explicit CWGUIModelViewControllerNV_Index(CDBUHolder* holder) : CControllerNotBuilt("Index", holder) {}
  void SetStores(CEventStore* events, FlowStore* flows, CLocalProbe* probe, RemoteResultStore* results) {
    events_ = events;
    flows_ = flows;
    probe_ = probe;
    results_ = results;
  }

 private:
  CEventStore* events_ = nullptr;
  FlowStore* flows_ = nullptr;
  CLocalProbe* probe_ = nullptr;
  RemoteResultStore* results_ = nullptr;
};

class CWGUIModelViewControllerNV_Device : public CControllerNotBuilt {
 public:
  explicit CWGUIModelViewControllerNV_Device(CDBUHolder* holder) : CControllerNotBuilt("Device", holder) {}
  void SetLocalProbe(CLocalProbe* probe) { probe_ = probe; }
  CLocalProbe* LocalProbe() const { return probe_; }

 private:
  CLocalProbe* probe_ = nullptr;
};

class CWGUIModelViewControllerNV_Threshold : public CControllerNotBuilt {
 public:
  explicit CWGUIModelViewControllerNV_Threshold(CDBUHolder* holder) : CControllerNotBuilt("Threshold", holder) {}
};

// What the discovery controller's built routes need: the product
// database as it is now (null while not connected) through the caller's
// context, the data home, the web log filter (none: no counters in the
// status) and the Unix clock (none: the system's).
struct nv_discovery_routes_t {
  CDBU* (*database)(void* context) = nullptr;
  void* context = nullptr;
  std::string dataHome;
  const CWebLogFilter* filter = nullptr;
  int64_t (*now)() = nullptr;
};

// Serves the embedded assets every page links and the certificate status
// (GET, any signed-in tier) and install (POST, the tier of the permission
// "credentials, TLS, API tokens") behind the request gate; every other
// request gets the stand-in answer.
class CWGUIModelViewControllerNV_Discovery : public CControllerNotBuilt {
 public:
  explicit CWGUIModelViewControllerNV_Discovery(CDBUHolder* holder) : CControllerNotBuilt("Discovery", holder) {}
  void SetLocalProbe(CLocalProbe* probe) { probe_ = probe; }
  void SetRouteContext(const nv_discovery_routes_t& routes) { routes_ = routes; }
  int ProcessInput(CWebRequest* request) override;

 private:
  int TlsRoute(CWebRequest* request, bool install);
  int StatusRoute(CWebRequest* request);
  CDBU* Database() const { return routes_.database ? routes_.database(routes_.context) : nullptr; }
  int64_t Now() const;

  CLocalProbe* probe_ = nullptr;
  nv_discovery_routes_t routes_;
};

class CWGUIModelViewControllerNV_Tickets : public CControllerNotBuilt {
 public:
  explicit CWGUIModelViewControllerNV_Tickets(CDBUHolder* holder) : CControllerNotBuilt("Tickets", holder) {}
};

class CWGUIModelViewControllerNV_Probes : public CControllerNotBuilt {
 public:
  explicit CWGUIModelViewControllerNV_Probes(CDBUHolder* holder) : CControllerNotBuilt("Probes", holder) {}
  void SetGateway(EnrollTokenList* tokens, ProbeRegistry* registry, uint32_t port, const std::string& caPath) {
    tokens_ = tokens;
    registry_ = registry;
    port_ = port;
    caPath_ = caPath;
  }
  uint32_t GatewayPort() const { return port_; }

 private:
  EnrollTokenList* tokens_ = nullptr;
  ProbeRegistry* registry_ = nullptr;
  uint32_t port_ = 0;
  std::string caPath_;
};

class CWGUIModelViewControllerNV_Events : public CControllerNotBuilt {
 public:
  explicit CWGUIModelViewControllerNV_Events(CDBUHolder* holder) : CControllerNotBuilt("Events", holder) {}
  void SetEventStore(CEventStore* store) { store_ = store; }
  void SetAlertSink(CEventAlertSink* sink) { sink_ = sink; }

 private:
  CEventStore* store_ = nullptr;
  CEventAlertSink* sink_ = nullptr;
};

// The listener facts the flows page shows.
struct nv_flow_listener_config_t {
  uint32_t netflowPort = 0;
  uint32_t sflowPort = 0;
  std::string bindAddress;
  uint32_t fallbackNetflowPort = 0;
  uint32_t fallbackSflowPort = 0;
  std::string centralAddress;
  std::string computerName;
};

class CWGUIModelViewControllerNV_Flows : public CControllerNotBuilt {
 public:
  explicit CWGUIModelViewControllerNV_Flows(CDBUHolder* holder) : CControllerNotBuilt("Flows", holder) {}
  void SetFlowStore(FlowStore* store) { store_ = store; }
  void SetListenerPorts(uint32_t netflow, uint32_t sflow, const std::string& exportText, bool textSet) {
    netflow_ = netflow;
    sflow_ = sflow;
    exportText_ = exportText;
    textSet_ = textSet;
  }
  void SetListenerConfig(const nv_flow_listener_config_t& config) { listener_ = config; }

 private:
  FlowStore* store_ = nullptr;
  uint32_t netflow_ = 0;
  uint32_t sflow_ = 0;
  std::string exportText_;
  bool textSet_ = false;
  nv_flow_listener_config_t listener_;
};

class CWGUIModelViewControllerNV_Reports : public CControllerNotBuilt {
 public:
  explicit CWGUIModelViewControllerNV_Reports(CDBUHolder* holder) : CControllerNotBuilt("Reports", holder) {}
  void SetLocalProbe(CLocalProbe* probe) { probe_ = probe; }
  void SetFlowStore(FlowStore* store, const std::string& eventsDbPath) {
    store_ = store;
    eventsDbPath_ = eventsDbPath;
  }

 private:
  CLocalProbe* probe_ = nullptr;
  FlowStore* store_ = nullptr;
  std::string eventsDbPath_;
};

// The discovery controller's asset URIs, and their answer: 1 when the URI
// names no embedded asset (nothing is written).
bool IsDiscoveryAssetUri(const char* uri);
int DiscoveryAssetRoute(CWebRequest* request);

// The dashboards table: created or seeded when missing; non-zero on failure.
int EnsureDashboardTable(CDBU* db);
