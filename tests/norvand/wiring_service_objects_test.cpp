// The service objects as the start-up wires them, on a real SQLite database:
// the collector registrations and the console routes in their fixed order,
// every route reaching its controller through a running web server, the
// fresh-install rule of the automatic sweeps, and the receivers built from
// the configuration.
#include <gtest/gtest.h>

#include <civetweb.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alerts/event_alert_sink.h"
#include "protocols/http/apps/web_app_collectors.h"
#include "protocols/http/http_collector.h"
#include "pages/console_controllers.h"
#include "poll/engine/local_probe.h"
#include "history/watch_beat.h"
#include "poll/sensor_test/sensor_test.h"
#include "probes/agent/probe_agent.h"
#include "reports/console/reports_controller.h"
#include "reports/console/reports_routes.h"
#include "service/config/config.h"
#include "norvand/startup/route_table.h"
#include "pages/device/device_routes.h"
#include "norvand/startup/service_objects.h"
#include "storage/dbu/dbu.h"
#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "telemetry/event_store.h"
#include "flows/listeners/flow_listener.h"
#include "telemetry/listeners/syslog_receiver.h"
#include "telemetry/listeners/trap_receiver.h"
#include "telemetry/listeners/winevent_receiver.h"
#include "telemetry/receiver_set.h"
#include "tests/service/test_dirs.h"
#include "tests/web/web_http_client.h"
#include "web/access/accounts/account.h"
#include "web/access/login_controller.h"
#include "web/access/session.h"
#include "web/server/request_timing.h"
#include "web/server/web_server.h"

namespace {

using Strings = std::vector<std::string>;

class WiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = nvtest::TempDir("wiring");
    auto holder = std::make_unique<CDBUHolder>(CDBU::kSqlite);
    db_ = holder->Get();
    ASSERT_EQ(0, db_->ConnectToDBServer((dir_ / "mynv.db").c_str()));
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db_));
    objects_ = std::make_unique<CServiceObjects>(std::move(holder));
  }
  void TearDown() override {
    objects_.reset();
    std::filesystem::remove_all(dir_);
  }

  void AddDevice(const char* guid) {
    const std::string sql = std::string("INSERT INTO nrvn_s_device (guid, display_name, status, is_monitored, "
                                        "is_custom) VALUES ('") +
                            guid + "', 'd', 'up', 1, 0)";
    int64_t id = 0;
    ASSERT_EQ(1, db_->Insert(sql.c_str(), static_cast<int32_t>(sql.size()), &id)) << db_->LastErrorText();
  }

  std::filesystem::path dir_;
  CDBU* db_ = nullptr;
  std::unique_ptr<CServiceObjects> objects_;
  CNVConfig config_;
};

