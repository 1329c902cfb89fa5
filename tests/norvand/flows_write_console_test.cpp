// The flows console's write actions on a running norvand: a console run in a
// loopback-only namespace with softflowd exporting captures as NetFlow v9
// from a monitored device on 127.0.0.1, changed through the console API with
// a senior's session. Traffic to tcp/5001 exported before the rule "bench"
// keeps the name it had; once the rule is saved, and a sampling override of
// 10 is set for the exporter, the next minute's traffic to 5001 is "bench"
// (a rule's class) with ten times the bytes and packets nfdump totals of the
// same capture exported to nfcapd; with collection off, an export leaves no
// row and the receiver counts the exporter's refused datagrams; collection
// back on with no override deletes the exporter's row. Each export is
// followed by a datagram from a sender that is no device, whose log line
// says the export was handled. The start-up logs the rules in force.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "tests/norvand/console_poll_fixture.h"
#include "tests/service/source_tree.h"

namespace {

// p2s256 of "pw" with one iteration.
const char* kPwHash =
    "p2s256$1$00112233445566778899aabbccddeeff$1683cf8dfc1c3bff1ca706e549b34e229eb23cb4ef8b398b22bc7e9ec34f4957";

class FlowsWriteConsoleTest : public nvtest::CtrlCStopped<nvtest::ConsolePollFixture> {
 protected:
  std::string Jar() const { return (home_ / "cookies.txt").string(); }
  std::string Get(const std::string& path) { return Curl("-b '" + Jar() + "' 'http://127.0.0.1:8080" + path + "'"); }
  std::string Post(const std::string& path, const std::string& body) {
    return Curl("-b '" + Jar() + "' -H 'Origin: http://127.0.0.1:8080' --data '" + body + "' 'http://127.0.0.1:8080" +
                path + "'");
  }
  std::string Flows(const std::string& sql) {
    CDBU db(CDBU::kSqlite);
    if (db.ConnectToDBServer((home_ / "flows.db").c_str()) != 0) return "cannot open flows.db";
    std::string out;
    for (const std::string& r : dbtest::Rows(&db, sql)) out += r + "\n";
    return out;
  }
  std::string Capture(int port) {
    const std::string file = (home_ / ("port" + std::to_string(port) + ".pcap")).string();
    EXPECT_EQ(0, system(("/usr/bin/python3 '" + nvtest::SourceFile("tests/norvand/write_port_capture.py") +
                         "' " + std::to_string(port) + " '" + file + "'")
                            .c_str()));
    return file;
  }
  // Before norvand runs (WaitFor watches its process): up to two minutes.
  static bool Until(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
      if (done()) return true;
      usleep(20000);
    }
    return false;
  }
  // The bytes and packets nfcapd stored of softflowd's export of the
  // capture, as nfdump totals them ("-1|-1" when it could not tell).
  std::string OracleTotals(const std::string& capture) {
    const std::string dir = (home_ / "oracle").string();
    std::filesystem::create_directories(dir);
    const std::string log = (home_ / "oracle.log").string();
    const std::string pid = (home_ / "oracle.pid").string();
    EXPECT_EQ(0, system(("nfcapd -w '" + dir + "' -p 9996 -b 127.0.0.1 > '" + log + "' 2>&1 & echo $! > '" + pid +
                         "'").c_str()));
    EXPECT_TRUE(Until([&] { return nvtest::Slurp(log).find("Startup") != std::string::npos; })) << nvtest::Slurp(log);
    EXPECT_EQ(0, system(("timeout 60 softflowd -r '" + capture + "' -n 127.0.0.1:9996 -v 9 -c none -p '" +
                         (home_ / "sf-oracle.pid").string() + "' -d >/dev/null 2>&1")
                            .c_str()));
    EXPECT_EQ(0, system(("kill -TERM $(cat '" + pid + "')").c_str()));
    EXPECT_TRUE(Until([&] { return system(("kill -0 $(cat '" + pid + "') 2>/dev/null").c_str()) != 0; }));
    std::string bytes = "-1", packets = "-1";
    std::istringstream in(Shell("nfdump -R '" + dir + "' -I 2>&1"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Packets: ", 0) == 0) packets = line.substr(9);
      if (line.rfind("Bytes: ", 0) == 0) bytes = line.substr(7);
    }
    return bytes + "|" + packets;
  }
  // softflowd's export of the capture, then a datagram from marker, which
  // is no device: the listener takes datagrams in order, so once it logs the
  // marker as a new sender, it has handled the export.
  void Export(const std::string& capture, const char* marker) {
    ASSERT_EQ(0, system(("timeout 60 softflowd -r '" + capture + "' -n 127.0.0.1:2055 -v 9 -c none -p '" +
                         (home_ / "sf.pid").string() + "' -d >/dev/null 2>&1")
                            .c_str()));
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, marker, &from.sin_addr);
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from));
    uint8_t v5[24 + 48] = {0, 5, 0, 1};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2055);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(static_cast<ssize_t>(sizeof v5), sendto(s, v5, sizeof v5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    close(s);
    ASSERT_TRUE(WaitForLog(std::string("[flow] flow data is arriving from ") + marker)) << Log();
  }
};

