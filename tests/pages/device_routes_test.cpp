// The device controller's routes on a real console server: the 88 rows with
// the methods and gates each declares, answered for every kind of caller
// (junior, mid and senior sessions, a read-only and a read-write token),
// a wrong method, a post from another site, exact URIs, and one "[req]" line
// per request.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "tests/pages/device_console_fixture.h"

namespace {

using pagestest::DeviceConsole;

// The tier each permission of the device rows needs: maintenance windows,
// monitoring configuration and devices mid; credentials and service
// settings senior.
int TierOf(int permission) {
  static const std::map<int, int> tiers = {{4, 2}, {6, 2}, {7, 2}, {12, 3}, {13, 3}};
  if (permission == kNoPermission) return 0;
  auto it = tiers.find(permission);
  return it == tiers.end() ? 99 : it->second;
}
const char* Word(int tier) { return tier == 3 ? "senior" : "mid"; }

class DeviceRouteTable : public DeviceConsole {};

TEST_P(DeviceRouteTable, EachUriDeclaresTheUnionOfItsRowsAndTheirLeastTier) {
  size_t n = 0;
  const nv_device_route_t* r = DeviceRoutes(&n);
  ASSERT_EQ(88u, n);
  std::set<std::string> uris = {kDevicePageUri};
  for (size_t i = 0; i < n; ++i) uris.insert(r[i].uri);
  EXPECT_EQ(73u, uris.size()) << "the device page and 72 API and page URIs";
  const struct {
    const char* uri;
    uint32_t methods;
    int tier;
  } cases[] = {
      {"/device", kWebRead, 0},
      {"/device/sensors", kWebReadWrite, 0},
      {"/api/device/sensor/add", kWebPost, 2},
      {"/api/device/sensor/test", kWebReadWrite, 2},
      {"/api/device/monitor", kWebReadWrite, 0},
      {"/api/device/cred/effective", kWebReadWrite, 2},
      {"/api/cred/global/effective", kWebReadWrite, 3},
      {"/api/snmp/global", kWebReadWrite, 3},
      {"/api/device/snmp/test", kWebPost, 0},
      {"/api/snmp/global/test", kWebPost, 3},
      {"/api/mib/upload", kWebPost, 3},
      {"/api/device/maintenance", kWebPost, 2},
      {"/api/device/rename", kWebPost, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const nv_route_access_t a = DeviceUriAccess(c.uri);
    EXPECT_EQ(WebRouteClass::kSession, a.routeClass);
    EXPECT_EQ(c.methods, a.methods);
    EXPECT_EQ(c.tier, a.minTier);
    EXPECT_EQ(std::string(c.uri) == "/api/mib/upload" ? kWebUploadBodyMax : kWebSmallBodyMax, a.bodyMax);
  }
  EXPECT_EQ(WebRouteClass::kUnclassified, DeviceUriAccess("/api/device/nope").routeClass);
  // The webauth URIs serve the HTTP credential.
  const nv_device_route_t* webauth = FindDeviceRoute("/api/device/webauth", 1);
  ASSERT_NE(nullptr, webauth);
  EXPECT_STREQ("http", webauth->kind);
}

TEST_P(DeviceRouteTable, EveryRowIsReachedOrRefusedByItsGateForEachCaller) {
  struct nv_caller_t {
    const char* name;
    std::string credential;
    int tier;
    bool readOnly;
  };
  const std::vector<nv_caller_t> callers = {
      {"junior", SignIn("junior"), 1, false}, {"mid", SignIn("mid"), 2, false},
      {"senior", SignIn("senior"), 3, false}, {"read-only token", Token("senior", false), 3, true},
      {"read-write token", Token("mid", true), 2, false},
  };
  size_t n = 0;
  const nv_device_route_t* rows = DeviceRoutes(&n);
  std::set<std::string> postTaken;  // URIs whose POST an earlier row answers
  size_t reached = 0;
  for (size_t i = 0; i < n; ++i) {
    const nv_device_route_t& row = rows[i];
    const std::string uri = row.uri;
    std::vector<std::string> methods;
    if (row.methods == kWebPost) {
      methods = {"POST"};
    } else {
      methods = {"GET"};
      if (!postTaken.count(uri)) methods.push_back("POST");
    }
    postTaken.insert(uri);
    for (const std::string& method : methods) {
      for (const nv_caller_t& caller : callers) {
        SCOPED_TRACE(method + " " + uri + " as " + caller.name);
        const nv_http_reply_t a = Send(method, uri, caller.credential);
        const int need = TierOf(row.permission);
        // A read-only token neither posts nor starts a GET that acts.
        if (caller.readOnly && (method == "POST" || DeviceRouteActs(row.handler))) {
          EXPECT_EQ(403, a.status);
          EXPECT_EQ("{\"ok\":false,\"error\":\"read_only_token\"}", a.body);
        } else if (caller.tier < need) {
          EXPECT_EQ(403, a.status);
          EXPECT_EQ(std::string("{\"ok\":false,\"error\":\"requires_") + Word(need) + "\"}", a.body);
        } else {
          ++reached;
          // The row's own handler answered: most refuse the empty form.
          const bool built = row.handler == DeviceHandler::kRename || row.handler == DeviceHandler::kNameAdopt ||
                             row.handler == DeviceHandler::kMaintenance ||
                             row.handler == DeviceHandler::kSensorTestRead ||
                             row.handler == DeviceHandler::kEffectiveCredentials ||
                             row.handler == DeviceHandler::kSnmpWalk || row.handler == DeviceHandler::kSensorAdd ||
                             row.handler == DeviceHandler::kSensorInstances ||
                             row.handler == DeviceHandler::kVantageRead ||
                             row.handler == DeviceHandler::kVantageChange ||
                             row.handler == DeviceHandler::kProbeRead || row.handler == DeviceHandler::kProbeAssign ||
                             row.handler == DeviceHandler::kReachRead || row.handler == DeviceHandler::kReachCheck ||
                             row.handler == DeviceHandler::kInterfaces || row.handler == DeviceHandler::kInterfacesApply ||
                             row.handler == DeviceHandler::kSensorTestRun ||
                             row.handler == DeviceHandler::kWmiExplore ||
                             row.handler == DeviceHandler::kRolesRedetect;
          const bool sensorRow = row.handler == DeviceHandler::kSensorRemove ||
                                 row.handler == DeviceHandler::kSensorPause ||
                                 row.handler == DeviceHandler::kAvailabilityRole;
          const bool monitor = row.handler == DeviceHandler::kMonitorRead ||
                               row.handler == DeviceHandler::kMonitorPreview ||
                               row.handler == DeviceHandler::kMonitorEnable;
          // The credential and MIB rows: the device ones refuse the empty
          // form, the global reads answer, the global saves of nothing clear
          // and an empty upload stores nothing.
          const bool credential = row.kind != nullptr || row.handler == DeviceHandler::kSnmpRead ||
                                  row.handler == DeviceHandler::kSnmpTest || row.handler == DeviceHandler::kSnmpSave ||
                                  row.handler == DeviceHandler::kSnmpGlobalRead ||
                                  row.handler == DeviceHandler::kSnmpGlobalSave ||
                                  row.handler == DeviceHandler::kSnmpGlobalTest ||
                                  row.handler == DeviceHandler::kMibUpload || row.handler == DeviceHandler::kMibList;
          const bool custom =
              row.handler == DeviceHandler::kSensorCustom || row.handler == DeviceHandler::kSensorCategory;
          const bool tab = row.handler == DeviceHandler::kSensorsTab ||
                           row.handler == DeviceHandler::kDeviceSensors ||
                           row.handler == DeviceHandler::kSensorMethods;
          if (custom) {
            EXPECT_EQ(200, a.status);
            EXPECT_EQ(0u, a.body.find("{\"ok\":false,\"error\":\"bad_did\",\"message\":\"Nothing was ")) << a.body;
          } else if (built) {
            EXPECT_EQ(200, a.status);
            EXPECT_EQ(0u, a.body.find("{\"ok\":false,\"error\":\"bad_args\"")) << a.body;
          } else if (credential) {
            EXPECT_EQ(200, a.status) << a.body;
            EXPECT_EQ(std::string::npos, a.body.find("not_built")) << a.body;
            const bool global = strncmp(uri.c_str(), "/api/device/", 12) != 0;  // also the MIB rows
            if (!global) {
              EXPECT_EQ(0u, a.body.find("{\"ok\":false,\"error\":\"bad_args\"")) << a.body;
            }
          } else if (row.handler == DeviceHandler::kDeviceSensors) {
            // The sensors API answers a query naming no device with 404.
            EXPECT_EQ(404, a.status) << a.body;
            EXPECT_EQ(
                "{\"ok\":false,\"error\":\"bad_did\",\"message\":\"The link names no device (it has no device id "
                "above 0).\"}",
                a.body);
          } else if (tab) {
            // The sensors tab answers a query naming no device with its
            // view saying so.
            EXPECT_EQ(200, a.status) << a.body;
            EXPECT_EQ(std::string::npos, a.body.find("not_built")) << a.body;
          } else if (row.handler == DeviceHandler::kSensorPage) {
            // no dpid: the page says there is no such sensor
            EXPECT_EQ(200, a.status);
            EXPECT_NE(std::string::npos, a.body.find("<p>Sensor not found. ")) << a.body;
          } else if (row.handler == DeviceHandler::kSensorCsv) {
            EXPECT_EQ(404, a.status);
            EXPECT_EQ("No sensor was named: \"\" is no sensor id, so no export was made.", a.body);
          } else if (monitor) {
            EXPECT_EQ(200, a.status);
            EXPECT_EQ(
                "{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device "
                "id.\"}",
                a.body);
          } else if (row.handler == DeviceHandler::kThresholdSave) {
            EXPECT_EQ(200, a.status);
            EXPECT_EQ(0u, a.body.find("{\"ok\":false,\"error\":\"bad_dpid\",\"message\":\"No sensor was named"))
                << a.body;
          } else if (sensorRow) {
            EXPECT_EQ(200, a.status);
            EXPECT_EQ(
                "{\"ok\":false,\"error\":\"bad_dpid\",\"message\":\"No sensor was named: the request has no sensor "
                "id.\"}",
                a.body);
          } else {
            // Every row has its handler: none is left to the unknown path's
            // answer.
            ADD_FAILURE() << "a row without an expected answer: " << a.status << " " << a.body.substr(0, 200);
          }
        }
      }
    }
    if (row.methods == kWebPost) {
      // Another site may not post with the cookie; a GET is not served.
      const nv_http_reply_t cross = Post(uri, callers[2].credential, "", "Origin: https://attacker.example\r\n");
      EXPECT_EQ(403, cross.status) << uri;
      EXPECT_EQ("{\"ok\":false,\"error\":\"cross_site\"}", cross.body) << uri;
      if (!FindDeviceRoute(row.uri, 1)) {
        EXPECT_EQ(405, Get(uri, callers[2].credential).status) << uri;
      }
    }
    EXPECT_EQ(405, Send("PUT", uri, callers[2].credential).status) << uri;
  }
  EXPECT_GT(reached, 300u);
}

TEST_P(DeviceRouteTable, GetsThatActStartOnlyFromTheConsolesOwnPagesOrAWritingToken) {
  const std::string mid = SignIn("mid");
  const std::string own = Origin();
  // Exactly the header lines given, nothing the fixture adds.
  auto raw = [&](const std::string& uri, const std::string& headers) {
    return HttpExchange(Port(), "GET " + uri + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
                                    "\r\nConnection: close\r\nCookie: " + mid + "\r\n" + headers + "\r\n");
  };
  const struct {
    const char* headers;
    bool allowed;
  } senders[] = {
      {"", false},  // a header-less request cannot show where it came from
      {"Sec-Fetch-Site: cross-site\r\n", false},
      {"Sec-Fetch-Site: same-site\r\n", false},
      {"Sec-Fetch-Site: same-origin\r\n", true},
      {"Sec-Fetch-Site: none\r\n", true},  // typed or bookmarked
      {"Origin: http://evil.example\r\n", false},
      {"Referer: http://evil.example/page\r\n", false},
      {"Referer: http://127.0.0.1.evil.example/page\r\n", false},
  };
  const char* const acting[] = {"/api/device/sensor/test?did=0&pid=0", "/api/device/monitor/preview?did=0",
                                "/api/device/snmp/walk?did=0", "/api/device/wmi/explore?did=0"};
  for (const char* uri : acting) {
    for (const auto& s : senders) {
      SCOPED_TRACE(std::string(uri) + " " + s.headers);
      const nv_http_reply_t r = raw(uri, s.headers);
      if (s.allowed) {
        EXPECT_EQ(std::string::npos, r.body.find("cross_site")) << r.body;
      } else {
        EXPECT_EQ(403, r.status);
        EXPECT_EQ("{\"ok\":false,\"error\":\"cross_site\"}", r.body);
      }
    }
    // The console's own Origin or Referer is let through.
    EXPECT_EQ(std::string::npos, raw(uri, "Origin: " + own + "\r\n").body.find("cross_site"));
    EXPECT_EQ(std::string::npos, raw(uri, "Referer: " + own + "/device?did=1\r\n").body.find("cross_site"));
    // A read-only token never starts one; a writing token does.
    const nv_http_reply_t ro = Send("GET", uri, Token("mid", false));
    EXPECT_EQ(403, ro.status) << uri;
    EXPECT_EQ("{\"ok\":false,\"error\":\"read_only_token\"}", ro.body) << uri;
    const nv_http_reply_t rw = Send("GET", uri, Token("mid", true));
    EXPECT_EQ(std::string::npos, rw.body.find("read_only_token")) << uri << rw.body;
    EXPECT_EQ(std::string::npos, rw.body.find("cross_site")) << uri << rw.body;
  }
  // Reads stay open to a cross-site GET (they change nothing).
  EXPECT_EQ(200, raw("/api/device/monitor?did=1", "Sec-Fetch-Site: cross-site\r\n").status);
}

TEST_P(DeviceRouteTable, ExactUrisMethodsAndTheSessionGate) {
  const std::string mid = SignIn("mid");
  // Exact URIs only: a case variant is unknown.
  const nv_http_reply_t upper = Get("/API/DEVICE/SENSORS", mid);
  EXPECT_EQ(404, upper.status);
  // A GET of a POST-only URI is refused before the controller.
  const nv_http_reply_t getAdd = Get("/api/device/sensor/add", mid);
  EXPECT_EQ(405, getAdd.status);
  EXPECT_EQ("POST", getAdd.HeaderValue("Allow"));
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"method_not_allowed\",\"message\":\"This address does not take that request method.\"}",
      getAdd.body);
  // GET and POST of the sensor test reach different rows.
  const nv_http_reply_t read = Get("/api/device/sensor/test", mid);
  const nv_http_reply_t run = Post("/api/device/sensor/test", mid);
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
      "again.\"}",
      read.body)
      << read.body;
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_args\",\"message\":\"No device was given.\"}", run.body);
  const std::string junior = SignIn("junior");
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", Post("/api/device/sensor/test", junior).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", Get("/api/device/sensor/test?did=1&pid=1", junior).body);
  // No session: pages go to the sign-in page, the API answers 401.
  for (const char* page : {"/device", "/device/sensors", "/sensor"}) {
    const nv_http_reply_t r = Get(page);
    EXPECT_EQ(302, r.status) << page;
    EXPECT_EQ("/login", r.HeaderValue("Location")) << page;
  }
  const nv_http_reply_t api = Post("/api/device/rename", "", "did=1&name=x");
  EXPECT_EQ(401, api.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"auth\"}", api.body);
  // The device page is a page, read only.
  const nv_http_reply_t page = Get("/device?did=1", mid);
  EXPECT_EQ(200, page.status);
  EXPECT_NE(std::string::npos, page.body.find("</body></html>")) << page.body;
  EXPECT_EQ(405, Post("/device", mid).status);
}