TEST_F(WiringTest, CollectorsAreRegisteredInTheirFixedOrderWithTheirContexts) {
  objects_->Build(config_);
  CLocalProbe& probe = *objects_->probe;
  Strings methods;
  for (const CollectorEntry& e : probe.Registry().Entries()) methods.push_back(e.name);
  EXPECT_EQ((Strings{"snmp",  "icmp",   "tcp",     "http",      "journey",    "ipmi",   "sql",   "ssh",
                     "script", "mail",  "modbus",  "mqtt",      "opcua",      "push",   "qos",   "ldap",
                     "radius", "redis", "mongodb", "file",      "composite",  "sip",    "prometheus",
                     "domain", "ct",    "llm",     "vmware",    "events",     "expr",   "flow",  "self",
                     "probehealth", "aws", "azure", "gcp",      "dns",        "ntp",    "wmi"}),
            methods);
  // The start-up's own registrations carry their contexts.
  const auto* events = static_cast<const nv_events_collector_ctx_t*>(probe.Registry().Find("events")->context);
  EXPECT_EQ(objects_->eventStore.get(), events->store);
  EXPECT_EQ(db_, events->db);
  const auto* flow = static_cast<const nv_flow_collector_ctx_t*>(probe.Registry().Find("flow")->context);
  EXPECT_EQ(objects_->flowStore.get(), flow->store);
  EXPECT_EQ(db_, probe.Registry().Find("probehealth")->context);
  const auto* sources = static_cast<const SourceResolver*>(probe.Registry().Find("composite")->context);
  EXPECT_EQ(db_, sources->context);
  EXPECT_EQ(CollectorEntry::kLocalState, probe.Registry().Find("composite")->flags);
  // The push collector reads the store through the probe's slot of it.
  EXPECT_EQ(CollectPush, probe.Registry().Find("push")->fn);
  EXPECT_EQ(objects_->results.get(), *static_cast<RemoteResultsStore* const*>(probe.Registry().Find("push")->context));
  EXPECT_EQ(SelfMonitor, probe.Registry().Find("self")->fn);
  const auto* self = static_cast<const SelfMonitorContext*>(probe.Registry().Find("self")->context);
  EXPECT_EQ(db_, self->db);
  EXPECT_EQ(objects_->eventStore.get(), self->events);
  EXPECT_EQ(CollectExpr, probe.Registry().Find("expr")->fn);
  EXPECT_EQ(CollectEvents, probe.Registry().Find("events")->fn);
  EXPECT_NE(nullptr, probe.Registry().Find("aws")->context);
  EXPECT_EQ(CollectHttp, probe.Registry().Find("http")->fn);
  // The collectors read their time-outs from the probe's contexts.
  EXPECT_EQ(5000, *static_cast<const int*>(probe.Registry().Find("http")->context));
  EXPECT_EQ(1500, *static_cast<const int*>(probe.Registry().Find("tcp")->context));
  EXPECT_EQ(CollectJourney, probe.Registry().Find("journey")->fn);
  EXPECT_EQ(nullptr, probe.Registry().Find("journey")->context);
  EXPECT_EQ(CollectLlm, probe.Registry().Find("llm")->fn);
  EXPECT_EQ(15000, *static_cast<const int*>(probe.Registry().Find("llm")->context));
  EXPECT_EQ(CollectPrometheus, probe.Registry().Find("prometheus")->fn);
  EXPECT_EQ(5000, *static_cast<const int*>(probe.Registry().Find("prometheus")->context));
  EXPECT_EQ(CollectCt, probe.Registry().Find("ct")->fn);
  EXPECT_EQ(CollectSnmp, probe.Registry().Find("snmp")->fn);
  const auto* snmp = static_cast<const SnmpPollSettings*>(probe.Registry().Find("snmp")->context);
  EXPECT_EQ(&probe.SnmpSettings(), snmp);
  EXPECT_EQ("public", snmp->community);
  EXPECT_EQ(161, snmp->port);
  // The routing dispatch sits over the registry's dispatch.
  CollectDispatchFn fn = nullptr;
  void* ctx = nullptr;
  probe.CollectDispatch(&fn, &ctx);
  EXPECT_EQ(RouteCollect, fn);
  EXPECT_EQ(objects_->routing.get(), ctx);
  EXPECT_EQ(RunCollector, objects_->routing->previous);
  EXPECT_EQ(&probe.Registry(), objects_->routing->previous_context);
  EXPECT_EQ(objects_->results.get(), objects_->routing->store);
  EXPECT_EQ(1, objects_->routing->local_pbid);
  // The sensor test asks that routing; the status message reads the run history.
  const SensorTestRemote remote = InstalledSensorTestRemote();
  EXPECT_EQ(RouteCollect, remote.router);
  EXPECT_EQ(DeviceOwner, remote.probeOfDevice);
  EXPECT_EQ(JudgeRemoteSensor, remote.judge);
  EXPECT_EQ(RemoteMaxAge, remote.maxAgeS);
  EXPECT_EQ(CanAddVantage, remote.runsOnProbe);
  EXPECT_EQ(GetObserveState, ObserveStateSource());
}

TEST_F(WiringTest, ProbeBoundsAreClampedFromTheConfiguration) {
  config_.collecttimeout = 500;
  config_.wmitimeout = 99999;
  config_.pollworkers = 200;
  config_.pollbudget = 0;
  config_.snmpcommunity.Assign("site-Ro7", 8);
  objects_->Build(config_);
  const CLocalProbe& p = *objects_->probe;
  EXPECT_EQ("site-Ro7", p.SnmpCommunity());
  EXPECT_EQ("site-Ro7", p.SnmpSettings().community) << "the snmp collector's fallback community";
  EXPECT_EQ(2000, p.CollectTimeoutInForce());
  EXPECT_EQ(30000, p.WmiWaitInForce());
  EXPECT_EQ(64, p.PollWorkersInForce());
  EXPECT_EQ(0, p.CycleWaitMs());  // the cycle waits for every collection
}

// Each row: the controller's name, then its URIs in order; "(assets)" marks
// where the embedded-asset line is printed.
struct RouteGroup {
  const char* controller;
  Strings uris;
};

