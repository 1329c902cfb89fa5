// The console route table in registration order, and its registration.
#include "norvand/startup/route_table.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "pages/console_controllers.h"
#include "pages/device/device_routes.h"
#include "pages/devices/discovery_routes.h"
#include "pages/events/events_routes.h"
#include "pages/flows/flows_routes.h"
#include "pages/settings/probes/probes_routes.h"
#include "pages/tickets/tickets_routes.h"
#include "reports/console/reports_controller.h"
#include "reports/console/reports_routes.h"
#include "web/access/login_controller.h"
#include "web/access/accounts/tiers.h"
#include "norvand/startup/service_objects.h"
#include "web/server/web_assets.h"
#include "web/server/web_server.h"

namespace {

nv_route_access_t Access(WebRouteClass routeClass, uint32_t methods, int minTier = 0,
                         long long bodyMax = kWebSmallBodyMax) {
  nv_route_access_t a;
  a.routeClass = routeClass;
  a.methods = methods;
  a.minTier = minTier;
  a.bodyMax = bodyMax;
  return a;
}

// Every route that is not a session route with the default methods and the
// small body limit.
nv_route_access_t RouteAccess(const nv_console_controllers_t& c, const nv_console_route_t& r) {
  const char* u = r.uri;
  if (r.controller == c.login.get()) {
    if (strcmp(u, "/login") == 0 || strcmp(u, "/nv-login.js") == 0 || strcmp(u, "/logout") == 0) {
      return Access(WebRouteClass::kPublic, kWebRead);
    }
    return Access(WebRouteClass::kPublic, kWebReadWrite);
  }
  // The index controller declares its URIs' methods (the page script
  // public, the wallboard and the push API with their own credential).
  if (r.controller == c.index.get()) return IndexUriAccess(u);
  // The reports controller declares its URIs' methods and gates itself.
  if (r.controller == c.reports.get()) return ReportsUriAccess(u);
  // The device controller declares its URIs' methods and gates itself.
  if (r.controller == c.device.get()) return DeviceUriAccess(u);
  if (r.controller == c.events.get()) {
    // The events controller declares its routes' methods and gates itself.
    const nv_events_route_t* route = FindEventsRoute(u);
    if (route) return EventsRouteAccess(*route);
  }
  if (r.controller == c.flows.get()) {
    // The flows controller declares its routes' methods and gates itself.
    const nv_flows_route_t* route = FindFlowsRoute(u);
    if (route) return FlowsRouteAccess(*route);
  }
  if (r.controller == c.probes.get()) {
    // The probes controller declares its routes' methods and gates itself.
    const nv_probes_route_t* route = FindProbesRoute(u);
    if (route) return ProbesRouteAccess(*route);
  }
  if (r.controller == c.tickets.get()) {
    // The tickets controller declares its routes' methods and gates itself.
    const nv_tickets_route_t* route = FindTicketsRoute(u);
    if (route) return TicketsRouteAccess(*route);
  }
  return Access(WebRouteClass::kSession, kWebReadWrite);
}

}  // namespace