TEST_P(DeviceRouteTable, EveryRequestLogsOneRequestLine) {
  const std::string mid = SignIn("mid");
  const std::string junior = SignIn("junior");
  const struct {
    const char* method;
    const char* uri;
    std::string cookie;
    const char* line;
  } cases[] = {
      {"GET", "/api/device/sensors", "", "401 GET /api/device/sensors"},
      {"GET", "/api/device/sensor/add", mid, "405 GET /api/device/sensor/add"},
      {"POST", "/api/device/rename", junior, "403 POST /api/device/rename"},
      {"GET", "/api/device/monitor", mid, "200 GET /api/device/monitor"},
      {"GET", "/api/mib/list", mid, "200 GET /api/mib/list"},
      {"GET", "/device/sensors", mid, "200 GET /device/sensors"},
      {"GET", "/sensor", mid, "200 GET /sensor"},
      {"GET", "/device", "", "302 GET /device"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    const std::string answer = SendToClose(c.method, c.uri, c.cookie);
    const std::string out = testing::internal::GetCapturedStdout();
    SCOPED_TRACE(std::string(c.method) + " " + c.uri);
    // Counted by this request's own method and URI: the line of an earlier
    // request (the sign-in) may still be on its way out.
    const std::string own = std::string(" ") + c.method + " " + c.uri + "\n";
    size_t count = 0;
    for (size_t at = out.find(own); at != std::string::npos; at = out.find(own, at + 1)) ++count;
    EXPECT_EQ(1u, count) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string("\\[req\\] \\d+ms ") + c.line + "\n")))
        << out << answer.substr(0, answer.find('\r'));
  }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, DeviceRouteTable, ::testing::Values(CDBU::kSqlite), enginetest::DialectName);

}  // namespace