const std::vector<RouteGroup>& ExpectedRoutes() {
  static const std::vector<RouteGroup> groups = {
    {"Login", {"/login", "/nv-login.js", "/api/login", "/api/logout", "/api/session/renew", "/logout"}},
    {"Probes", {"/api/probes", "/api/probe/token", "/api/probe/pushcfg", "/api/probe/enable", "/api/probe/pause",
        "/api/probe/autoupdate", "/api/probe/delete", "/api/probe/scopes", "/api/probe/scope/add",
        "/api/probe/scope/del", "/api/probe/flowcfg"}},
    {"Events", {"/events", "/api/events", "/api/events.csv", "/api/eventrule/floor", "/api/eventrule/floorsave",
        "/api/eventrules", "/api/eventrule/save", "/api/eventrule/remove", "/api/eventrule/test", "/nv-events.js"}},
    {"Flows", {"/api/flows/talkers", "/api/flows/conversations", "/api/flows/ifaces", "/nv-flows.js",
        "/api/flows/talker", "/api/flows/dscp", "/api/flows/receiver", "/api/flows/sites", "/api/flows/settings",
        "/api/flows/settings/save", "/api/flows/enable", "/api/flows/heat", "/flows", "/api/flows/exporter/collect",
        "/api/flows/exporter/sampling", "/api/flows/apprule"}},
    {"Reports", {"/reports", "/api/report", "/api/report.csv", "/api/report/devices", "/nv-reports.js",
        "/api/report/schedules", "/api/report/schedule/save", "/api/report/schedule/delete",
        "/api/report/schedule/run", "/api/report.pdf"}},
    {"Device", {"/api/device/probe", "/api/device/reach", "/api/device/rename", "/api/device/name/adopt"}},
    {"Probes", {"/probe/download", "/probe/ca.pem", "/nv-probes.js"}},
    {"Index", {"/", "/dash", "/dash/edit", "/api/push", "/wall", "/api/dashboard", "/api/alert/ack",
        "/api/alert/clear", "/api/alert/bulkack", "/api/alert/bulkclear", "/api/alert/archive",
        "/api/alert/bulkarchive", "/api/alert/archivedelete", "/alerts", "/nv-dash.js"}},
    {"Device", {"/device", "/sensor", "/api/sensor.csv", "/api/sensor/threshold/save"}},
    {"Threshold", {"/device/threshold"}},
    {"Device", {"/device/sensors", "/api/device/sensors", "/api/device/sensor/add", "/api/device/sensor/remove",
        "/api/device/sensor/pause", "/api/device/sensor/custom", "/api/device/sensor/category",
        "/api/device/cred/effective", "/api/cred/global/effective", "/api/device/availrole", "/api/device/monitor",
        "/api/device/monitor/preview", "/api/device/roles/redetect", "/api/device/sql", "/api/device/sql/save",
        "/api/device/sql/test", "/api/device/ssh", "/api/device/ssh/save", "/api/device/ssh/test",
        "/api/sensor/methods", "/api/device/sensor/test", "/api/device/sensor/vantage", "/api/device/snmp/walk",
        "/api/device/interfaces/apply", "/api/device/interfaces", "/api/device/sensor/instances",
        "/api/device/maintenance", "/api/mib/upload", "/api/mib/list", "/api/device/snmp", "/api/device/snmp/test",
        "/api/device/snmp/save", "/api/snmp/global", "/api/snmp/global/test", "/api/device/wmi",
        "/api/device/wmi/test", "/api/device/wmi/save", "/api/device/wmi/explore", "/api/wmi/global",
        "/api/wmi/global/test", "/api/device/vmware", "/api/device/vmware/save", "/api/vmware/global",
        "/api/device/aws", "/api/device/aws/save", "/api/aws/global", "/api/device/azure", "/api/device/azure/save",
        "/api/azure/global", "/api/device/http", "/api/device/http/save", "/api/http/global", "/api/device/gcp",
        "/api/device/gcp/save", "/api/gcp/global", "/api/device/ipmi", "/api/device/ipmi/save", "/api/ipmi/global",
        "/api/device/webauth", "/api/device/webauth/save", "/api/webauth/global", "/api/ssh/global",
        "/api/ssh/global/test", "/api/sql/global", "/api/sql/global/test"}},
    {"Discovery", {"/discovery", "/devices", "/nv-devices.css", "/nv-devices.js", "/api/group/create",
        "/api/subgroup/create", "/api/device/delete", "/api/device/retire", "/api/device/unretire",
        "/api/group/update", "/api/group/delete", "/api/device/setparent", "/api/map/device/sensors", "/nv-map.css",
        "/nv-bnr.png", "/favicon.ico", "/settings"}},
    {"Tickets", {"/tickets", "/ticket", "/api/tickets.csv", "/nv-tickets.js", "/api/tickets", "/api/ticket",
        "/api/ticket/ack", "/api/ticket/clear", "/api/ticket/reopen", "/api/ticket/assign", "/api/ticket/comment"}},
    {"(assets)", {}},
    {"Discovery", {"/nv-fonts.css", "/nv-font-publicsans-400.woff2", "/nv-font-publicsans-400.woff",
        "/nv-font-publicsans-400i.woff2", "/nv-font-publicsans-400i.woff", "/nv-font-publicsans-600.woff2",
        "/nv-font-publicsans-600.woff", "/nv-font-publicsans-700.woff2", "/nv-font-publicsans-700.woff",
        "/nv-font-publicsans-800.woff2", "/nv-font-publicsans-800.woff", "/nv-font-plexmono-400.woff2",
        "/nv-font-plexmono-400.woff", "/nv-font-plexmono-500.woff2", "/nv-font-plexmono-500.woff",
        "/nv-font-plexmono-600.woff2", "/nv-font-plexmono-600.woff"}},
    {"Discovery", {"/nv-font-publicsans-LICENSE.txt", "/nv-font-plexmono-LICENSE.txt", "/nv-polyfill.js",
        "/nv-ui.js", "/nv-tree.js", "/nv-map.js", "/nv-sensors.js", "/nv-settings.js", "/nv-monitor.css",
        "/nv-dashboard.css", "/nv-heat.css", "/nv-dashboard.js", "/nv-discopts.js", "/api/device/move",
        "/api/device/positions", "/api/device/position", "/api/device", "/api/vmware/enumerate",
        "/api/discovery/start", "/api/discovery/status", "/api/discovery/options", "/api/status",
        "/api/devicetypes", "/api/maintenance/list", "/api/maintenance/add", "/api/maintenance/delete",
        "/api/tls/status", "/api/tls/install", "/api/token/list", "/api/token/create", "/api/token/revoke",
        "/api/devicetype/params", "/api/devicetype/param/add", "/api/devicetype/param/remove",
        "/api/devicetype/threshold/set", "/api/devicetype/threshold/clear", "/api/notify/channels",
        "/api/notify/channel/save", "/api/notify/channel/remove", "/api/notify/channel/test", "/api/trapcommunities",
        "/api/trapcommunities/save", "/discovery/tree"}},
  };
  return groups;
}

