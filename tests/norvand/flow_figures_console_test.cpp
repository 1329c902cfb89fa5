// The flow figure APIs of a running norvand: a console run in a loopback-
// only namespace with a country file beside the program (Debian's Perl
// writer), softflowd exporting a capture of public senders as NetFlow v9
// and pmacctd's sfprobe as sFlow v5 from the address of a monitored
// device, and a sender that is no device's. curl reads the top talkers with their countries, the receiver status with
// the exporter, its device, the unknown sender and an exporter whose
// collection is off, and every answer parses; the last hour's coverage
// counts the run from its start until now.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tests/flows/country/country_files.h"
#include "tests/norvand/console_poll_fixture.h"
#include "web/access/accounts/account.h"
#include "web/access/session.h"

namespace {

using FlowFiguresConsoleTest = nvtest::ConsolePollFixture;

std::string Status(const std::string& answer) { return answer.substr(answer.rfind('\n') + 1); }
std::string Body(const std::string& answer) { return answer.substr(0, answer.rfind('\n')); }

bool ParsesAsJson(const std::string& text, const std::filesystem::path& dir) {
  const std::string file = (dir / "answer.json").string();
  std::ofstream(file, std::ios::binary) << text;
  return system(("/usr/bin/node -e 'JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"))' '" + file +
                 "'").c_str()) == 0;
}

