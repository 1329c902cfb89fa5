// CWGUIModelViewControllerNV_Discovery: the console controller of the
// devices, discovery, map and settings pages, the embedded assets of the
// whole console and the JSON APIs of groups, devices, discovery runs, the
// map, device types, notification channels, trap communities, maintenance
// windows, the certificate and API tokens. ProcessInput dispatches by the
// route table (discovery_routes.h) to one handler; a URI with no handler
// is answered as the web server answers any unknown path.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/controller.h"

class CDBU;
class CDBUHolder;
class CLocalProbe;
class CWebLogFilter;
struct nv_discovery_route_t;

// What the controller's handlers need: the product database as it is now
// (null while not connected) through the caller's context, the data home,
// the web log filter (none: no counters in the certificate status) and the
// Unix clock (none: the system's).
struct nv_discovery_routes_t {
  CDBU* (*database)(void* context) = nullptr;
  void* context = nullptr;
  std::string dataHome;
  const CWebLogFilter* filter = nullptr;
  int64_t (*now)() = nullptr;
};

class CWGUIModelViewControllerNV_Discovery : public CWGUIModelViewController {
 public:
  // The database comes through the route context; the holder is the
  // start-up's, kept out of the handlers.
  explicit CWGUIModelViewControllerNV_Discovery(CDBUHolder* /*holder*/) {}
  void SetLocalProbe(CLocalProbe* probe) { probe_ = probe; }
  CLocalProbe* LocalProbe() const { return probe_; }
  void SetRouteContext(const nv_discovery_routes_t& routes) { routes_ = routes; }
  int ProcessInput(CWebRequest* request) override;

 private:
  int Dispatch(CWebRequest* request, const nv_discovery_route_t& route, int64_t uid, const std::string& tier);
  int TlsRoute(CWebRequest* request, bool install, int64_t uid);
  int SettingsRoute(CWebRequest* request, const nv_discovery_route_t& route, int64_t uid, const std::string& tier);
  CDBU* Database() const { return routes_.database ? routes_.database(routes_.context) : nullptr; }
  int64_t Now() const;

  CLocalProbe* probe_ = nullptr;
  nv_discovery_routes_t routes_;
};

// "/discovery": a redirect to "/devices" with the show filter of the query
// variable "filter" ("discovered" unmonitored, "monitored" monitored, in
// any case).
int HandleDiscoveryRedirect(CWebRequest* request);