std::string ControllerName(const nv_console_controllers_t& c, const CWGUIModelViewController* p) {
  const std::pair<const CWGUIModelViewController*, const char*> slots[] = {
      {c.index.get(), "Index"},   {c.device.get(), "Device"}, {c.threshold.get(), "Threshold"},
      {c.discovery.get(), "Discovery"}, {c.tickets.get(), "Tickets"}, {c.login.get(), "Login"},
      {c.probes.get(), "Probes"}, {c.events.get(), "Events"}, {c.flows.get(), "Flows"},
      {c.reports.get(), "Reports"}};
  for (const auto& s : slots)
    if (s.first && s.first == p) return s.second;
  return "(none)";
}

TEST_F(WiringTest, RouteTableFollowsTheFixedOrder) {
  objects_->Build(config_);
  const nv_console_controllers_t& c = objects_->controllers;
  size_t assetsAt = 0;
  const std::vector<nv_console_route_t> routes = ConsoleRouteTable(c, &assetsAt);
  ASSERT_EQ(233u, routes.size());
  size_t i = 0;
  for (const RouteGroup& g : ExpectedRoutes()) {
    if (std::string(g.controller) == "(assets)") {
      EXPECT_EQ(i, assetsAt);
      continue;
    }
    for (const std::string& uri : g.uris) {
      ASSERT_LT(i, routes.size());
      EXPECT_EQ(uri, routes[i].uri) << "route " << i;
      EXPECT_EQ(g.controller, ControllerName(c, routes[i].controller)) << uri;
      ++i;
    }
  }
  EXPECT_EQ(i, routes.size());
  std::set<std::string> unique;
  for (const auto& r : routes) unique.insert(r.uri);
  EXPECT_EQ(routes.size(), unique.size()) << "a URI is registered twice";
  // The device controller's URIs carry the methods and gates its route
  // table declares.
  size_t deviceUris = 0;
  for (const auto& r : routes) {
    if (r.controller != c.device.get()) continue;
    ++deviceUris;
    const nv_route_access_t a = DeviceUriAccess(r.uri);
    EXPECT_EQ(a.methods, r.access.methods) << r.uri;
    EXPECT_EQ(a.minTier, r.access.minTier) << r.uri;
    EXPECT_EQ(a.bodyMax, r.access.bodyMax) << r.uri;
    EXPECT_EQ(WebRouteClass::kSession, r.access.routeClass) << r.uri;
  }
  EXPECT_EQ(73u, deviceUris);
  // The reports controller's URIs carry the access its route rows declare.
  for (const auto& r : routes) {
    if (r.controller != c.reports.get()) continue;
    const nv_route_access_t a = ReportsUriAccess(r.uri);
    EXPECT_EQ(a.methods, r.access.methods) << r.uri;
    EXPECT_EQ(a.minTier, r.access.minTier) << r.uri;
    EXPECT_EQ(a.routeClass, r.access.routeClass) << r.uri;
  }
  // The home page's script is an asset every caller may load.
  for (const auto& r : routes) {
    if (std::string(r.uri) != "/nv-dash.js") continue;
    EXPECT_EQ(WebRouteClass::kPublic, r.access.routeClass);
    EXPECT_EQ(kWebRead, r.access.methods);
  }
  // The sign-in routes are the sign-in controller's own list.
  for (size_t k = 0; k < 6; ++k) EXPECT_STREQ(kLoginRoutes[k], routes[k].uri);
}