TEST_F(FlowFiguresConsoleTest, TalkersWithCountriesAndTheReceiverOfALiveExport) {
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 0;
    c.sysloglistenport = 0;
    c.traplistenport = 0;
    c.wineventenable = 0;
  });
  SeedDatabase();
  AddDevice("exporter", "127.0.0.1");
  // an exporter whose collection an operator turned off
  ASSERT_GE(db_->Update("INSERT INTO nrvn_s_flow_list (kind, pbid, subject, state, nvalue, updated_at) VALUES "
                        "('exporter', 0, '127.0.0.9', 0, 0, 1700000000)", -1), 0) << db_->LastErrorText();
  int64_t uid = 0;
  std::string why;
  ASSERT_EQ(0, CreateLocalAccount(db_.get(), "viewer", "pw", "junior", time(nullptr), &uid, &why)) << why;
  char token[65] = {};
  ASSERT_EQ(0, CreateSession(db_.get(), uid, time(nullptr), "junior", token));
  const std::string cookie = std::string("-H 'Cookie: nvsid=") + token + "' ";
  std::filesystem::create_directories(dir_ / "bin");
  const std::string copy = (dir_ / "bin" / "norvand").string();
  std::filesystem::copy_file(program_, copy);
  program_ = copy;
  ASSERT_TRUE(nvtest::PerlWriteCountryFile(dir_, dir_ / "bin" / "dbip-country-lite.mmdb", 6, 24,
                                           "DBIP-Country-Lite", "test countries",
                                           {{"::81.2.69.0/120", "GB", "United Kingdom", "EU"}}));
  const std::string capture = (home_ / "capture.pcap").string();
  ASSERT_EQ(0, system(("/usr/bin/python3 '" + nvtest::SourceFile("tests/norvand/write_public_capture.py") +
                       "' '" + capture + "'").c_str()));
  InNamespace([&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[netflow] listening on UDP 2055")) << Log();
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    ASSERT_EQ(0, system(("timeout 60 softflowd -r '" + capture + "' -n 127.0.0.1:2055 -v 9 -c none -p '" +
                         (home_ / "sf.pid").string() + "' -d >/dev/null 2>&1").c_str()));
    // the same capture as sFlow v5 by pmacctd's sfprobe, which waits at the
    // end of the file so that its plugin sends the last packets' samples too
    // (a core that ended with the file took the plugin and the last talkers'
    // samples with it on a busy machine); 20 s is long past the plugin's next
    // send, and the timeout's end (exit 124) is expected
    const std::string pm = (home_ / "pmacctd.conf").string();
    std::ofstream(pm) << "daemonize: false\npcap_savefile: " << capture << "\npcap_savefile_wait: true\n"
                      << "plugins: sfprobe[p]\nsfprobe_receiver[p]: 127.0.0.1:6343\nsfprobe_agentip[p]: 127.0.0.1\n"
                      << "sampling_rate[p]: 1\n";
    (void)!system(("timeout 20 pmacctd -f '" + pm + "' >/dev/null 2>&1").c_str());
    // a v5 datagram from 127.0.0.3, which is no device
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.3", &from.sin_addr);
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from));
    uint8_t v5[24 + 48] = {0, 5, 0, 1};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2055);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(static_cast<ssize_t>(sizeof v5), sendto(s, v5, sizeof v5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    close(s);
    ASSERT_TRUE(WaitForLog("[flow] flow data is arriving from 127.0.0.3")) << Log();

    const std::string base = "http://127.0.0.1:8080";
    std::string talkers;
    // The capture comes twice (NetFlow v9, then sFlow), each stored as it
    // arrives: the ranking below holds once both exports are all in, which
    // a loaded machine reaches seconds after the first talkers show.
    const auto ranked = [](const std::string& body) {
      size_t at = body.find("\"talkers\":[");
      if (at == std::string::npos) return false;
      for (const char* addr : {"10.1.0.9", "81.2.69.6", "81.2.69.5", "81.2.69.4", "81.2.69.3"}) {
        at = body.find(std::string("{\"addr\":\"") + addr + "\"", at);
        if (at == std::string::npos) return false;
      }
      return body.find("\"addr\":\"81.2.69.2\"") == std::string::npos;
    };
    ASSERT_TRUE(WaitFor([&] {
      talkers = Curl(cookie + "'" + base + "/api/flows/talkers?limit=5&countries=1&since=0'");
      return ranked(Body(talkers)) ? std::string("ranked") : talkers;
    }, "ranked")) << talkers;
    EXPECT_EQ("200", Status(talkers));
    const std::string t = Body(talkers);
    EXPECT_TRUE(ParsesAsJson(t, home_)) << t;
    size_t at = t.find("\"talkers\":[");
    ASSERT_NE(std::string::npos, at) << t;
    for (const char* addr : {"10.1.0.9", "81.2.69.6", "81.2.69.5", "81.2.69.4", "81.2.69.3"}) {
      const size_t next = t.find(std::string("{\"addr\":\"") + addr + "\"", at);
      EXPECT_NE(std::string::npos, next) << addr << " " << t;
      if (next != std::string::npos) at = next;
    }
    EXPECT_EQ(std::string::npos, t.find("\"addr\":\"81.2.69.2\"")) << t;
    EXPECT_NE(std::string::npos, t.find("\"cc\":\"GB\"")) << t;
    EXPECT_NE(std::string::npos, t.find("\"cc\":\"private\"")) << t;
    EXPECT_NE(std::string::npos, t.find("\"countries\":{")) << t;
    EXPECT_EQ(std::string::npos, t.find("\"complete_bytes\":null")) << t;
    EXPECT_NE(std::string::npos, t.find("\"geo\":{")) << t;
    EXPECT_NE(std::string::npos, t.find("United Kingdom")) << t;
    EXPECT_NE(std::string::npos, t.find("\"coverage\":{\"known\":true")) << t;
    EXPECT_NE(std::string::npos, t.find("\"clock\":\"server\"")) << t;
    // the run in a namespace with loopback alone is network-blind, yet its
    // listeners listen: the last hour is covered from the run's start until
    // now, once a beat has recorded them bound (a loaded machine's first
    // beat may come before they bind, and the next one a tick later)
    std::string hour;
    EXPECT_TRUE(WaitFor([&] {
      hour = Body(Curl(cookie + "'" + base + "/api/flows/talkers?since=" + std::to_string(time(nullptr) - 3600) + "'"));
      return hour;
    }, "\"judged_pct\":100.0,\"gaps\":[]")) << hour;
    const std::string remote = Body(Curl(cookie + "'" + base + "/api/flows/talkers?countries=1&since=0&pbid=2'"));
    EXPECT_NE(std::string::npos, remote.find("\"complete_bytes\":null")) << remote;

    const std::string receiver = Curl(cookie + base + "/api/flows/receiver");
    EXPECT_EQ("200", Status(receiver));
    const std::string r = Body(receiver);
    EXPECT_TRUE(ParsesAsJson(r, home_)) << r;
    EXPECT_NE(std::string::npos, r.find("\"netflow\"")) << r;
    EXPECT_NE(std::string::npos, r.find("\"sflow\"")) << r;
    EXPECT_NE(std::string::npos, r.find("127.0.0.1")) << r;
    EXPECT_NE(std::string::npos, r.find("\"silent_after_s\":")) << r;
    EXPECT_NE(std::string::npos, r.find("{\"exporter\":\"127.0.0.1\",\"proto\":\"netflow\"")) << r;
    EXPECT_NE(std::string::npos, r.find("\"proto\":\"sflow\"")) << r;
    EXPECT_NE(std::string::npos, r.find("\"status\":\"receiving\"")) << r;
    EXPECT_NE(std::string::npos, r.find("\"device\":\"exporter\"")) << r;
    const size_t unmonitored = r.find("\"unmonitored_exporters\":");
    ASSERT_NE(std::string::npos, unmonitored) << r;
    EXPECT_NE(std::string::npos, r.find("127.0.0.3", unmonitored)) << r;
    EXPECT_NE(std::string::npos, r.find("\"exporter_cfg\":{\"loaded\":true,\"max\":1024,\"rows\":[{\"addr\":"
                                        "\"127.0.0.9\",\"collect\":0,"))
        << r;
    EXPECT_NE(std::string::npos, r.find(",\"exporters_max\":256,\"exporters_over_cap_max\":1024,\"utc_offsets\":"))
        << r;
    for (const char* figure : {"conversations?since=0", "talker?addr=81.2.69.6&since=0", "dscp?since=0&apps=1",
                               "ifaces?since=0", "sites"}) {
      const std::string answer = Curl(cookie + "'" + base + "/api/flows/" + figure + "'");
      EXPECT_EQ("200", Status(answer)) << figure;
      EXPECT_TRUE(ParsesAsJson(Body(answer), home_)) << figure << " " << answer;
      EXPECT_EQ(0u, answer.find("{\"ok\":true,")) << figure << " " << answer;
    }
    StopWithCtrlC();
  });
}

}  // namespace
