// A console run in its own network namespace whose sensors are all added
// through the console's JSON API, as a new user would, against real peers
// that break their answers: sshd running `yes 7`, `yes` and a slow printer;
// HTTP servers that reset inside the status line, the headers and the body,
// beside one that answers in slow pieces; snmpd answering a slow OID while a
// racing sender answers first from the agent's own address and port, and a
// second agent that does not know the device's community. The devices'
// monitoring is turned on after the first cycle; the second agent's device
// is down then. The sensors tab (/api/device/sensors) shows each failure's
// sentence, the events API that device's outage "detected when monitoring
// began", and a custom SNMP sensor without its OID is refused at save.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "service/net/socket_helpers.h"
#include "tests/norvand/console_poll_fixture.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/protocols/snmp/snmp_racing_sender.h"

namespace {

namespace fs = std::filesystem;

class ConsoleBrokenAnswersTest : public nvtest::CtrlCStopped<nvtest::ConsolePollFixture> {
 protected:
  static std::string Status(const std::string& answer) { return answer.substr(answer.rfind('\n') + 1); }
  // A POST with the session cookie, each field URL-encoded.
  std::string Post(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string args = "-b " + jar_ + " -H 'Origin: " + kBase + "'";
    for (const auto& [k, v] : fields) args += " --data-urlencode '" + k + "=" + v + "'";
    return Curl(args + " " + kBase + path);
  }
  // A custom sensor of the device: the answer of the save.
  std::string AddCustom(int64_t did, const std::string& name, const std::string& method, const std::string& key,
                        const std::string& value) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"did", std::to_string(did)}, {"name", name},          {"code", "c_" + name},
        {"method", method},           {"value_type", "gauge"}, {"category", "performance"},
        {"subcategory", "cpu"}};
    if (!key.empty()) fields.push_back({key, value});
    return Post("/api/device/sensor/custom", fields);
  }
  // The reason the sensors tab shows for the sensor named name, as text
  // (empty when it shows none), or its value after "value:".
  std::string Shown(int64_t did, const std::string& name) {
    const std::string tab = Curl("-b " + jar_ + " '" + kBase + "/api/device/sensors?did=" + std::to_string(did) +
                                 "&parts=mon'");
    const size_t at = tab.find(">" + name + "</a>");
    if (at == std::string::npos) return "no row";
    const size_t end = std::min(tab.find("<tr", at), tab.size());
    const std::string row = tab.substr(at, end - at);
    const std::string open = "sr-reason\\\">";
    const size_t r = row.find(open);
    if (r == std::string::npos) {
      const size_t v = row.find("<span class=\\\"mono\\\">");
      if (v == std::string::npos) return "nothing shown";
      const size_t b = v + 21;
      return "value:" + row.substr(b, row.find('<', b) - b);
    }
    std::string text = row.substr(r + open.size(), row.find("</span>", r) - r - open.size());
    const size_t alert = text.find(" &mdash; in the alert opened");
    if (alert != std::string::npos) text.resize(alert);
    // The JSON string's escapes, then the page's entities.
    const std::pair<std::string, std::string> entities[] = {
        {"\\\"", "\""}, {"\\\\", "\\"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
      for (size_t i = text.find(from); i != std::string::npos; i = text.find(from, i + to.size()))
        text.replace(i, from.size(), to);
    return text;
  }
  // Waits (at most three minutes) until every named sensor was polled after
  // the given time.
  bool WaitPolled(const std::vector<std::string>& names, int64_t after) {
    std::string in;
    for (const std::string& n : names) in += (in.empty() ? "'c_" : ",'c_") + n + "'";
    const std::string sql = "SELECT COUNT(*) FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def p ON p.pid = "
                            "dp.pid WHERE p.code IN (" + in + ") AND COALESCE(dp.last_polled_at,0) > " +
                            std::to_string(after);
    for (int i = 0; i < 1800; ++i) {
      if (Scalar(sql) == static_cast<int64_t>(names.size())) return true;
      nvtest::SleepMs(100);
    }
    return false;
  }
  static constexpr const char* kBase = "http://127.0.0.1:8080";
  std::string jar_;
};

constexpr const char* kSlowOid = "1.3.6.1.4.1.8072.9999.1.0";

TEST_F(ConsoleBrokenAnswersTest, EachBrokenAnswerFailsItsSensorAndTheSensorsTabSaysWhatHappened) {
  NV_NEED_PROGRAM(snmpd, "snmpd");
  if (access("/usr/sbin/sshd", X_OK) != 0) NV_SKIP_OR_FAIL("no /usr/sbin/sshd (scripts/packages/test/ssh.txt)");
  if (access("/usr/bin/vmstat", X_OK) != 0) NV_SKIP_OR_FAIL("no /usr/bin/vmstat (scripts/packages/test/ssh.txt)");
  WriteConfig();
  SeedDatabase();
  QuietSelfDevice(db_.get());
  // One sensor of the server's own device marks each cycle in the log; the
  // built-in device is no part of the availability judging.
  ASSERT_EQ(1, db_->Update("UPDATE nrvn_s_device_parameter SET enabled=1 WHERE dpid=(SELECT MIN(dpid) FROM "
                           "nrvn_s_device_parameter)", -1))
      << db_->LastErrorText();
  const int64_t peers = AddDevice("peers", "127.0.0.1");
  const int64_t quiet = AddDevice("quiet-agent", "127.0.0.2");
  ASSERT_GE(db_->Update("UPDATE nrvn_s_device SET is_monitored=0", -1), 2);
  jar_ = (dir_ / "cookies").string();

  const fs::path sshd = home_ / "sshd";
  fs::create_directories(sshd);
  const std::string d = sshd.string();
  const std::string sshPassword = "pw-" + std::to_string(getpid()) + "-Ok";
  // A veth pair up in the namespace: the host network canary finds an
  // interface that is not loopback, so devices are judged up or down.
  const std::string setup =
      "set -e; ip link add nvba0 type veth peer name nvba1 && ip link set nvba0 up && ip link set nvba1 up; d='" + d +
      "'; ssh-keygen -q -t ed25519 -N '' -f \"$d/hostkey\"; "
      "cp /etc/passwd \"$d/passwd\"; cp /etc/shadow \"$d/shadow\"; "
      "echo 'nvsshtest:x:4242:4242::/tmp:/bin/sh' >> \"$d/passwd\"; "
      "echo \"nvsshtest:$(openssl passwd -6 '" + sshPassword + "'):19000:0:99999:7:::\" >> \"$d/shadow\"; "
      "printf 'Port 22\\nListenAddress 127.0.0.1\\nHostKey %s/hostkey\\nUsePAM no\\nPasswordAuthentication yes\\n"
      "KbdInteractiveAuthentication no\\nPermitRootLogin no\\nStrictModes no\\nPidFile %s/sshd.pid\\n' "
      "\"$d\" \"$d\" > \"$d/sshd_config\"; "
      "unshare -m --propagation private sh -c \"mount -t tmpfs tmpfs /run && mkdir -p /run/sshd && "
      "mount --bind $d/passwd /etc/passwd && mount --bind $d/shadow /etc/shadow && "
      "exec /usr/sbin/sshd -f $d/sshd_config -E $d/sshd.log\"";
  const std::string community = "nvbroken" + std::to_string(getpid());
  std::map<std::string, std::string> shown;  // sensor name -> what the tab shows
  std::map<std::string, std::string> saved;  // what a save answered
  std::string events;
  std::map<std::string, int> ports;
  int raced = 0;  // the racing sender's datagrams
  std::string why;
  startHere_ = true;  // norvand starts in the namespace made here, beside its peers
  const bool ran = RunInPrivateNetns(setup, [&] {
    // Two agents: one that knows the community and answers the slow OID
    // once raced, one on 127.0.0.2 that knows another community.
    CScratchDir dir;
    // The slow OID is answered once the racer below has sent its datagram
    // (its mark file), at most 10 s on.
    const std::string mark = dir.Path() + "/raced";
    std::ofstream(dir.Path() + "/slow.sh") << "[ \"$1\" = -g ] || exit 0\ni=0\nwhile [ ! -e " << mark
                                           << " ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\nrm -f "
                                           << mark << "\necho \"$2\"\necho integer\necho 7\n";
    std::ofstream(dir.Path() + "/a.conf") << "agentaddress udp:127.0.0.1:161\nrocommunity " << community
                                          << " default\npass .1.3.6.1.4.1.8072.9999 /bin/sh " << dir.Path()
                                          << "/slow.sh\n";
    std::ofstream(dir.Path() + "/b.conf") << "agentaddress udp:127.0.0.2:161\nrocommunity not-" << community
                                          << " default\n";
    fs::create_directories(dir.Path() + "/a");
    fs::create_directories(dir.Path() + "/b");
    CPeerProcess agent, other;
    setenv("SNMP_PERSISTENT_DIR", (dir.Path() + "/a").c_str(), 1);
    ASSERT_TRUE(agent.Start({snmpd, "-f", "-C", "-c", dir.Path() + "/a.conf", "-Lo"}, dir.Path() + "/a.log"));
    setenv("SNMP_PERSISTENT_DIR", (dir.Path() + "/b").c_str(), 1);
    ASSERT_TRUE(other.Start({snmpd, "-f", "-C", "-c", dir.Path() + "/b.conf", "-Lo"}, dir.Path() + "/b.log"));
    unsetenv("SNMP_PERSISTENT_DIR");
    const std::string probe =
        "snmpget -v2c -c " + community + " -t 0.2 -r 0 127.0.0.1 .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1";
    ASSERT_TRUE(WaitUntil([&] { return system(probe.c_str()) == 0; }, 10000)) << agent.Log();
    ASSERT_TRUE(WaitUntil([] { return TcpPortProbe("127.0.0.1", 22, 500) == 1; }, 30000)) << "sshd did not listen";
    snmptest::CSnmpRacingSender racer(161, snmptest::CSnmpRacingSender::kJunk, mark);
    ASSERT_TRUE(racer.ok) << racer.why;
    // HTTP servers that break off their answers, and one that answers in slow pieces.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const std::string bodyHead = head + "Content-Length: 40\r\n\r\n";
    using Pieces = std::vector<std::string>;
    auto serve = [](Pieces p) { return [p](const std::string&) { return p; }; };
    CScriptedServer inStatusLine(serve({"HTTP/1.1 2"}), 0, CScriptedServer::kReset);
    CScriptedServer inHeaders(serve({head}), 0, CScriptedServer::kReset);
    CScriptedServer inBody(serve({bodyHead, "{\"v\":1"}), 0, CScriptedServer::kReset);
    CScriptedServer slowPieces(serve({"HTTP/1.1 200 OK\r\n", "Content-Length: 8\r\n", "\r\n{\"v\"", ":12}"}));
    ports = {{"reset_status", inStatusLine.port}, {"reset_headers", inHeaders.port}, {"reset_body", inBody.port},
             {"slow_pieces", slowPieces.port}};

    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    std::string admin, secret;
    ASSERT_TRUE(ConsoleAdministrator(&admin, &secret)) << Stdout();
    ASSERT_EQ("200", Status(Curl("-c " + jar_ + " --data 'username=" + admin + "&password=" + secret +
                                 "' " + kBase + "/api/login")));
    // The devices' credentials and sensors, through the console's API.
    const std::string p = std::to_string(peers), q = std::to_string(quiet);
    ASSERT_EQ("{\"ok\":true}\n200",
              Post("/api/device/ssh/save", {{"did", p}, {"user", "nvsshtest"}, {"password", sshPassword}}));
    for (const std::string& did : {p, q})
      ASSERT_EQ("{\"ok\":true}\n200",
                Post("/api/device/snmp/save", {{"did", did}, {"version", "v2c"}, {"community", community}}));
    const struct {
      int64_t did;
      const char* name;
      const char* method;
      std::string key, value;
    } sensors[] = {
        {peers, "yes_seven", "ssh", "collection_config", "command=yes 7"},
        {peers, "yes_y", "ssh", "collection_config", "command=yes"},
        {peers, "slow_printer", "ssh", "collection_config", "command=vmstat 1"},
        {peers, "reset_status", "http", "collection_config",
         "metric=status;port=" + std::to_string(ports["reset_status"])},
        {peers, "reset_headers", "http", "collection_config",
         "metric=status;port=" + std::to_string(ports["reset_headers"])},
        {peers, "reset_body", "http", "collection_config",
         "metric=json;jsonpath=v;port=" + std::to_string(ports["reset_body"])},
        {peers, "slow_pieces", "http", "collection_config",
         "metric=json;jsonpath=v;port=" + std::to_string(ports["slow_pieces"])},
        {peers, "raced_oid", "snmp", "oid", kSlowOid},
        {quiet, "unknown_community", "snmp", "oid", kSlowOid},
    };
    std::vector<std::string> names;
    for (const auto& s : sensors) {
      const std::string a = AddCustom(s.did, s.name, s.method, s.key, s.value);
      ASSERT_EQ(0u, a.find("{\"ok\":true,")) << s.name << ": " << a;
      names.push_back(s.name);
    }
    saved["no_oid"] = AddCustom(peers, "no_oid", "snmp", "", "");
    // Monitoring turned on after the first cycle.
    ASSERT_TRUE(WaitFor([&] { return std::string(PollCycles() >= 1 ? "done" : ""); }, "done")) << Log();
    const int64_t enabled = time(nullptr);
    for (int64_t did : {peers, quiet}) {
      const std::string on = Post("/api/device/monitor", {{"did", std::to_string(did)}, {"enable", "1"}});
      ASSERT_EQ(0u, on.find("{\"ok\":true")) << on;
    }
    const bool polled = WaitPolled(names, enabled - 1);
    if (polled) {
      for (const std::string& n : names) shown[n] = Shown(n == "unknown_community" ? quiet : peers, n);
      for (int i = 0; i < 600 && events.find("device quiet-agent down") == std::string::npos; ++i) {
        events = Curl("-b " + jar_ + " '" + kBase + "/api/events?kind=4&limit=500'");
        if (events.find("device quiet-agent down") == std::string::npos) nvtest::SleepMs(100);
      }
    }
    raced = racer.Sent();
    kill(pid_, SIGINT);
    WaitExit();
    // The sensors' rows, for a run whose sensors were not all polled.
    std::string rows;
    if (!polled)
      for (const std::string& r : dbtest::Rows(db_.get(), "SELECT p.code, dp.did, COALESCE(dp.last_polled_at,0), "
                                                          "COALESCE(dp.last_status,'') FROM nrvn_s_device_parameter dp "
                                                          "JOIN nrvn_s_parameter_def p ON p.pid = dp.pid"))
        rows += r + "\n";
    ASSERT_TRUE(polled) << rows << Log();
  }, &why);
  // sshd goes however the body ended.
  std::ifstream pid(sshd / "sshd.pid");
  long sshdPid = 0;
  if (pid >> sshdPid && sshdPid > 1) kill(static_cast<pid_t>(sshdPid), SIGTERM);
  if (!ran) NV_SKIP_OR_FAIL(why);
  ASSERT_FALSE(HasFatalFailure());

  auto at = [&](const char* name) { return "127.0.0.1 (TCP port " + std::to_string(ports[name]) + ")"; };
  const std::map<std::string, std::string> want = {
      {"yes_seven", "The command at 127.0.0.1:22 printed more than 64 KiB, more than the sensor reads; its first line "
                    "was \"7\"."},
      {"yes_y", "The command at 127.0.0.1:22 printed more than 64 KiB, more than the sensor reads; its first line was "
                "\"y\"."},
      {"reset_status", "Reset: the connection to " + at("reset_status") +
                           " was reset after 10 bytes of the answer, inside its status line"},
      {"reset_headers", "Reset: the connection to " + at("reset_headers") +
                            " was reset after 49 bytes of the answer, inside its headers"},
      {"reset_body", "Reset: the connection to " + at("reset_body") +
                         " was reset after 77 bytes of the answer, before the end of its body (6 of the 40 bytes its "
                         "Content-Length announced)"},
      {"slow_pieces", "value:12"},
      {"raced_oid", "value:7"},
      {"unknown_community", "No answer from the SNMP agent at 127.0.0.2 (UDP port 161) within the time-out of 1500 "
                            "ms: 1 unreadable datagram came from its address and was dropped, no answer to the "
                            "request"},
  };
  for (const auto& [name, text] : want) EXPECT_EQ(text, shown[name]) << name;
  EXPECT_GE(raced, 2) << "the racing sender answered both agents' GETs first";
  EXPECT_EQ(0u, shown["slow_printer"].find("The command at 127.0.0.1:22 was still sending output after "))
      << shown["slow_printer"];
  // The agent that does not answer leaves its device down, found so when
  // its monitoring began, after the start.
  EXPECT_NE(std::string::npos, events.find("\"message\":\"device quiet-agent down (detected when monitoring began)\""))
      << events;
  EXPECT_EQ(std::string::npos, events.find("detected at service start")) << events;
  EXPECT_EQ("{\"ok\":false,\"error\":\"missing_setting\",\"field\":\"oid\",\"message\":\"A sensor of the method SNMP "
            "needs \\\"oid\\\" (OID), and the form leaves it empty.\"}\n200",
            saved["no_oid"]);
}

}  // namespace