// A running server with every console route, and a signed-in senior.
class RoutedTest : public WiringTest {
 protected:
  void StartRouted() {
    objects_->databaseConnected = true;
    objects_->Build(config_);
    CWebServer& server = *objects_->web;
    ASSERT_EQ(0, server.ListeningPortsText("127.0.0.1", 0, false));
    ASSERT_EQ(0, server.Start());
    mg_server_port ports[2];
    ASSERT_GE(mg_get_server_ports(server.Context(), 2, ports), 1);
    port_ = ports[0].port;
    EXPECT_EQ(233, RegisterConsoleRoutes(server, objects_->controllers));
    EXPECT_EQ(233, server.RouteCount());
    int64_t uid = 0;
    std::string why;
    ASSERT_EQ(0, CreateLocalAccount(db_, "ada", "pw", "senior", UnixTimeNow(), &uid, &why)) << why;
    char token[65] = {};
    ASSERT_EQ(0, CreateSession(db_, uid, UnixTimeNow(), "senior", token));
    cookie_ = std::string("Cookie: nvsid=") + token + "\r\nOrigin: http://127.0.0.1\r\n";
  }
  nv_http_reply_t Send(const std::string& method, const std::string& uri, const std::string& headers = "") {
    return HttpExchange(port_, method + " " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                   headers + (method == "GET" ? "" : "Content-Length: 0\r\n") + "\r\n");
  }
  int port_ = 0;
  std::string cookie_;
};

TEST_F(RoutedTest, RegisteredRoutesReachTheirControllersThroughTheServer) {
  ASSERT_NO_FATAL_FAILURE(StartRouted());
  // The probes controller answers its flow route itself, every method.
  const nv_http_reply_t flow = Send("GET", "/api/probe/flowcfg", cookie_);
  EXPECT_EQ(405, flow.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"POST required\"}", flow.body);
  // The devices page hands "view=map" to the network map.
  const nv_http_reply_t map = Send("GET", "/devices?view=map", cookie_);
  EXPECT_EQ(200, map.status);
  EXPECT_NE(std::string::npos, map.body.find("nv-map.js")) << map.body.substr(0, 300);
  // The settings controller answers its own routes.
  const nv_http_reply_t channels = Send("GET", "/api/notify/channels", cookie_);
  EXPECT_EQ(200, channels.status);
  EXPECT_EQ("{\"ok\":true,\"channels\":[]}", channels.body);
  // The threshold editor is built: a sensor no device has is not found.
  const nv_http_reply_t editor = Send("GET", "/device/threshold?did=1&dpid=2", cookie_);
  EXPECT_EQ(200, editor.status);
  EXPECT_NE(std::string::npos, editor.body.find("<h1>Parameter not found</h1>")) << editor.body.substr(0, 300);
  // The reports controller answers its export: a window is required.
  const nv_http_reply_t pdf = Send("GET", "/api/report.pdf", cookie_);
  EXPECT_EQ(200, pdf.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad range\"}", pdf.body);
  const nv_http_reply_t file = Send("GET", "/api/report.pdf?from=100&to=101", cookie_);
  EXPECT_EQ(200, file.status);
  EXPECT_EQ("application/pdf", file.HeaderValue("Content-Type"));
  EXPECT_EQ(0u, file.body.find("%PDF-1.4\n"));
  // The home page is the index controller's.
  const nv_http_reply_t home = Send("GET", "/", cookie_);
  EXPECT_EQ(200, home.status);
  EXPECT_NE(std::string::npos, home.body.find("data-panel=\"kpis\"")) << home.body.substr(0, 300);
  EXPECT_EQ(200, HttpGet(port_, "/nv-dash.js").status);
  // The sign-in page is served by the sign-in controller itself, the
  // embedded assets by the discovery controller, both without a session.
  EXPECT_EQ(200, HttpGet(port_, "/login").status);
  EXPECT_EQ(200, HttpGet(port_, "/nv-font-plexmono-500.woff2").status);
  objects_->web->Stop();
}