TEST_F(FlowsWriteConsoleTest, RulesAndExporterOverridesApplyToTheNextMinutes) {
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 0;
    c.sysloglistenport = 0;
    c.traplistenport = 0;
    c.wineventenable = 0;
  });
  SeedDatabase();
  AddDevice("exporter", "127.0.0.1");
  const std::string user =
      "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, is_ldap) "
      "VALUES ('senior-user', '', '', '" + std::string(kPwHash) + "', 1, 1, 'senior', 0)";
  ASSERT_GE(db_->Update(user.c_str(), -1), 0) << db_->LastErrorText();
  const std::string bench = Capture(5001);
  const std::string other = Capture(6001);
  std::string before;
  std::string oracle;
  InNamespace([&] {
    oracle = OracleTotals(bench);
    ASSERT_EQ(oracle, "4200|30");
    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    ASSERT_TRUE(WaitForLog("[netflow] listening on UDP 2055")) << Log();
    ASSERT_TRUE(WaitForLog(" entries); 0 application rules in force\n")) << Log();
    const std::string login = Curl("-c '" + Jar() + "' -H 'Origin: http://127.0.0.1:8080' --data "
                                   "'username=senior-user&password=pw' 'http://127.0.0.1:8080/api/login'");
    ASSERT_NE(std::string::npos, login.find("\n200")) << login;

    // before the rule: its minute is written with the name it had
    Export(bench, "127.0.0.2");
    ASSERT_TRUE(WaitFor([&] { return Flows("SELECT COUNT(*) FROM nv_flow_app WHERE port=5001"); }, "1\n"))
        << Log();
    before = Flows("SELECT bucket_ts, app, cls, bytes, packets FROM nv_flow_app WHERE port=5001");

    EXPECT_EQ(Post("/api/flows/apprule", "op=save&name=bench&spec=tcp/5001"),
              "{\"ok\":true,\"changed\":1,\"applied\":true,\"rules\":1,\"flid\":1,\"message\":\"Saved. Traffic that "
              "arrives from now on is counted under bench; minutes already stored keep the application they were "
              "counted under.\"}\n200");
    EXPECT_EQ(Post("/api/flows/exporter/sampling", "addr=127.0.0.1&rate=10"),
              "{\"ok\":true,\"addr\":\"127.0.0.1\",\"sampling\":10,\"changed\":true,\"applied\":true}\n200");
    Export(bench, "127.0.0.3");

    // collection off: the next export is refused
    EXPECT_EQ(Post("/api/flows/exporter/collect", "addr=127.0.0.1&collect=0"),
              "{\"ok\":true,\"addr\":\"127.0.0.1\",\"collect\":0,\"changed\":true,\"applied\":true}\n200");
    Export(other, "127.0.0.4");
    const std::string receiver = Get("/api/flows/receiver");
    const std::string cfg = ",\"exporter_cfg\":{\"loaded\":true,\"max\":1024,\"rows\":[{\"addr\":\"127.0.0.1\","
                            "\"collect\":0,\"sampling\":10,\"refused\":";
    const size_t at = receiver.find(cfg);
    ASSERT_NE(at, std::string::npos) << receiver;
    EXPECT_GT(atoll(receiver.c_str() + at + cfg.size()), 0) << receiver.substr(at, 200);
    // back on, no override: the row goes
    EXPECT_EQ(Post("/api/flows/exporter/sampling", "addr=127.0.0.1&rate="),
              "{\"ok\":true,\"addr\":\"127.0.0.1\",\"sampling\":0,\"changed\":true,\"applied\":true}\n200");
    EXPECT_EQ(Post("/api/flows/exporter/collect", "addr=127.0.0.1&collect=1"),
              "{\"ok\":true,\"addr\":\"127.0.0.1\",\"collect\":1,\"changed\":true,\"applied\":true}\n200");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM nrvn_s_flow_list WHERE kind='exporter'"), 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='settings.save'"), 5);
    StopWithCtrlC();
  });
  // the stop writes the minutes still open
  EXPECT_EQ(Flows("SELECT bucket_ts, app, cls, bytes, packets FROM nv_flow_app WHERE port=5001 ORDER BY bucket_ts "
                  "LIMIT 1"),
            before);
  EXPECT_EQ(before.find("|bench|"), std::string::npos) << before;
  EXPECT_NE(before.find("|" + oracle + "\n"), std::string::npos) << before;
  // ten times nfdump's totals of the same export
  EXPECT_EQ(Flows("SELECT app, cls, bytes, packets FROM nv_flow_app WHERE port=5001 AND bucket_ts > (SELECT "
                  "MIN(bucket_ts) FROM nv_flow_app WHERE port=5001)"),
            "bench|1|42000|300\n");
  EXPECT_EQ(Flows("SELECT COUNT(*) FROM nv_flow_app WHERE port=6001"), "0\n");
  EXPECT_EQ(Flows("SELECT COUNT(*) FROM nv_flow_conv WHERE dst_port=6001"), "0\n");

  // the next start logs the rule in force
  InNamespace([&] {
    Start({"-console"});
    EXPECT_TRUE(WaitForLog(" entries); 1 application rule in force\n")) << Log();
    StopWithCtrlC();
  });
}

}  // namespace
