// The report API on a running in-process server over real sockets: the
// reports controller behind the server's session gate with its declared
// routes, over the report fixture (SQLite and MariaDB), by session cookie
// and by API token.
#include <civetweb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "flows/flow_store.h"
#include "reports/console/reports_controller.h"
#include "reports/console/reports_routes.h"
#include "tests/alerts/delivery/webhook_receiver.h"
#include "tests/reports/exports/pdf_tools.h"
#include "tests/reports/figures/report_fixture.h"
#include "tests/web/web_http_client.h"
#include "web/access/accounts/api_token.h"
#include "web/access/login_controller.h"
#include "web/access/request_gate.h"
#include "web/server/web_server.h"

namespace {

using reporttest::kDay;

// p2s256 of "pw" with one iteration.
const char* kPwHash =
    "p2s256$1$00112233445566778899aabbccddeeff$1683cf8dfc1c3bff1ca706e549b34e229eb23cb4ef8b398b22bc7e9ec34f4957";

class ReportApiTest : public reporttest::ReportFixture {
 protected:
  void SetUp() override {
    SetUpFixture("report_api");
    if (HasFatalFailure() || IsSkipped()) return;
    for (const char* tier : {"junior", "mid", "senior"}) {
      Exec(std::string("INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, "
                       "created_at, tier, is_ldap) VALUES ('") +
           tier + "-user', '', '', '" + kPwHash + "', 1, 1, '" + tier + "', 0)");
    }
    Exec(std::string("INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, "
                     "tier, is_ldap) VALUES ('a<b>&\"c', '', '', '") +
         kPwHash + "', 1, 1, 'junior', 0)");
    Device(6, "echo \"q\"", "10.0.0.6", 1, "g-6");
    reports_.SetDatabase(db_);
    reports_.SetStores(stores_.get(), &events_, 0);
    reports_.SetFlowStore(nullptr, eventsPath_);
    gate_.database = [](void* c) { return static_cast<ReportApiTest*>(c)->db_; };
    gate_.context = this;
    server_ = std::make_unique<CWebServer>();
    ASSERT_EQ(0, server_->ListeningPortsText("127.0.0.1", 0, false));
    ASSERT_EQ(0, server_->Start());
    mg_server_port sp[4];
    ASSERT_GE(mg_get_server_ports(server_->Context(), 4, sp), 1);
    port_ = sp[0].port;
    server_->SetGate(ConsoleGate, &gate_);
    for (const char* uri : kLoginRoutes) {
      server_->AddHandler(uri, &login_, {WebRouteClass::kPublic, kWebReadWrite, 0, kWebSmallBodyMax});
    }
    size_t n = 0;
    const char* const* uris = ReportsRouteUris(&n);
    for (size_t i = 0; i < n; ++i) server_->AddHandler(uris[i], &reports_, ReportsUriAccess(uris[i]));
  }
  void TearDown() override {
    if (server_) server_->Stop();
    server_.reset();
    ReportFixture::TearDown();
  }