TEST_F(RoutedTest, EveryRouteNeedsItsCredentialBeforeAnyControllerRuns) {
  ASSERT_NO_FATAL_FAILURE(StartRouted());
  size_t assetsAt = 0;
  const std::vector<nv_console_route_t> routes = ConsoleRouteTable(objects_->controllers, &assetsAt);
  size_t sessionRoutes = 0;
  for (const nv_console_route_t& route : routes) {
    ASSERT_NE(WebRouteClass::kUnclassified, route.access.routeClass) << route.uri;
    if (route.access.routeClass != WebRouteClass::kSession) continue;
    ++sessionRoutes;
    const bool api = std::string(route.uri).rfind("/api/", 0) == 0;
    for (const char* method : {"GET", "POST", "PUT"}) {
      SCOPED_TRACE(std::string(method) + " " + route.uri);
      const nv_http_reply_t none = Send(method, route.uri);
      if (api) {
        EXPECT_EQ(401, none.status);
        EXPECT_EQ("{\"ok\":false,\"error\":\"auth\"}", none.body);
      } else {
        EXPECT_EQ(302, none.status);
        EXPECT_EQ("/login", none.HeaderValue("Location"));
      }
      const nv_http_reply_t bad = Send(method, route.uri, "Authorization: Bearer nvat_" + std::string(40, 'x') + "\r\n");
      EXPECT_EQ(401, bad.status);
      EXPECT_EQ("{\"ok\":false,\"error\":\"invalid_token\"}", bad.body);
    }
  }
  EXPECT_GT(sessionRoutes, 150u);
  // Only exact URIs are routes; civetweb's prefix and case-blind fallbacks
  // reach nothing.
  for (const char* uri : {"/nope", "/api/nope", "/devices/x", "/login/x", "/API/TLS/STATUS", "/Login"}) {
    const nv_http_reply_t r = Send("GET", uri, cookie_);
    EXPECT_EQ(404, r.status) << uri;
    EXPECT_EQ(std::string(uri).rfind("/api/", 0) == 0 || std::string(uri).rfind("/API/", 0) == 0,
              r.HeaderValue("Content-Type") == "application/json")
        << uri;
  }
  // With a session: a method the route does not serve is 405 with Allow;
  // OPTIONS and PROPFIND get no page.
  nv_http_reply_t put = Send("PUT", "/api/tls/status", cookie_);
  EXPECT_EQ(405, put.status);
  EXPECT_EQ("GET, HEAD", put.HeaderValue("Allow"));
  // The ticket routes serve their exact methods: reads and pages GET, the
  // actions POST.
  nv_http_reply_t ackGet = Send("GET", "/api/ticket/ack", cookie_);
  EXPECT_EQ(405, ackGet.status);
  EXPECT_EQ("POST", ackGet.HeaderValue("Allow"));
  nv_http_reply_t queuePost = Send("POST", "/tickets", cookie_);
  EXPECT_EQ(405, queuePost.status);
  EXPECT_EQ("GET, HEAD", queuePost.HeaderValue("Allow"));
  EXPECT_EQ(405, Send("POST", "/api/tickets.csv", cookie_).status);
  EXPECT_EQ(405, Send("OPTIONS", "/login").status);
  EXPECT_EQ(405, Send("PROPFIND", "/login").status);
  nv_http_reply_t head = Send("HEAD", "/login");
  EXPECT_EQ(200, head.status);
  EXPECT_NE("0", head.HeaderValue("Content-Length"));
  EXPECT_EQ("", head.body);
  objects_->web->Stop();
}

// Every table's row count, to see that a request changed nothing.
std::string RowCounts(CDBU* db) {
  std::string all;
  for (int i = 0; i < SchemaTableCount(); ++i) {
    int64_t n = -1;
    CDBU::SelectFirstInt64(db, std::string("SELECT COUNT(*) FROM ") + SchemaTableName(i), &n);
    all += std::string(SchemaTableName(i)) + "=" + std::to_string(n) + " ";
  }
  return all;
}

