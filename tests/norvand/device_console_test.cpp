// The built norvand -console in a loopback-only network namespace on a
// SQLite data home with one device: curl signed in with the session cookie
// renames the device, a read-write API token starts a quick maintenance
// window on it, a read-only token may not write, and each request leaves one
// "[req]" line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <regex>
#include <string>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/norvand/norvand_fixture.h"
#include "web/access/accounts/api_token.h"

namespace {

class DeviceConsoleRunTest : public nvtest::CtrlCStopped<nvtest::NorvandFixture> {
 protected:
  static std::string Status(const std::string& answer) { return answer.substr(answer.rfind('\n') + 1); }
  static std::string Body(const std::string& answer) { return answer.substr(0, answer.rfind('\n')); }
};

TEST_F(DeviceConsoleRunTest, CurlRenamesADeviceAndStartsAWindowWithTheCookieAndWithTokens) {
  WriteConfig();
  int64_t did = 0;
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str())) << db.LastErrorText();
    ASSERT_EQ(0, CreateAllTablesIfNeeded(&db)) << db.LastErrorText();
    ASSERT_GE(db.Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, "
                        "is_custom, parent_device_id, tree_sequence, node_kind) VALUES ('fixture-edge', 'edge', "
                        "'127.0.0.2', 'discovered', 0, 1, 0, 0, 'device')",
                        -1, &did),
              1)
        << db.LastErrorText();
  }
  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  std::string user, secret;
  ASSERT_TRUE(ConsoleAdministrator(&user, &secret)) << Stdout();
  const std::string base = "http://127.0.0.1:8080";
  const std::string jar = (dir_ / "cookies").string();
  const std::string signIn =
      Curl("-c " + jar + " --data 'username=" + user + "&password=" + secret + "' " + base + "/api/login");
  ASSERT_EQ("200", Status(signIn)) << signIn;
  const std::string d = std::to_string(did);

  // The session cookie, from the console's own origin.
  const std::string renamed = Curl("-b " + jar + " -H 'Origin: " + base + "' --data 'did=" + d +
                                   "&name=Core%20switch' " + base + "/api/device/rename");
  EXPECT_EQ("{\"ok\":true,\"name\":\"Core switch\"}\n200", renamed);
  EXPECT_TRUE(WaitForStdout("200 POST /api/device/rename\n")) << Stdout();
  // The cookie from another site writes nothing.
  EXPECT_EQ("{\"ok\":false,\"error\":\"cross_site\"}\n403",
            Curl("-b " + jar + " -H 'Origin: https://attacker.example' --data 'did=" + d + "&name=x' " + base +
                 "/api/device/rename"));

  // API tokens of the administrator, made beside the running service.
  std::string rw, ro;
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str())) << db.LastErrorText();
    int64_t uid = 0, atid = 0;
    CDBU::SelectFirstInt64(&db, "SELECT uid FROM nrvn_s_user WHERE username='" + user + "'", &uid);
    ASSERT_GT(uid, 0);
    ASSERT_EQ(0, CreateApiToken(&db, "rw", uid, true, 0, time(nullptr), &rw, &atid));
    ASSERT_EQ(0, CreateApiToken(&db, "ro", uid, false, 0, time(nullptr), &ro, &atid));
  }
  const std::string window = Curl("-H 'Authorization: Bearer " + rw + "' --data 'did=" + d + "&minutes=30' " + base +
                                  "/api/device/maintenance");
  EXPECT_EQ("200", Status(window)) << window;
  EXPECT_TRUE(std::regex_match(Body(window), std::regex("\\{\"ok\":true,\"mwid\":\\d+,\"ends_at\":\\d+\\}"))) << window;
  EXPECT_EQ("{\"ok\":false,\"error\":\"read_only_token\"}\n403",
            Curl("-H 'Authorization: Bearer " + ro + "' --data 'did=" + d + "&name=x' " + base + "/api/device/rename"));
  const std::string adopt = Curl("-H 'Authorization: Bearer " + rw + "' --data 'did=" + d + "' " + base +
                                 "/api/device/name/adopt");
  EXPECT_EQ("200", Status(adopt)) << adopt;
  EXPECT_NE(std::string::npos, adopt.find("\"error\":\"no_discovered_name\"")) << adopt;
  // A read-only token reads.
  EXPECT_EQ("200", Status(Curl("-H 'Authorization: Bearer " + ro + "' " + base + "/api/device/sensors?did=" + d)));
  EXPECT_TRUE(WaitForStdout("200 GET /api/device/sensors\n")) << Stdout();
  EXPECT_EQ("200", Status(Curl("-H 'Authorization: Bearer " + ro + "' " + base + "/api/mib/list")));
  const std::string monitor = Curl("-H 'Authorization: Bearer " + ro + "' " + base + "/api/device/monitor?did=" + d);
  EXPECT_EQ("200", Status(monitor)) << monitor;
  EXPECT_NE(std::string::npos, monitor.find("{\"ok\":true,\"is_monitored\":")) << monitor;
  // A writing token reaches the sensor changes; a read-only one does not.
  const std::string pause = Curl("-H 'Authorization: Bearer " + rw + "' --data 'dpid=0' " + base +
                                 "/api/device/sensor/pause");
  EXPECT_NE(std::string::npos, pause.find("{\"ok\":false,\"error\":\"bad_dpid\",\"message\":")) << pause;
  EXPECT_NE("200", Status(Curl("-H 'Authorization: Bearer " + ro + "' --data 'dpid=0' " + base +
                               "/api/device/sensor/pause")));

  // The sensors tab, signed in: a sensor of the seeded catalog on the device.
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str())) << db.LastErrorText();
    int64_t pid = 0, dpid = 0;
    CDBU::SelectFirstInt64(&db, "SELECT MIN(pid) FROM nrvn_s_parameter_def WHERE category='performance'", &pid);
    ASSERT_GT(pid, 0);
    ASSERT_GE(db.Insert(("INSERT INTO nrvn_s_device_parameter (did, pid, enabled, last_status) VALUES (" + d + ", " +
                         std::to_string(pid) + ", 1, 'ok')").c_str(),
                        -1, &dpid),
              1)
        << db.LastErrorText();
  }
  const std::string tab =
      Curl("-b " + jar + " '" + base + "/api/device/sensors?did=" + d + "&sort=category&cat=performance'");
  ASSERT_EQ("200", Status(tab)) << tab;
  EXPECT_EQ(0u, tab.find("{\"did\":" + d + ",\"monitored_count\":1,\"available_count\":")) << tab;
  EXPECT_NE(std::string::npos, tab.find("\"monitored_html\":\"<tr class=\\\"sensor-cathead\\\" "
                                        "data-cat=\\\"performance\\\"")) << tab;
  EXPECT_NE(std::string::npos, tab.find("\"available_html\":\"")) << tab;
  const std::string mon = Curl("-b " + jar + " '" + base + "/api/device/sensors?did=" + d + "&parts=mon'");
  ASSERT_EQ("200", Status(mon)) << mon;
  EXPECT_EQ(std::string::npos, mon.find("available_")) << mon;
  const std::string page = Curl("-b " + jar + " '" + base + "/device/sensors?did=" + d + "'");
  ASSERT_EQ("200", Status(page));
  EXPECT_NE(std::string::npos, page.find("<h1>Manage sensors of Core switch</h1>")) << page;
  // The device page over the service's own stores and event store, for
  // every range: signed in, with a read-only token, and without either.
  for (const char* range : {"24h", "7d", "30d", "7D"}) {
    const std::string device =
        Curl("-b " + jar + " '" + base + "/device?did=" + d + "&range=" + range + "&tabs=" + d + ",99'");
    ASSERT_EQ("200", Status(device)) << device;
    EXPECT_NE(std::string::npos, device.find("<h1 data-dd-name>Core switch</h1>")) << device;
    EXPECT_NE(std::string::npos, device.find("<h2>Sensors — 1</h2>")) << device;
    EXPECT_NE(std::string::npos, device.find("&amp;tabs=" + d + ",99")) << device;
    EXPECT_NE(std::string::npos, device.find("</body></html>")) << device;
  }
  const std::string readOnly = Curl("-H 'Authorization: Bearer " + ro + "' '" + base + "/device?did=" + d + "'");
  ASSERT_EQ("200", Status(readOnly)) << readOnly;
  EXPECT_NE(std::string::npos, readOnly.find("<h1 data-dd-name>Core switch</h1>")) << readOnly;
  const std::string unknown = Curl("-b " + jar + " '" + base + "/device?did=987654'");
  ASSERT_EQ("200", Status(unknown)) << unknown;
  EXPECT_NE(std::string::npos, unknown.find("<h1>Device not found</h1>")) << unknown;
  const std::string anonymous = Curl("-o /dev/null -D - '" + base + "/device?did=" + d + "'");
  EXPECT_EQ("302", Status(anonymous)) << anonymous;
  EXPECT_NE(std::string::npos, anonymous.find("ocation: /login")) << anonymous;

  kill(pid_, SIGINT);
  const int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str())) << db.LastErrorText();
  std::string name;
  CDBU::SelectFirstText(&db, "SELECT display_name FROM nrvn_s_device WHERE did=" + d, &name);
  EXPECT_EQ("Core switch", name);
  int64_t windows = 0, audits = 0;
  CDBU::SelectFirstInt64(&db, "SELECT COUNT(*) FROM nrvn_s_maint_window WHERE did=" + d, &windows);
  CDBU::SelectFirstInt64(&db, "SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action IN ('device.update', 'maint.save')",
                         &audits);
  EXPECT_EQ(1, windows);
  EXPECT_EQ(2, audits);
  const std::string all = Stdout();
  size_t lines = 0;
  for (size_t at = all.find("POST /api/device/rename\n"); at != std::string::npos;
       at = all.find("POST /api/device/rename\n", at + 1))
    ++lines;
  EXPECT_EQ(3u, lines) << "one [req] line per rename request, refused ones too";
}

}  // namespace
