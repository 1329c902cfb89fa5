// The flows console in a running norvand: a console run in a namespace with
// only loopback and a veth interface holding 10.9.0.1, with the NetFlow
// port saved in the database as 9996. The start line names that port and
// its source, the listener binds it and stores softflowd's export; curl
// meets each gate of the flow routes, the page lists the veth address, and
// every answered request leaves its "[req]" line. With flows.db a folder
// the store does not open and the figures say so.
#include <unistd.h>

#include <filesystem>

#include "tests/norvand/console_poll_fixture.h"
#include "web/access/accounts/account.h"
#include "web/access/session.h"

namespace {

using FlowsConsoleRunTest = nvtest::ConsolePollFixture;

std::string Rows(const std::string& file, const std::string& sql) {
  CDBU db(CDBU::kSqlite);
  if (db.ConnectToDBServer(file.c_str()) != 0) return "cannot open " + file;
  std::string out;
  for (const std::string& r : dbtest::Rows(&db, sql)) out += r + "\n";
  return out;
}

std::string Status(const std::string& answer) { return answer.substr(answer.rfind('\n') + 1); }

TEST_F(FlowsConsoleRunTest, TheSavedPortIsInForceAndEachRouteKeepsItsGate) {
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 0;
    c.sysloglistenport = 0;
    c.traplistenport = 0;
    c.wineventenable = 0;
    c.sflowlistenport = 0;
  });
  SeedDatabase();
  AddDevice("exporter", "127.0.0.1");
  ASSERT_EQ(0, AppStateSetText("flow_nf_port", db_.get(), "9996"));
  std::map<std::string, std::string> cookie;
  for (const char* tier : {"junior", "mid", "senior"}) {
    int64_t uid = 0;
    std::string why;
    ASSERT_EQ(0, CreateLocalAccount(db_.get(), std::string(tier) + "-user", "pw", tier, time(nullptr), &uid, &why))
        << why;
    char token[65] = {};
    ASSERT_EQ(0, CreateSession(db_.get(), uid, time(nullptr), tier, token));
    cookie[tier] = std::string("-H 'Cookie: nvsid=") + token + "' ";
  }
  const std::string capture = (home_ / "capture.pcap").string();
  ASSERT_EQ(0, system(("/usr/bin/python3 '" + nvtest::SourceFile("tests/flows/listeners/write_capture.py") +
                       "' '" + capture + "'")
                          .c_str()));
  std::string why;
  startHere_ = true;
  const bool ran = RunInPrivateNetns(
      "ip link add d0 type veth peer name d1 && ip addr add 10.9.0.1/24 dev d0 && ip link set d1 up && ip link set d0 up", [&] {
        Start({"-console"});
        ASSERT_TRUE(WaitForLog("[netflow] listening on UDP 9996")) << Log();
        ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
        const std::string log = Log();
        EXPECT_NE(std::string::npos, log.find("[flows] settings: NetFlow UDP 9996 (settings), sFlow off (norvand.cnf), "
                                              "bind every interface (default), "))
            << log;
        ASSERT_EQ(0, system(("timeout 60 softflowd -r '" + capture + "' -n 127.0.0.1:9996 -v 9 -c none -p '" +
                             (home_ / "sf.pid").string() + "' -d >/dev/null 2>&1")
                                .c_str()));

        const std::string base = "http://127.0.0.1:8080";
        const std::string origin = "-H 'Origin: " + base + "' ";
        EXPECT_EQ("405", Status(Curl(cookie["senior"] + "-o /dev/null " + base + "/api/flows/enable")));
        const std::string junior = Curl(cookie["junior"] + origin + "--data 'addr=127.0.0.5' " + base +
                                        "/api/flows/enable");
        EXPECT_EQ("403", Status(junior)) << junior;
        EXPECT_NE(std::string::npos, junior.find("requires_mid")) << junior;
        const std::string mid = Curl(cookie["mid"] + base + "/api/flows/settings");
        EXPECT_EQ("403", Status(mid)) << mid;
        EXPECT_NE(std::string::npos, mid.find("requires_senior")) << mid;
        EXPECT_EQ("200", Status(Curl("-o /dev/null " + base + "/nv-flows.js")));
        EXPECT_EQ("401", Status(Curl("-o /dev/null " + base + "/api/flows/talkers")));
        EXPECT_EQ("404", Status(Curl(cookie["senior"] + "-o /dev/null " + base + "/API/FLOWS/TALKERS")));
        const std::string page = Curl(cookie["junior"] + base + "/flows");
        EXPECT_EQ("200", Status(page));
        EXPECT_NE(std::string::npos, page.find("<code class=\"addr\">10.9.0.1</code>")) << page;
        EXPECT_NE(std::string::npos, page.find("<code class=\"tgt\">UDP port 9996</code>")) << page;
        EXPECT_EQ(std::string::npos, page.find("sFlow v5"));
        for (const char* line : {"405 GET /api/flows/enable\n", "403 POST /api/flows/enable\n",
                                 "403 GET /api/flows/settings\n", "200 GET /nv-flows.js\n",
                                 "401 GET /api/flows/talkers\n", "404 GET /API/FLOWS/TALKERS\n", "200 GET /flows\n"})
          EXPECT_TRUE(WaitForStdout(line)) << line << Stdout();
        // the address softflowd sent was not made a device
        EXPECT_EQ(0, Scalar("SELECT COUNT(*) FROM nrvn_s_device WHERE primary_address='127.0.0.5'"));
        StopWithCtrlC();
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  const std::string flows = (home_ / "flows.db").string();
  EXPECT_EQ("127.0.0.1|netflow\n", Rows(flows, "SELECT exporter_ip, proto FROM nv_flow_exporter_seen WHERE packets > 0"));
  EXPECT_EQ("1\n", Rows(flows, "SELECT COUNT(*) FROM nv_flow_conv WHERE src='10.1.0.1' AND dst='10.2.0.1' AND "
                               "proto=6 AND dst_port=443"));
}

TEST_F(FlowsConsoleRunTest, AStoreThatDidNotOpenIsNoStoreForTheFigures) {
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 0;
    c.sysloglistenport = 0;
    c.traplistenport = 0;
    c.wineventenable = 0;
  });
  SeedDatabase();
  std::filesystem::create_directories(home_ / "flows.db");
  int64_t uid = 0;
  std::string why;
  ASSERT_EQ(0, CreateLocalAccount(db_.get(), "viewer", "pw", "junior", time(nullptr), &uid, &why)) << why;
  char token[65] = {};
  ASSERT_EQ(0, CreateSession(db_.get(), uid, time(nullptr), "junior", token));
  const std::string cookie = std::string("-H 'Cookie: nvsid=") + token + "' ";
  InNamespace([&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    const std::string base = "http://127.0.0.1:8080/api/flows/";
    for (const char* figure : {"talkers", "conversations", "talker?addr=10.0.0.1", "dscp", "ifaces"})
      EXPECT_EQ("{\"ok\":false,\"error\":\"flow store not available\"}\n200",
                Curl(cookie + "'" + base + figure + "'"))
          << figure;
    const std::string receiver = Curl(cookie + base + "receiver");
    EXPECT_EQ(0u, receiver.find("{\"ok\":true,\"now\":")) << receiver;
    EXPECT_EQ(0u, Curl(cookie + base + "sites").find("{\"ok\":true,\"local_flow\":true,\"sites\":[]}")) << receiver;
    StopWithCtrlC();
  });
}

}  // namespace