  std::string SignIn(const std::string& user) {
    nv_http_reply_t r =
        HttpPost(port_, "/api/login", "application/x-www-form-urlencoded", "username=" + user + "&password=pw");
    EXPECT_EQ(200, r.status) << r.body;
    std::string cookie = r.HeaderValue("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }
  nv_http_reply_t Send(const std::string& method, const std::string& target, const std::string& credential = "") {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\nConnection: close\r\n";
    if (!credential.empty()) {
      req += credential.rfind("Bearer ", 0) == 0 ? "Authorization: " + credential + "\r\n"
                                                 : "Cookie: " + credential + "\r\n";
    }
    if (method == "POST") {
      req += "Origin: http://127.0.0.1:" + std::to_string(port_) +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n";
    }
    return HttpExchange(port_, req + "\r\n");
  }
  nv_http_reply_t Post(const std::string& target, const std::string& body, const std::string& cookie) {
    const std::string req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                            "\r\nConnection: close\r\nCookie: " + cookie + "\r\nOrigin: http://127.0.0.1:" +
                            std::to_string(port_) +
                            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    return HttpExchange(port_, req);
  }
  std::string Window() const {
    return "&from=" + std::to_string(kDay) + "&to=" + std::to_string(kDay + 3600);
  }

  nv_console_gate_t gate_;
  CWGUIModelViewControllerNV_Login login_{[](void* c) { return static_cast<ReportApiTest*>(c)->db_; }, this};
  CWGUIModelViewControllerNV_Reports reports_{nullptr};
  std::unique_ptr<CWebServer> server_;
  int port_ = 0;
};

TEST_P(ReportApiTest, EachTypeInJsonAndCsv) {
  const std::string cookie = SignIn("junior-user");
  nv_http_reply_t r = Send("GET", "/api/report?type=availability&extras=1" + Window(), cookie);
  ASSERT_EQ(200, r.status);
  const std::string& a = r.body;
  EXPECT_EQ(0u, a.find("{\"ok\":true,\"type\":\"availability\",\"from\":" + std::to_string(kDay) + ",\"to\":" +
                       std::to_string(kDay + 3600) + ",\"rows\":[{\"did\":1,\"label\":\"alpha\",\"address\":"
                       "\"10.0.0.1\",\"group\":\"\",\"avail_known\":true,\"uptime\":72.22,\"outages\":1,"
                       "\"downtime\":1000,\"covered_s\":3600,\"coverage_pct\":100.00,\"monitored_since\":" +
                       std::to_string(kDay - 3600) +
                       ",\"avail_reason\":\"ok\",\"critical\":1,\"error\":1,\"warning\":1,\"open\":1,\"mttr\":1775}"))
      << a;
  EXPECT_NE(std::string::npos, a.find("\"label\":\"charlie\",\"address\":\"10.0.0.3\",\"group\":\"\","
                                      "\"avail_known\":false,\"uptime\":null,\"outages\":null,\"downtime\":null,"
                                      "\"covered_s\":0,\"coverage_pct\":0.00,\"monitored_since\":0,"
                                      "\"avail_reason\":\"not_monitored\",\"critical\":1"))
      << a;
  EXPECT_NE(std::string::npos, a.find("\"label\":\"echo \\\"q\\\"\"")) << a;
  EXPECT_NE(std::string::npos, a.find(",\"days_known\":true,\"days\":[{\"day\":" + std::to_string(kDay) +
                                      ",\"downtime\":1000,\"worst\":\"alpha\",\"worst_downtime\":1000,"
                                      "\"covered_s\":9000,\"devices_covered\":3}]"))
      << a;
  EXPECT_NE(std::string::npos, a.find(",\"ack\":{\"raised\":5,\"acked\":4,\"within15\":4,\"cleared\":4,"
                                      "\"autoclear\":1,\"median_ack\":30,\"median_clear\":3401}"))
      << a;
  EXPECT_NE(std::string::npos, a.find(",\"watch\":{\"since\":" + std::to_string(kDay - 86400) +
                                      ",\"gap_s\":0,\"blind_s\":0}}"))
      << a;

  r = Send("GET", "/api/report.csv?type=availability" + Window(), cookie);
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("text/csv", r.HeaderValue("Content-Type"));
  EXPECT_EQ("attachment; filename=\"report-availability.csv\"", r.HeaderValue("Content-Disposition"));
  EXPECT_EQ(0u, r.body.find("device,address,uptime_pct,outages,downtime_s,critical,error,warning,open,mttr_s,"
                            "covered_s,coverage_pct,watch_gap_s,watch_blind_s,watch_since\n"
                            "alpha,10.0.0.1,72.22,1,1000,1,1,1,1,1775,3600,100.00,0,0," +
                            std::to_string(kDay - 86400) + "\n\"bravo, the second\",10.0.0.2,100.00,0,0,0,0,1,0,300,"
                            "1800,50.00,0,0,"))
      << r.body;
  EXPECT_NE(std::string::npos, r.body.find("\ncharlie,10.0.0.3,not monitored,not monitored,not monitored,1,0,0,1,0,0,"
                                           "0.00,0,0,"))
      << r.body;
  EXPECT_NE(std::string::npos, r.body.find("\n\"echo \"\"q\"\"\",10.0.0.6,"));
  EXPECT_NE(std::string::npos, r.body.find("\nnote,\"the critical/error/warning/open columns count alerts "
                                           "OVERLAPPING this range (an alert raised before it and still open is "
                                           "counted here); the alerts report counts alerts RAISED inside the range, "
                                           "so the two totals differ by design\",,,,,,,,,,,,,\n"));
  EXPECT_EQ(r.body.find("\"days\""), std::string::npos);

  r = Send("GET", "/api/report?type=alerts" + Window(), cookie);
  EXPECT_EQ(0u, r.body.find("{\"ok\":true,\"type\":\"alerts\",\"from\":" + std::to_string(kDay) + ",\"to\":" +
                            std::to_string(kDay + 3600) + ",\"rows\":[{\"did\":1,\"label\":\"alpha\",\"address\":"
                            "\"10.0.0.1\",\"critical\":1,\"error\":1,\"warning\":1,\"open\":1,\"raised\":4}"))
      << r.body;
  r = Send("GET", "/api/report.csv?type=alerts" + Window(), cookie);
  EXPECT_EQ("attachment; filename=\"report-alerts.csv\"", r.HeaderValue("Content-Disposition"));
  EXPECT_EQ(0u, r.body.find("device,address,critical,error,warning,open,raised\nalpha,10.0.0.1,1,1,1,1,4\n"
                            "\"bravo, the second\",10.0.0.2,0,0,1,0,1\ncharlie,10.0.0.3,0,0,0,0,0\n"))
      << r.body;

  r = Send("GET", "/api/report?type=sensors&limit=500" + Window(), cookie);
  EXPECT_NE(std::string::npos, r.body.find("{\"did\":1,\"device\":\"alpha\",\"metric\":\"ping\",\"avg\":15.00,"
                                           "\"min\":0.00,\"max\":30.00,\"last\":30.00,\"samples\":31,\"first_ts\":" +
                                           std::to_string(kDay + 1805) + ",\"last_ts\":" +
                                           std::to_string(kDay + 1805 + 58 * 30) +
                                           ",\"expected_samples\":30,\"coverage_pct\":103.33,\"label\":\"Ping from "
                                           "this server\"}"))
      << r.body;
  EXPECT_NE(std::string::npos, r.body.find("\"metric\":\"cpu:core0\",\"avg\":45.00,\"min\":40.00,\"max\":50.00,"
                                           "\"last\":50.00,\"samples\":2,"))
      << r.body;
  EXPECT_NE(std::string::npos, r.body.find("\"expected_samples\":0,\"coverage_pct\":null,\"label\":\"CPU load core0\""));
  r = Send("GET", "/api/report.csv?type=sensors&did=1" + Window(), cookie);
  EXPECT_EQ("attachment; filename=\"report-sensors.csv\"", r.HeaderValue("Content-Disposition"));
  EXPECT_EQ(0u, r.body.find("device,metric,avg,min,max,last,samples,first_ts,last_ts,expected_samples,coverage_pct,"
                            "label\n"))
      << r.body;
  EXPECT_NE(std::string::npos, r.body.find("\nalpha,ping,15.00,0.00,30.00,30.00,31," + std::to_string(kDay + 1805) +
                                           "," + std::to_string(kDay + 1805 + 58 * 30) +
                                           ",30,103.33,Ping from this server\n"))
      << r.body;
  EXPECT_NE(std::string::npos, r.body.find(",2," + std::to_string(kDay + 600) + "," + std::to_string(kDay + 700) +
                                           ",,,CPU load core0\n"))
      << r.body;

  r = Send("GET", "/api/report?type=digest" + Window(), cookie);
  EXPECT_EQ(0u, r.body.find("{\"ok\":true,\"type\":\"digest\",\"from\":" + std::to_string(kDay) + ",\"to\":" +
                            std::to_string(kDay + 3600) + ",\"kinds\":{\"4\":2},\"severities\":{\"2\":1,\"6\":1},"
                            "\"notifications\":[],\"watch\":{"))
      << r.body;
  r = Send("GET", "/api/report.csv?type=digest&from=1&to=2", cookie);
  EXPECT_EQ("attachment; filename=\"report-digest.csv\"", r.HeaderValue("Content-Disposition"));
  EXPECT_EQ(0u, r.body.find("section,key,sent,failed,queued,count\nwatch,since,,,,")) << r.body;

  // without a flow store traffic has no figures, in either mode
  for (const char* path : {"/api/report", "/api/report.csv"}) {
    r = Send("GET", std::string(path) + "?type=traffic&limit=8" + Window(), cookie);
    EXPECT_EQ("{\"ok\":false,\"error\":\"flow store not available\"}", r.body) << path;
  }
  // a flow store whose queries fail gives empty lists
  FlowStore flows;
  reports_.SetFlowStore(&flows, eventsPath_);
  r = Send("GET", "/api/report?type=traffic&limit=8" + Window(), cookie);
  EXPECT_EQ(0u, r.body.find("{\"ok\":true,\"type\":\"traffic\",\"from\":" + std::to_string(kDay) + ",\"to\":" +
                            std::to_string(kDay + 3600) + ",\"talkers\":[],\"conversations\":[],\"classes\":[],"
                            "\"geo\":{\"state\":\"absent\",\"release\":\"\",\"credit\":\"none\",\"names\":{}},"
                            "\"applications\":{\"state\":\"unavailable\"},\"watch\":{"))
      << r.body;
  r = Send("GET", "/api/report.csv?type=traffic" + Window(), cookie);
  EXPECT_EQ("attachment; filename=\"report-traffic.csv\"", r.HeaderValue("Content-Disposition"));
  EXPECT_EQ(0u, r.body.find("section,a,b,proto,dst_port,dscp,bytes,packets\nnote,Applications could not be read"));
  reports_.SetFlowStore(nullptr, eventsPath_);
}

TEST_P(ReportApiTest, WindowTypeAndCredentialAnswers) {
  int64_t atid = 0;
  std::string token;
  int64_t senior = 0;
  ASSERT_EQ(1, CDBU::SelectFirstInt64(db_, "SELECT uid FROM nrvn_s_user WHERE username='senior-user'", &senior));
  ASSERT_GT(senior, 0);
  ASSERT_EQ(0, CreateApiToken(db_, "ro", senior, false, 0, 1, &token, &atid));
  const std::string bearer = "Bearer " + token;
  const std::string unknown = "{\"ok\":false,\"error\":\"unknown report type\"}";
  const std::string badRange = "{\"ok\":false,\"error\":\"bad range\"}";
  const struct {
    const char* target;
    const std::string* body;
  } errors[] = {
      {"/api/report?type=Availability", &unknown},       {"/api/report.csv?type=x", &unknown},
      {"/api/report", &unknown},                          {"/api/report?type=alerts&from=-1&to=5", &badRange},
      {"/api/report.csv?type=alerts&from=-1", &badRange}, {"/api/report?type=digest&from=0&to=316224001", &badRange},
      {"/api/report.csv?type=digest&from=99999999999999999999", &badRange},
  };
  for (const auto& e : errors) {
    const nv_http_reply_t r = Send("GET", e.target, bearer);
    EXPECT_EQ(200, r.status) << e.target;
    EXPECT_EQ(*e.body, r.body) << e.target;
    EXPECT_EQ(std::string::npos, r.HeaderValue("Content-Type").find("csv")) << e.target;
  }
  nv_http_reply_t r = Send("GET", "/api/report?type=alerts&from=100&to=100", bearer);
  EXPECT_EQ(0u, r.body.find("{\"ok\":true,\"type\":\"alerts\",\"from\":100,\"to\":101,")) << r.body;
  r = Send("GET", "/api/report?type=availability" + Window(), bearer);
  EXPECT_EQ(0u, r.body.find("{\"ok\":true,\"type\":\"availability\"")) << r.body;
  // no credential, or the wrong case of the path
  r = Send("GET", "/api/report?type=alerts");
  EXPECT_EQ(401, r.status);
  EXPECT_NE(std::string::npos, r.HeaderValue("Content-Type").find("json"));
  EXPECT_NE(200, Send("GET", "/API/REPORT?type=alerts", bearer).status);
  EXPECT_NE(200, Send("GET", "/reports/", bearer).status);
  // the script needs no session
  r = Send("GET", "/nv-reports.js");
  EXPECT_EQ(200, r.status);
  EXPECT_NE(std::string::npos, r.HeaderValue("Content-Type").find("javascript"));
  // the device list leaves out built-in and unmonitored devices
  r = Send("GET", "/api/report/devices", bearer);
  EXPECT_EQ("{\"ok\":true,\"devices\":[{\"did\":1,\"name\":\"alpha\"},{\"did\":2,\"name\":\"bravo, the second\"},"
            "{\"did\":3,\"name\":\"charlie\"},{\"did\":6,\"name\":\"echo \\\"q\\\"\"}]}",
            r.body);
}

TEST_P(ReportApiTest, ScheduleChangesNeedMidAndTheirMethods) {
  const std::string junior = SignIn("junior-user");
  const std::string mid = SignIn("mid-user");
  nv_http_reply_t r = Send("POST", "/api/report/schedule/run", junior);
  EXPECT_EQ(403, r.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", r.body);
  r = Send("POST", "/api/report/schedule/run", mid);
  EXPECT_EQ(200, r.status) << "reaches the controller";
  EXPECT_EQ("{\"ok\":false,\"error\":\"delivery failed (see notification log)\"}", r.body);
  EXPECT_EQ(405, Send("GET", "/api/report/schedule/save", mid).status);
  EXPECT_EQ(405, Send("POST", "/api/report/schedules", mid).status);
  // the reports page names the user as element text
  const std::string odd = SignIn("a%3Cb%3E%26%22c");
  r = Send("GET", "/reports", odd);
  EXPECT_EQ(200, r.status);
  EXPECT_NE(std::string::npos, r.body.find("a&lt;b&gt;&amp;&quot;c")) << r.body.substr(0, 400);
  EXPECT_EQ(std::string::npos, r.body.find("a<b>"));
  EXPECT_EQ(std::string::npos, r.body.find("{{USER}}"));
  // The header shows the display name when there is one, as every page does.
  Exec("UPDATE nrvn_s_user SET display_name = 'Mia <Ops>' WHERE username = 'mid-user'");
  r = Send("GET", "/reports", mid);
  EXPECT_NE(std::string::npos, r.body.find("<div class=\"nv-user\">Mia &lt;Ops&gt;</div>")) << r.body.substr(0, 2000);
  EXPECT_EQ(std::string::npos, r.body.find(">mid-user<"));
}


TEST_P(ReportApiTest, PdfExportWindowsTitlesAndFileNames) {
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string cookie = SignIn("junior-user");
  const std::string badRange = "{\"ok\":false,\"error\":\"bad range\"}";
  for (const char* q : {"", "?from=0&to=5", "?from=100&to=100", "?from=-5&to=100", "?from=1&to=316224002",
                        "?from=&to=100"}) {
    const nv_http_reply_t r = Send("GET", std::string("/api/report.pdf") + q, cookie);
    EXPECT_EQ(200, r.status) << q;
    EXPECT_EQ(badRange, r.body) << q;
  }
  struct Case {
    std::string query, file, title;
    bool unknown;
  };
  const std::vector<Case> cases = {
      {"from=100&to=101", "availability", "Availability & alerts", false},
      {"type=availability" + Window(), "availability", "Availability & alerts", false},
      {"type=alerts" + Window(), "availability", "Availability & alerts", true},
      {"type=sensors&did=1" + Window(), "sensors", "Sensor performance", false},
      {"type=traffic" + Window(), "traffic", "Traffic summary", false},
      {"type=digest" + Window(), "digest", "Events & notifications", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const nv_http_reply_t r = Send("GET", "/api/report.pdf?" + c.query, cookie);
    ASSERT_EQ(200, r.status);
    EXPECT_EQ("application/pdf", r.HeaderValue("Content-Type"));
    EXPECT_EQ("attachment; filename=norvane-" + c.file + ".pdf", r.HeaderValue("Content-Disposition"));
    EXPECT_NE(std::string::npos, r.HeaderValue("Cache-Control").find("no-store"));
    EXPECT_EQ(std::to_string(r.body.size()), r.HeaderValue("Content-Length"));
    pdftest::CTempPdf file(r.body);
    const auto check = file.Check();
    EXPECT_EQ(0, check.status) << check.output;
    const std::string text = file.Text().output;
    EXPECT_NE(std::string::npos, text.find(c.title)) << text;
    if (c.query == "from=100&to=101") {
      EXPECT_NE(std::string::npos, text.find("01 Jan 1970 00:01 to 01 Jan 1970 00:01")) << text;
    } else {
      // the second head line is the window as the text report writes it
      EXPECT_NE(std::string::npos, text.find("14 Nov 2023 00:00 to 14 Nov 2023 01:00")) << text;
      EXPECT_EQ(std::string::npos, text.find(c.title + " -- ")) << "the first line is the head, not the body";
    }
    // the standard fonts show an apostrophe as a right quote
    EXPECT_EQ(c.unknown, text.find("Unknown report type ") != std::string::npos) << text;
  }
  // the availability export: the verdict paragraph, then the table
  const nv_http_reply_t a = Send("GET", "/api/report.pdf?type=availability" + Window(), cookie);
  pdftest::CTempPdf file(a.body);
  const std::string text = file.Text().output;
  const size_t fleet = text.find("Fleet: 4 devices");
  EXPECT_NE(std::string::npos, fleet) << text;
  EXPECT_NE(std::string::npos, text.find("alpha")) << text;
  const size_t verdict = text.find("VERDICT");
  EXPECT_LT(verdict, fleet) << text;
  // traffic without a flow store says so after the coverage paragraph
  const nv_http_reply_t t = Send("GET", "/api/report.pdf?type=traffic" + Window(), cookie);
  pdftest::CTempPdf traffic(t.body);
  EXPECT_NE(std::string::npos, traffic.Text().output.find("Flow collection is not active on this server."));
}

TEST_P(ReportApiTest, ScheduleSaveListDeleteAndRun) {
  const std::string mid = SignIn("mid-user");
  webhooktest::CWebhookReceiver* hook = webhooktest::CWebhookReceiver::Shared("");
  ASSERT_TRUE(hook);
  Exec("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, nconfig, enabled) VALUES (1, 'webhook', "
       "'ops \"hook\"', 'url=http://127.0.0.1:" + std::to_string(hook->Port()) + "/hook', 1)");
  Exec("INSERT INTO nrvn_s_notification_channel (ncid, ntype, ncname, nconfig, enabled) VALUES (2, 'email', 'off', "
       "'to=x@example.test', 0)");
  const std::string ok = "{\"ok\":true}";
  const std::string badArgs = "{\"ok\":false,\"error\":\"bad_args\"}";
  const std::string tooLong = "{\"ok\":false,\"error\":\"name_too_long\",\"field\":\"report name\",\"message\":\"The "
                              "report name is too long (128 characters at most).\"}";
  std::string four128, four130;
  for (int i = 0; i < 64; ++i) four128 += "%F0%9F%98%80";
  four130 = four128 + "%F0%9F%98%80";
  const std::string rest = "&rtype=availability&period=daily&at_hour=8&ncid=1&enabled=1";
  const struct {
    std::string form;
    std::string answer;
  } refusals[] = {
      {"rname=" + std::string(129, 'n') + rest, tooLong},
      {"rname=" + four130 + rest, tooLong},
      {"rname=" + rest, badArgs},
      {"rname=x&rtype=alerts&period=daily&at_hour=8&ncid=1", badArgs},
      {"rname=x&rtype=availability&period=hourly&at_hour=8&ncid=1", badArgs},
      {"rname=x&rtype=availability&period=daily&at_hour=24&ncid=1", badArgs},
      {"rname=x&rtype=availability&period=daily&at_hour=-1&ncid=1", badArgs},
      {"rname=x&rtype=availability&period=daily&at_hour=8&ncid=0", badArgs},
      {"rname=x&rtype=availability&period=daily&at_hour=8", badArgs},
  };
  for (const auto& c : refusals) EXPECT_EQ(c.answer, Post("/api/report/schedule/save", c.form, mid).body) << c.form;
  EXPECT_EQ("0", dbtest::FirstText(db_, "SELECT COUNT(*) FROM nrvn_s_report_schedule"));

  EXPECT_EQ("{\"ok\":true,\"rsid\":1}",
            Post("/api/report/schedule/save", "rname=" + std::string(128, 'n') + rest, mid).body);
  EXPECT_EQ("{\"ok\":true,\"rsid\":2}", Post("/api/report/schedule/save", "rname=" + four128 + rest, mid).body);
  EXPECT_EQ("{\"ok\":true,\"rsid\":3}",
            Post("/api/report/schedule/save",
                 "rname=Daily%20O'Neil&rtype=sensors&period=weekly&at_hour=6&dow=9&dom=3&did=1&ncid=1&enabled=1", mid)
                .body);
  const std::string audit = "SELECT action, entity_type, entity_id, detail FROM nrvn_s_audit_log ORDER BY alid";
  std::vector<std::string> rows = dbtest::Rows(db_, audit);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("rule.create|rule|3|created weekly report schedule \"Daily O'Neil\" (sensors)", rows[2]);
  EXPECT_EQ(0u, rows[0].find("rule.create|rule|1|created daily report schedule \"nnn"));
  // an update keeps last_sent_at; one of a missing schedule writes no row
  Exec("UPDATE nrvn_s_report_schedule SET last_sent_at=77 WHERE rsid=3");
  EXPECT_EQ(ok, Post("/api/report/schedule/save",
                     "rsid=3&rname=Daily%20O'Neil&rtype=sensors&period=weekly&at_hour=7&dow=9&ncid=1&enabled=0", mid)
                    .body);
  EXPECT_EQ("7|0|77", dbtest::FirstText(db_, "SELECT at_hour FROM nrvn_s_report_schedule WHERE rsid=3") + "|" +
                          dbtest::FirstText(db_, "SELECT enabled FROM nrvn_s_report_schedule WHERE rsid=3") + "|" +
                          dbtest::FirstText(db_, "SELECT last_sent_at FROM nrvn_s_report_schedule WHERE rsid=3"));
  EXPECT_EQ(ok, Post("/api/report/schedule/save", "rsid=99&rname=x" + rest, mid).body);
  rows = dbtest::Rows(db_, audit);
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ("rule.update|rule|3|updated weekly report schedule \"Daily O'Neil\" (sensors)", rows[3]);

  // last deliveries: by rsid, and a row without one by channel and name prefix
  const std::string nnn(128, 'n');
  Exec("INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail, rsid) VALUES (0, 1, 500, "
       "'failed', 'Daily O''Neil: smtp timeout', NULL)");
  Exec("INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail, rsid) VALUES (0, 1, 400, "
       "'failed', '" + nnn + ": " + std::string(300, 'e') + "', 1)");
  Exec("INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail, rsid) VALUES (0, 1, 600, "
       "'sent', 'Other: ok', 2)");
  Exec("INSERT INTO nrvn_s_notification_log (aid, ncid, sent_at, nstatus, ndetail, rsid) VALUES (7, 1, 900, "
       "'failed', 'Daily O''Neil: an alert row', NULL)");
  nv_http_reply_t r = Send("GET", "/api/report/schedules", mid);
  ASSERT_EQ(200, r.status);
  const std::string& list = r.body;
  EXPECT_EQ(0u, list.find("{\"ok\":true,\"now\":")) << list;
  EXPECT_NE(std::string::npos,
            list.find("{\"rsid\":3,\"name\":\"Daily O'Neil\",\"rtype\":\"sensors\",\"period\":\"weekly\",\"at_hour\":7,"
                      "\"dow\":9,\"dom\":0,\"did\":0,\"ncid\":1,\"enabled\":0,\"last_sent\":77,\"last_status\":"
                      "\"failed\",\"last_attempt\":500,\"last_error\":\"smtp timeout\",\"due_at\":0}"))
      << list;
  EXPECT_NE(std::string::npos, list.find("\"last_status\":\"failed\",\"last_attempt\":400,\"last_error\":\"" +
                                         std::string(237, 'e') + "...\",\"due_at\":"))
      << list;
  EXPECT_NE(std::string::npos, list.find("\"last_status\":\"sent\",\"last_attempt\":600,\"last_error\":\"\"")) << list;
  EXPECT_NE(std::string::npos,
            list.find("\"channels\":[{\"ncid\":2,\"name\":\"off\",\"ntype\":\"email\",\"enabled\":0},{\"ncid\":1,"
                      "\"name\":\"ops \\\"hook\\\"\",\"ntype\":\"webhook\",\"enabled\":1}]}"))
      << list;
  // schedules in name order: the daily ones before "Daily O'Neil" ("D" < "n"), the emoji last
  EXPECT_LT(list.find("\"rsid\":3,"), list.find("\"rsid\":1,"));
  EXPECT_LT(list.find("\"rsid\":1,"), list.find("\"rsid\":2,"));
  // Schedules that cannot be read are no empty list: 503 with the reason.
  Exec("ALTER TABLE nrvn_s_report_schedule RENAME TO nvt_away");
  const nv_http_reply_t unread = Send("GET", "/api/report/schedules", mid);
  Exec("ALTER TABLE nvt_away RENAME TO nrvn_s_report_schedule");
  EXPECT_EQ(503, unread.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"db_read_failed\",\"message\":\"the product database could not be read\"}", unread.body);

  // run now: delivered to the webhook, logged with its rsid, audited
  r = Post("/api/report/schedule/run", "rsid=1", mid);
  EXPECT_EQ("{\"ok\":true,\"result\":\"sent\"}", r.body);
  ASSERT_EQ(1u, hook->Controller().Posts().size());
  EXPECT_NE(std::string::npos, hook->Controller().Posts()[0].body.find("(availability)"))
      << hook->Controller().Posts()[0].body;
  EXPECT_EQ("sent|1", dbtest::FirstText(db_, "SELECT nstatus FROM nrvn_s_notification_log WHERE sent_at > 1000") +
                          "|" + dbtest::FirstText(db_, "SELECT rsid FROM nrvn_s_notification_log WHERE sent_at > 1000"));
  EXPECT_EQ("rule.update|rule|1|ran report schedule 1 on demand", dbtest::Rows(db_, audit).back());
  // a disabled channel: refused, no delivery row
  Exec("UPDATE nrvn_s_report_schedule SET ncid=2 WHERE rsid=2");
  EXPECT_EQ("{\"ok\":false,\"error\":\"delivery failed (see notification log)\"}",
            Post("/api/report/schedule/run", "rsid=2", mid).body);
  EXPECT_EQ("1", dbtest::FirstText(db_, "SELECT COUNT(*) FROM nrvn_s_notification_log WHERE sent_at > 1000"));
  // A report whose reads fail is not sent from the console, and a save or
  // delete the database does not take says why.
  const std::string notRead =
      "{\"ok\":false,\"error\":\"db_read_failed\",\"message\":\"The report was not sent: the product database "
      "could not be read, so the report could not be made whole. Try again once the database answers.\"}";
  Exec("ALTER TABLE nrvn_s_alert RENAME TO nvt_away");
  EXPECT_EQ(notRead, Post("/api/report/schedule/run", "rsid=1", mid).body);
  Exec("ALTER TABLE nvt_away RENAME TO nrvn_s_alert");
  EXPECT_EQ(1u, hook->Controller().Posts().size());
  Exec("ALTER TABLE nrvn_s_report_schedule RENAME TO nvt_away");
  EXPECT_EQ(notRead, Post("/api/report/schedule/run", "rsid=1", mid).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_saved\",\"message\":\"The schedule was not saved: the product database "
            "could not be written. Try again.\"}",
            Post("/api/report/schedule/save", "rname=x" + rest, mid).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_deleted\",\"message\":\"The schedule was not deleted: the product "
            "database could not be written. Try again.\"}",
            Post("/api/report/schedule/delete", "rsid=3", mid).body);
  Exec("ALTER TABLE nvt_away RENAME TO nrvn_s_report_schedule");
  EXPECT_EQ(1u, hook->Controller().Posts().size());

  // delete
  EXPECT_EQ(badArgs, Post("/api/report/schedule/delete", "rsid=0", mid).body);
  const size_t before = dbtest::Rows(db_, audit).size();
  EXPECT_EQ(ok, Post("/api/report/schedule/delete", "rsid=42", mid).body);
  EXPECT_EQ(before, dbtest::Rows(db_, audit).size());
  EXPECT_EQ(ok, Post("/api/report/schedule/delete", "rsid=3", mid).body);
  EXPECT_EQ("rule.delete|rule|3|deleted report schedule 3", dbtest::Rows(db_, audit).back());
  EXPECT_EQ("2", dbtest::FirstText(db_, "SELECT COUNT(*) FROM nrvn_s_report_schedule"));
  EXPECT_EQ("1", dbtest::FirstText(db_, "SELECT COUNT(*) FROM nrvn_s_notification_log WHERE rsid IS NULL AND aid=0"))
      << "delivery rows stay";
}

INSTANTIATE_TEST_SUITE_P(Dialects, ReportApiTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         reporttest::DatabaseName);

}  // namespace
