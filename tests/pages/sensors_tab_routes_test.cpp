// The sensors tab's routes through the device controller over a real server
// on SQLite and MariaDB: the page with the device's name escaped, the
// refresh JSON with and without the offer and with the view keys, the method
// list, the tiers that may read them, and the gates (no session, another
// site's POST, an undeclared method).
#include <gtest/gtest.h>

#include <string>

#include "tests/pages/device_console_fixture.h"

namespace {

using pagestest::DeviceConsole;

int64_t FixedNow() { return 1700000000; }

class SensorsTabRoutes : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    device_.SetClock(FixedNow);
    did_ = Db().AddDevice("Core <sw> & co", "10.0.0.1");
    const int64_t cpu = Db().AddType("snmp", "cpu_load", "CPU load");
    Db().Run("UPDATE nrvn_s_parameter_def SET category='performance', subcategory='cpu' WHERE pid=" +
             std::to_string(cpu));
    const int64_t ping = Db().AddType("icmp", "icmp_rtt", "Ping");
    Db().Run("UPDATE nrvn_s_parameter_def SET category='availability', subcategory='ping' WHERE pid=" +
             std::to_string(ping));
    Db().AddType("http", "web_rtt", "Web <page>");
    Db().AddSensor(did_, cpu, 0);
    Db().AddSensor(did_, ping, 0);
  }
  std::string Api(const std::string& query) { return "/api/device/sensors?did=" + std::to_string(did_) + query; }
  int64_t did_ = 0;
};

TEST_P(SensorsTabRoutes, RefreshAnswersTheMonitoredRowsAndTheOffer) {
  const std::string junior = SignIn("junior");
  const nv_http_reply_t full = Get(Api("&sort=category&cat=performance"), junior);
  ASSERT_EQ(200, full.status) << full.body;
  const std::string head = "{\"did\":" + std::to_string(did_) + ",\"monitored_count\":2,\"available_count\":1,"
                           "\"monitored_html\":\"";
  EXPECT_EQ(0u, full.body.find(head)) << full.body;
  EXPECT_NE(std::string::npos, full.body.find("sensor-cathead\\\" data-cat=\\\"performance\\\""));
  EXPECT_NE(std::string::npos, full.body.find(">CPU load</a>"));
  EXPECT_EQ(std::string::npos, full.body.find(">Ping</a>"));  // filtered out
  EXPECT_NE(std::string::npos, full.body.find("\"available_html\":\""));
  EXPECT_NE(std::string::npos, full.body.find("Web &lt;page&gt;"));
  EXPECT_EQ(std::string::npos, full.body.find("<page>"));

  const nv_http_reply_t mon = Get(Api("&parts=mon&tabs=3,4"), junior);
  ASSERT_EQ(200, mon.status);
  EXPECT_EQ(std::string::npos, mon.body.find("available_"));
  EXPECT_NE(std::string::npos, mon.body.find(">Ping</a>"));
  EXPECT_NE(std::string::npos, mon.body.find("&amp;tabs=3,4"));
  // A tab list that is not a plain id list is not put into the links.
  const nv_http_reply_t odd = Get(Api("&parts=mon&tabs=%22%3E%3Cx"), junior);
  EXPECT_EQ(std::string::npos, odd.body.find("tabs=")) << odd.body;
  // A category key the taxonomy does not know is ignored.
  const nv_http_reply_t unknown = Get(Api("&parts=mon&cat=%3Cx%3E"), junior);
  EXPECT_NE(std::string::npos, unknown.body.find(">Ping</a>"));

  const nv_http_reply_t methods = Get("/api/sensor/methods", junior);
  ASSERT_EQ(200, methods.status);
  EXPECT_EQ(0u, methods.body.find("[{\"code\":\"")) << methods.body;
  EXPECT_NE(std::string::npos, methods.body.find("{\"code\":\"http\",\"name\":\"http\",\"schema\":\"\"}"));
}