TEST_F(RoutedTest, AnOversizedBodyIsRefusedOnceOnEveryPostRouteAndNothingIsActedOn) {
  ASSERT_NO_FATAL_FAILURE(StartRouted());
  size_t assetsAt = 0;
  const std::vector<nv_console_route_t> routes = ConsoleRouteTable(objects_->controllers, &assetsAt);
  const std::string before = RowCounts(db_);
  size_t posts = 0;
  for (const nv_console_route_t& route : routes) {
    if (!(route.access.methods & kWebPost)) continue;
    ++posts;
    SCOPED_TRACE(route.uri);
    // The head alone: a body over the route's limit is refused before any
    // byte of it is read.
    const nv_http_reply_t r =
        HttpExchange(port_, std::string("POST ") + route.uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                cookie_ + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(route.access.bodyMax + 1) + "\r\n\r\n");
    EXPECT_EQ(413, r.status) << r.body.substr(0, 300);
    EXPECT_EQ("{\"ok\":false,\"error\":\"payload_too_large\"}", r.body);
  }
  EXPECT_GT(posts, 60u);
  EXPECT_EQ(before, RowCounts(db_));
  objects_->web->Stop();
}

TEST_F(RoutedTest, NamesHoldingPlaceholdersAreShownAsTheyAreOnEveryPage) {
  ASSERT_NO_FATAL_FAILURE(StartRouted());
  // Each page's own placeholders, and the frame's, inside a user's and a
  // device's name: a page filled twice would fill them again.
  const std::string holders =
      "{{TIER}}{{USER}}{{MONITORED}}{{DEVTABS}}{{DEVICE_NAME}}{{WIDGETS}}{{TREE}}{{MAP_JSON}}{{TABS_AMP}}{{CONTENT}}"
      "{{SUMMARY}}{{ALERTS}}{{DEVICETREE}}{{BANNERS}}{{DASH_NAME}}{{MON_COUNT}}{{V}}";
  const std::string user = "eve{{TIER}}{{USER}}{{MONITORED}}{{DEVTABS}}{{WIDGETS}}{{TREE}}{{CONTENT}}{{V}}";  // 128 at most
  const std::string device = "dev" + holders;
  int64_t uid = 0;
  std::string why;
  ASSERT_EQ(0, CreateLocalAccount(db_, user, "pw", "senior", UnixTimeNow(), &uid, &why)) << why;
  char token[65] = {};
  ASSERT_EQ(0, CreateSession(db_, uid, UnixTimeNow(), "senior", token));
  const std::string cookie = std::string("Cookie: nvsid=") + token + "\r\nSec-Fetch-Site: same-origin\r\n";
  const std::string insert = "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, "
                             "is_custom, node_kind) VALUES ('g-holder', '" + device + "', '127.0.0.9', 'up', 1, 0, "
                             "'device')";
  int64_t did = 0;
  ASSERT_EQ(1, db_->Insert(insert.c_str(), static_cast<int32_t>(insert.size()), &did)) << db_->LastErrorText();
  const std::string d = std::to_string(did);
  const std::string pages[] = {"/", "/alerts", "/devices?tabs=" + d, "/devices?view=map&tabs=" + d,
                               "/device?did=" + d + "&tabs=" + d, "/device/sensors?did=" + d + "&tabs=" + d,
                               "/events", "/settings", "/discovery/tree", "/reports", "/tickets", "/dash", "/flows"};
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    const nv_http_reply_t r = Send("GET", page, cookie);
    ASSERT_EQ(200, r.status) << r.body.substr(0, 300);
    std::string rest = r.body;
    size_t shown = 0;
    for (const std::string& name : {user, device}) {
      for (size_t at = rest.find(name); at != std::string::npos; at = rest.find(name, at)) {
        rest.erase(at, name.size());
        ++shown;
      }
    }
    EXPECT_GT(shown, 0u) << "neither name is on the page";
    // Every placeholder text left is one of the names': nothing was filled
    // into them and no placeholder of the page is left open.
    const size_t open = rest.find("{{");
    EXPECT_EQ(std::string::npos, open) << rest.substr(open == std::string::npos ? 0 : (open > 80 ? open - 80 : 0), 200);
  }
  objects_->web->Stop();
}