std::vector<nv_console_route_t> ConsoleRouteTable(const nv_console_controllers_t& c, size_t* assetsLineAt) {
  std::vector<nv_console_route_t> routes;
  auto add = [&routes, &c](CWGUIModelViewController* controller, std::initializer_list<const char*> uris) {
    for (const char* u : uris) {
      nv_console_route_t r{u, controller, {}};
      r.access = RouteAccess(c, r);
      routes.push_back(r);
    }
  };
  add(c.login.get(), {"/login", "/nv-login.js", "/api/login", "/api/logout", "/api/session/renew", "/logout"});
  size_t probesCount = 0;
  const nv_probes_route_t* probes = ProbesRoutes(&probesCount);
  // The probe API after the sign-in routes, the certificate, download and
  // script after the device API.
  auto addProbes = [&add, &c, probes, probesCount](bool api) {
    for (size_t i = 0; i < probesCount; ++i) {
      if ((strncmp(probes[i].uri, "/api/", 5) == 0) == api) add(c.probes.get(), {probes[i].uri});
    }
  };
  addProbes(true);
  add(c.events.get(), {"/events", "/api/events", "/api/events.csv", "/api/eventrule/floor",
      "/api/eventrule/floorsave", "/api/eventrules", "/api/eventrule/save", "/api/eventrule/remove",
      "/api/eventrule/test", "/nv-events.js"});
  add(c.flows.get(), {"/api/flows/talkers", "/api/flows/conversations", "/api/flows/ifaces", "/nv-flows.js",
      "/api/flows/talker", "/api/flows/dscp", "/api/flows/receiver", "/api/flows/sites", "/api/flows/settings",
      "/api/flows/settings/save", "/api/flows/enable", "/api/flows/heat", "/flows", "/api/flows/exporter/collect",
      "/api/flows/exporter/sampling", "/api/flows/apprule"});
  {
    size_t n = 0;
    const char* const* uris = ReportsRouteUris(&n);
    for (size_t i = 0; i < n; ++i) add(c.reports.get(), {uris[i]});
  }
  add(c.device.get(), {"/api/device/probe", "/api/device/reach", "/api/device/rename", "/api/device/name/adopt"});
  addProbes(false);
  add(c.index.get(), {"/", "/dash", "/dash/edit", "/api/push", "/wall", "/api/dashboard", "/api/alert/ack",
      "/api/alert/clear", "/api/alert/bulkack", "/api/alert/bulkclear", "/api/alert/archive",
      "/api/alert/bulkarchive", "/api/alert/archivedelete", "/alerts", "/nv-dash.js"});
  add(c.device.get(), {"/device", "/sensor", "/api/sensor.csv", "/api/sensor/threshold/save"});
  add(c.threshold.get(), {"/device/threshold"});
  add(c.device.get(), {"/device/sensors", "/api/device/sensors", "/api/device/sensor/add",
      "/api/device/sensor/remove", "/api/device/sensor/pause", "/api/device/sensor/custom",
      "/api/device/sensor/category", "/api/device/cred/effective", "/api/cred/global/effective",
      "/api/device/availrole", "/api/device/monitor", "/api/device/monitor/preview", "/api/device/roles/redetect",
      "/api/device/sql", "/api/device/sql/save", "/api/device/sql/test", "/api/device/ssh", "/api/device/ssh/save",
      "/api/device/ssh/test", "/api/sensor/methods", "/api/device/sensor/test", "/api/device/sensor/vantage",
      "/api/device/snmp/walk", "/api/device/interfaces/apply", "/api/device/interfaces",
      "/api/device/sensor/instances", "/api/device/maintenance", "/api/mib/upload", "/api/mib/list",
      "/api/device/snmp", "/api/device/snmp/test", "/api/device/snmp/save", "/api/snmp/global",
      "/api/snmp/global/test", "/api/device/wmi", "/api/device/wmi/test", "/api/device/wmi/save",
      "/api/device/wmi/explore", "/api/wmi/global", "/api/wmi/global/test", "/api/device/vmware",
      "/api/device/vmware/save", "/api/vmware/global", "/api/device/aws", "/api/device/aws/save", "/api/aws/global",
      "/api/device/azure", "/api/device/azure/save", "/api/azure/global", "/api/device/http",
      "/api/device/http/save", "/api/http/global", "/api/device/gcp", "/api/device/gcp/save", "/api/gcp/global",
      "/api/device/ipmi", "/api/device/ipmi/save", "/api/ipmi/global", "/api/device/webauth",
      "/api/device/webauth/save", "/api/webauth/global", "/api/ssh/global", "/api/ssh/global/test",
      "/api/sql/global", "/api/sql/global/test"});
  size_t discoveryCount = 0;
  const nv_discovery_route_t* discovery = DiscoveryRoutes(&discoveryCount);
  const size_t discoveryLate = DiscoveryLateRoutesAt();
  // The discovery controller declares its routes' methods and gates itself.
  auto addDiscovery = [&routes, &c, discovery](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      routes.push_back({discovery[i].uri, c.discovery.get(), DiscoveryRouteAccess(discovery[i])});
    }
  };
  addDiscovery(0, discoveryLate);
  add(c.tickets.get(), {"/tickets", "/ticket", "/api/tickets.csv", "/nv-tickets.js", "/api/tickets", "/api/ticket",
      "/api/ticket/ack", "/api/ticket/clear", "/api/ticket/reopen", "/api/ticket/assign", "/api/ticket/comment"});
  *assetsLineAt = routes.size();
  addDiscovery(discoveryLate, discoveryCount);
  return routes;
}

int RegisterConsoleRoutes(CWebServer& server, const nv_console_controllers_t& controllers) {
  size_t assetsLineAt = 0;
  const std::vector<nv_console_route_t> routes = ConsoleRouteTable(controllers, &assetsLineAt);
  int registered = 0;
  for (size_t i = 0; i < routes.size(); ++i) {
    if (i == assetsLineAt) {
      const int assets = CountWebAssets();
      if (assets > 0) {
        printf("Web console: %d embedded assets\n", assets);
      } else {
        printf("WARNING: no web assets are embedded in this build -- the console will not render.\n");
        printf("         The asset table is generated into build/generated from webassets/ at build time: "
               "rebuild the nv_webassets target.\n");
      }
    }
    if (i == 0) (void)WebAssetsVersion();  // compresses the text assets once, before the first request
    if (server.AddHandler(routes[i].uri, routes[i].controller, routes[i].access) == 0) ++registered;
  }
  return registered;
}