TEST_P(SensorsTabRoutes, PageShowsTheDeviceEscaped) {
  const std::string mid = SignIn("mid");
  const nv_http_reply_t page = Get("/device/sensors?did=" + std::to_string(did_) + "&tabs=" + std::to_string(did_), mid);
  ASSERT_EQ(200, page.status) << page.body;
  EXPECT_NE(std::string::npos, page.body.find("<h1>Manage sensors of Core &lt;sw&gt; &amp; co</h1>"));
  EXPECT_EQ(std::string::npos, page.body.find("Core <sw>"));
  EXPECT_EQ(std::string::npos, page.body.find("{{"));
  EXPECT_NE(std::string::npos, page.body.find("data-did=\"" + std::to_string(did_) + "\""));
  EXPECT_NE(std::string::npos, page.body.find("data-nv-taxonomy=\"{&quot;cats&quot;:[{&quot;key&quot;:"));
  EXPECT_NE(std::string::npos, page.body.find("data-mon-count-sr>: 2</span>"));
  EXPECT_NE(std::string::npos, page.body.find("sessionStorage.setItem(\"nv.devtabs\""));
  EXPECT_NE(std::string::npos, page.body.find("<div class=\"nv-user\">mid-user</div>"));
  EXPECT_EQ(std::string::npos, page.body.find("value=\"system\""));
  EXPECT_NE(std::string::npos, page.body.find("<script src=\"/nv-sensors.js?v="));

  const nv_http_reply_t missing = Get("/device/sensors?did=0", mid);
  ASSERT_EQ(200, missing.status);
  EXPECT_NE(std::string::npos, missing.body.find("<h1>Manage sensors of device</h1>"));
  EXPECT_EQ(std::string::npos, missing.body.find("nv.devtabs"));
  EXPECT_NE(std::string::npos, missing.body.find("The link names no device (it has no device id above 0)."));
}

// A device id that names no device is answered so: 404 from the API, a
// sentence on the page, never "no sensors yet".
TEST_P(SensorsTabRoutes, AnUnknownDeviceIsSaidToBeUnknown) {
  const std::string mid = SignIn("mid");
  const struct {
    const char* did;
    const char* error;
    const char* sentence;
  } cases[] = {
      {"999999", "not_found", "There is no device with id 999999: it may have been removed, or the link may be wrong."},
      {"abc", "bad_did", "The link names no device (it has no device id above 0)."},
  };
  for (const auto& c : cases) {
    const nv_http_reply_t api = Get(std::string("/api/device/sensors?did=") + c.did, mid);
    EXPECT_EQ(404, api.status) << c.did;
    EXPECT_EQ(std::string("{\"ok\":false,\"error\":\"") + c.error + "\",\"message\":\"" + c.sentence + "\"}", api.body);
    const nv_http_reply_t page = Get(std::string("/device/sensors?did=") + c.did, mid);
    EXPECT_NE(std::string::npos, page.body.find(c.sentence)) << c.did;
    EXPECT_EQ(std::string::npos, page.body.find("No sensors are monitored on this device yet")) << c.did;
  }
}

TEST_P(SensorsTabRoutes, GatesHoldForEveryRoute) {
  const std::string senior = SignIn("senior");
  for (const std::string uri : {"/device/sensors", "/api/device/sensors", "/api/sensor/methods"}) {
    SCOPED_TRACE(uri);
    const nv_http_reply_t anonymous = Get(uri + "?did=" + std::to_string(did_));
    EXPECT_NE(200, anonymous.status);
    EXPECT_EQ(std::string::npos, anonymous.body.find("Core"));
    const nv_http_reply_t cross = Post(uri, senior, "did=1", "Origin: https://attacker.example\r\n");
    EXPECT_EQ(403, cross.status);
    if (uri.rfind("/api/", 0) == 0) {
      EXPECT_EQ("{\"ok\":false,\"error\":\"cross_site\"}", cross.body);
    } else {
      EXPECT_EQ(std::string::npos, cross.body.find("Core")) << cross.body;
    }
    EXPECT_EQ(405, Send("PUT", uri, senior).status);
    EXPECT_EQ(405, Send("DELETE", uri, senior).status);
  }
}

NV_ENGINE_DIALECTS(SensorsTabRoutes);

}  // namespace