TEST_F(WiringTest, AutomaticSweepsWaitOnAFreshInstall) {
  // Without saved scopes: this machine's own subnets, else 192.168.1.0/24.
  Strings local = LocalIPv4Subnets();
  if (local.empty()) local = {"192.168.1.0/24"};
  struct Case {
    const char* name;
    const char* savedScopes;
    std::vector<const char*> guids;
    bool armed;
    Strings scopes;
  } cases[] = {
      {"nothing saved, no devices", "", {}, false, local},
      {"only built-in devices", "", {"norvane-self", "norvane-group"}, false, local},
      {"an operator's device", "", {"norvane-self", "c0ffee00-0000-0000-0000-000000000001"}, true, local},
      {"saved scopes", "10.0.0.0/8 172.16.0.0/12", {}, true, {"10.0.0.0/8", "172.16.0.0/12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (*c.savedScopes) {
      ASSERT_EQ(0, AppStateSetText("disc_scopes", db_, c.savedScopes));
    }
    for (const char* g : c.guids) AddDevice(g);
    objects_->Build(config_);
    EXPECT_EQ(c.armed, objects_->probe->AutoSweepArmed());
    EXPECT_EQ(!c.armed, objects_->freshInstall);
    EXPECT_EQ(c.scopes, objects_->probe->GetDiscoveryScopes());
  }
}

// Each receiver with the settings it was made with.
Strings ReceiverNames(const ReceiverSet& set) {
  Strings names;
  for (size_t i = 0; i < set.Count(); ++i) {
    const ITelemetryReceiver* r = set.At(i);
    if (const auto* s = dynamic_cast<const CSyslogReceiver*>(r)) {
      names.push_back(std::string(s->Name()) + " udp/" + std::to_string(s->UdpPort()) + " tcp/" +
                      std::to_string(s->TcpPort()));
    } else if (const auto* t = dynamic_cast<const CSnmpTrapReceiver*>(r)) {
      std::string text = std::string(t->Name()) + " udp/" + std::to_string(t->Port());
      for (size_t k = 0; k < t->Communities().size(); ++k) text += (k ? "," : " ") + t->Communities()[k];
      names.push_back(text);
    } else if (const auto* w = dynamic_cast<const CWinEventReceiver*>(r)) {
      names.push_back(std::string(w->Name()) + " " + w->Channel() + (w->FromOldest() ? " oldest " : " new ") +
                      w->Query());
    } else if (const auto* f = dynamic_cast<const CFlowListener*>(r)) {
      names.push_back(std::string(f->Name()) + " " + (f->BindAddress().empty() ? "*" : f->BindAddress()) + " udp/" +
                      std::to_string(f->Port()));
    } else {
      names.push_back(r->Name());
    }
  }
  return names;
}

void SetText(CStringBuffer* b, const char* text) { b->Assign(text, static_cast<int32_t>(strlen(text))); }

TEST_F(WiringTest, ReceiversFollowTheConfiguration) {
  objects_->Build(config_);
  // The defaults: syslog, traps, the reflector, the System journal, both flow listeners.
  objects_->AddReceivers(config_, 2055, 6343, "");
  EXPECT_EQ((Strings{"syslog udp/514 tcp/514", "snmptrap udp/162 public", "qos-reflector", "winevent System new *",
                     "netflow * udp/2055", "sflow * udp/6343"}),
            ReceiverNames(*objects_->receivers));

  TearDown();
  SetUp();
  objects_->Build(config_);
  config_.sysloglistenport = 0;
  config_.qos_reflector_port = 0;
  SetText(&config_.wineventchannels, " Application , ,Security");
  SetText(&config_.wineventxpath, "*[System[Level=2]]");
  config_.wineventfromoldest = 1;
  SetText(&config_.snmpcommunity, "site-Ro7");
  objects_->AddReceivers(config_, 0, 6343, "127.0.0.1");
  EXPECT_EQ((Strings{"snmptrap udp/162 site-Ro7", "winevent Application oldest *[System[Level=2]]",
                     "winevent Security oldest *[System[Level=2]]", "sflow 127.0.0.1 udp/6343"}),
            ReceiverNames(*objects_->receivers));
  // The listeners bind every interface: they are started in the console run
  // of a loopback-only namespace, not here.

  TearDown();
  SetUp();
  objects_->Build(config_);
  config_.sysloglistenport = 0;
  config_.qos_reflector_port = 0;
  config_.wineventenable = 0;
  config_.traplistenport = 1162;
  SetText(&config_.trapcommunities, " ops-Tr4p , ,lab ");
  objects_->AddReceivers(config_, 0, 0, "");
  EXPECT_EQ((Strings{"snmptrap udp/1162 ops-Tr4p,lab"}), ReceiverNames(*objects_->receivers));
}

TEST_F(WiringTest, ReleaseLeavesNothingBehindAndCanRunTwice) {
  objects_->Build(config_);
  objects_->Release();
  EXPECT_EQ(nullptr, objects_->probe);
  EXPECT_EQ(nullptr, objects_->web);
  EXPECT_EQ(nullptr, objects_->controllers.index);
  EXPECT_EQ(nullptr, objects_->Db());
  objects_->Release();
}

}  // namespace
