// Flows at a probe's site, end to end: the console's flow row switches
// collection on for an enrolled probe, softflowd in the site namespace
// exports a capture as NetFlow v9 to nfcapd, which keeps its own copy and
// repeats every datagram to the probe's NetFlow port; one period later the
// central's flows.db holds the probe's talker, conversation and DSCP rows
// (softflowd reading a file names no interface), the talkers' bytes equal to what nfdump reads from nfcapd's
// file. The health beat's flow fields reach "/api/probes" (the sFlow port
// held by another program shows unbound); raw forwarding puts the records
// into the central's minute tables under the probe's id; a pause stops the
// receivers; the stop closes flows-probe.db.
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "tests/collectors/net/peer_fixtures.h"
#include "tests/probes/agent/probe_console/agent_fixture.h"
#include "tests/telemetry/event_store_view.h"

namespace fs = std::filesystem;

namespace {

class AgentFlowsConsole : public nvtest::AgentConsoleFixture {
 protected:
  std::string FlowRows(const std::string& sql) {
    CDBU db(CDBU::kSqlite);
    if (db.ConnectToDBServer((home_ / "flows.db").c_str()) != 0) return "";
    std::string out;
    for (const std::string& r : dbtest::Rows(&db, sql)) out += r + "\n";
    return out;
  }
  std::string Events(const std::string& like) {
    CDBU db(CDBU::kSqlite);
    const std::string events = (home_ / "events.db").string();
    if (db.ConnectToDBServer(events.c_str()) != 0) return "";
    for (const std::string& s : teltest::EventStoreViewStatements(events))
      if (db.Update(s.c_str(), static_cast<int32_t>(s.size())) < 0) return "";
    std::string out;
    for (const std::string& r :
         dbtest::Rows(&db, "SELECT message FROM nv_event WHERE message LIKE '" + like + "' ORDER BY eid"))
      out += r + "\n";
    return out;
  }
  std::string ProbesJson() { return Curl("-b " + jar_ + " http://127.0.0.1:8080/api/probes"); }
};

TEST_F(AgentFlowsConsole, SiteNetflowReachesTheCentralAsPeriodSummariesThatMatchNfdump) {
  const std::string softflowd = FindProgram("softflowd"), nfcapd = FindProgram("nfcapd"),
                    nfdump = FindProgram("nfdump"), nsenter = FindProgram("nsenter");
  ASSERT_FALSE(softflowd.empty() || nfcapd.empty() || nfdump.empty()) << "softflowd and nfdump are needed";
  ASSERT_NO_FATAL_FAILURE(PrepareCentral());
  const std::string site = (dir_ / "site").string();
  fs::create_directories(site + "/nfcapd");
  const std::string capture = site + "/flows.pcap";
  const std::string writer = nvtest::SourceFile("tests/probes/agent/probe_console/write_site_flows.py");
  ASSERT_EQ(0, system(("/usr/bin/python3 '" + writer + "' '" + capture + "'").c_str()));
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(StartCentralAndLinks());
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfig());
    // Another program holds the sFlow port on the probe.
    CPeerProcess holder;
    ASSERT_TRUE(holder.Start({nsenter, "-t", std::to_string(probeNs_.Pid()), "-n", "/usr/bin/python3", "-c",
                              "import socket,time\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                              "s.bind(('0.0.0.0',6343))\nopen('" + site + "/held','w').close()\ntime.sleep(900)"},
                             site + "/holder.log"));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(site + "/held"); }, 20000)) << holder.Log();
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitProbeLog("[agent] connected to 198.51.100.1:8444")) << ProbeLog() << ProbeOut();
    ASSERT_NO_FATAL_FAILURE(SignIn());
    const std::string pbid = std::to_string(Pbid());
    const std::string on = Post("/api/probe/flowcfg", "pbid=" + pbid + "&enable=1&nf_port=2055&sf_port=6343&"
                                                      "period_s=60&topn=10&ship_raw=0");
    ASSERT_NE(std::string::npos, on.find("\"ok\":true")) << on;
    ASSERT_TRUE(WaitUntil([&] {
      return ProbeOut().find("[flow] site-local collection started (netflow:2055 sflow:6343, period 60s, top-10)") !=
             std::string::npos;
    }, 90000)) << ProbeOut() << ProbeLog();
    ASSERT_TRUE(WaitProbeLog("[netflow] listening on UDP 2055")) << ProbeLog();
    ASSERT_TRUE(WaitUntil([&] { return !Events("flow collection enabled (%").empty(); }, 60000)) << Log();
    EXPECT_EQ("flow collection enabled (netflow:2055 sflow:6343, period 60s, top-10, raw off)\n",
              Events("flow collection enabled (%"));
    struct stat st {};
    ASSERT_EQ(0, stat((ProbeData() / "flows-probe.db").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    // nfcapd keeps the site's copy and repeats each datagram to the probe.
    const std::string ns = std::to_string(site_.Pid());
    CPeerProcess collector;
    ASSERT_TRUE(collector.Start({nsenter, "-t", ns, "-n", nfcapd, "-w", site + "/nfcapd", "-b", "127.0.0.1", "-p",
                                 "9995", "-R", "203.0.113.1/2055", "-P", site + "/nfcapd.pid"},
                                site + "/nfcapd.log"));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(site + "/nfcapd.pid"); }, 20000)) << collector.Log();
    ASSERT_TRUE(site_.Run("timeout 60 " + softflowd + " -r '" + capture + "' -n 127.0.0.1:9995 -v 9 -c none -p '" +
                          site + "/sf.pid' -d >/dev/null 2>&1"));
    // The probe's exporter and then, a period later, the central's rows.
    const std::string kinds = "SELECT kind, COUNT(*) FROM nv_flow_summary WHERE pbid=" + pbid +
                              " GROUP BY kind ORDER BY kind";
    ASSERT_TRUE(WaitUntil([&] {
      const std::string k = FlowRows(kinds);
      return k.find("1|") != std::string::npos && k.find("2|") != std::string::npos &&
             k.find("4|") != std::string::npos;
    }, 200000)) << FlowRows(kinds) << ProbeOut() << ProbeLog();
    EXPECT_NE(std::string::npos, ProbeOut().find("[flow] shipped ")) << ProbeOut();

    // nfcapd's file: the bytes per source as nfdump reads them.
    ASSERT_EQ(0, system(("kill -TERM $(cat '" + site + "/nfcapd.pid')").c_str()));
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(site + "/nfcapd.pid"); }, 20000)) << collector.Log();
    const std::string dump = Shell(nfdump + " -R '" + site + "/nfcapd' -q -N -A srcip -o 'fmt:%sa %byt' 2>&1");
    std::map<std::string, uint64_t> sent;
    std::istringstream lines(dump);
    for (std::string address, bytes; lines >> address >> bytes;) sent[address] += std::stoull(bytes);
    ASSERT_EQ(13u, sent.size()) << dump;
    std::map<std::string, uint64_t> shipped;
    std::istringstream rows(FlowRows("SELECT a, SUM(bytes) FROM nv_flow_summary WHERE pbid=" + pbid +
                                     " AND kind=1 GROUP BY a"));
    for (std::string line; std::getline(rows, line);) {
      const size_t bar = line.find('|');
      shipped[line.substr(0, bar)] = std::stoull(line.substr(bar + 1));
    }
    // The top ten talkers: 10.20.0.3 to 10.20.0.12, each as nfdump saw it.
    ASSERT_EQ(10u, shipped.size()) << FlowRows("SELECT * FROM nv_flow_summary WHERE kind=1");
    for (int n = 3; n <= 12; ++n) {
      const std::string address = "10.20.0." + std::to_string(n);
      EXPECT_EQ(sent[address], shipped[address]) << address << "\n" << dump;
    }
    EXPECT_EQ("1\n", FlowRows("SELECT COUNT(*) FROM nv_flow_summary WHERE pbid=" + pbid +
                              " AND kind=4 AND dscp=46"));

    // The health beat's flow fields, as "/api/probes" lists them.
    ASSERT_TRUE(WaitUntil([&] {
      const std::string j = ProbesJson();
      return j.find("\"nf_bound\":true") != std::string::npos && j.find("203.0.113.2") != std::string::npos;
    }, 90000)) << ProbesJson();
    const std::string probes = ProbesJson();
    EXPECT_NE(std::string::npos, probes.find("\"sf_bound\":false")) << probes;
    EXPECT_NE(std::string::npos, probes.find("\"raw\":false")) << probes;

    // Raw forwarding: the records themselves reach the central's minute
    // tables under the probe's id, and the beat says raw.
    const std::string raw = Post("/api/probe/flowcfg", "pbid=" + pbid + "&enable=1&nf_port=2055&sf_port=6343&"
                                                       "period_s=60&topn=10&ship_raw=1");
    ASSERT_NE(std::string::npos, raw.find("\"ok\":true")) << raw;
    ASSERT_TRUE(WaitUntil([&] {
      return ProbeOut().find("[flow] raw forwarding ON (summaries suppressed while raw ships)") != std::string::npos;
    }, 90000)) << ProbeOut();
    ASSERT_TRUE(site_.Run("timeout 60 " + softflowd + " -r '" + capture + "' -n 203.0.113.1:2055 -v 9 -c none -p '" +
                          site + "/sf2.pid' -d >/dev/null 2>&1"));
    const std::string rawTalkers = "SELECT COUNT(DISTINCT addr) FROM nv_flow_talker WHERE pbid=" + pbid;
    ASSERT_TRUE(WaitUntil([&] { return FlowRows(rawTalkers) == "13\n"; }, 150000))
        << FlowRows(rawTalkers) << ProbeOut();
    EXPECT_EQ(std::to_string(sent["10.20.0.12"]) + "\n",
              FlowRows("SELECT SUM(bytes) FROM nv_flow_talker WHERE pbid=" + pbid + " AND addr='10.20.0.12'"));
    ASSERT_TRUE(WaitUntil([&] { return ProbesJson().find("\"raw\":true") != std::string::npos; }, 90000))
        << ProbesJson();

    // A pause stops the receivers and the note says so.
    const std::string pause = Post("/api/probe/pause", "pbid=" + pbid + "&on=1");
    ASSERT_NE(std::string::npos, pause.find("\"ok\":true")) << pause;
    ASSERT_TRUE(WaitUntil([&] {
      return ProbeOut().find("[flow] site-local collection stopped") != std::string::npos;
    }, 90000)) << ProbeOut() << ProbeLog();
    ASSERT_TRUE(WaitUntil([&] { return !Events("flow collection disabled (probe paused%").empty(); }, 60000))
        << Log();

    // The stop closes the probe's store; its rows stay for the next start.
    ASSERT_TRUE(StopProbe()) << ProbeLog();
    const fs::path wal = ProbeData() / "flows-probe.db-wal";
    EXPECT_FALSE(fs::exists(wal) && fs::file_size(wal) > 0);
    {
      CDBU own(CDBU::kSqlite);
      ASSERT_EQ(0, own.ConnectToDBServer((ProbeData() / "flows-probe.db").c_str()));
      const auto talkers = dbtest::Rows(&own, "SELECT COUNT(DISTINCT addr) FROM nv_flow_talker");
      ASSERT_EQ(1u, talkers.size());
      EXPECT_EQ("10", talkers[0]);
    }
    if (getenv("NV_DUMP")) printf("%s\n----\n%s\n----\n%s\n", ProbeOut().c_str(), ProbeLog().c_str(), Log().c_str());
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
  });
}

// sFlow only (a NetFlow port of 0): pmacctd's sfprobe in the site
// namespace samples every packet of the capture to the probe, and the
// period's talkers reach the central in the order of their bytes.
TEST_F(AgentFlowsConsole, SiteSflowAloneReachesTheCentralFromPmacctdSfprobe) {
  const std::string pmacctd = FindProgram("pmacctd");
  ASSERT_FALSE(pmacctd.empty()) << "pmacct is needed";
  ASSERT_NO_FATAL_FAILURE(PrepareCentral());
  const std::string site = (dir_ / "site").string();
  fs::create_directories(site);
  const std::string capture = site + "/flows.pcap";
  const std::string writer = nvtest::SourceFile("tests/probes/agent/probe_console/write_site_flows.py");
  ASSERT_EQ(0, system(("/usr/bin/python3 '" + writer + "' '" + capture + "'").c_str()));
  std::ofstream(site + "/pmacctd.conf") << "daemonize: false\npcap_savefile: " << capture
                                        << "\npcap_savefile_wait: true\nplugins: sfprobe[p]\n"
                                        << "sfprobe_receiver[p]: 203.0.113.1:6343\nsfprobe_agentip[p]: 203.0.113.2\n"
                                        << "sampling_rate[p]: 1\n";
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(StartCentralAndLinks());
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfig());
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitProbeLog("[agent] connected to 198.51.100.1:8444")) << ProbeLog() << ProbeOut();
    ASSERT_NO_FATAL_FAILURE(SignIn());
    const std::string pbid = std::to_string(Pbid());
    const std::string on = Post("/api/probe/flowcfg", "pbid=" + pbid + "&enable=1&nf_port=0&sf_port=6343&"
                                                      "period_s=60&topn=10&ship_raw=0");
    ASSERT_NE(std::string::npos, on.find("\"ok\":true")) << on;
    ASSERT_TRUE(WaitUntil([&] {
      return ProbeOut().find("[flow] site-local collection started (netflow:0 sflow:6343, period 60s, top-10)") !=
             std::string::npos;
    }, 90000)) << ProbeOut() << ProbeLog();
    ASSERT_TRUE(WaitProbeLog("[sflow] listening on UDP 6343")) << ProbeLog();
    EXPECT_EQ(std::string::npos, ProbeLog().find("[netflow] listening")) << ProbeLog();
    // pmacctd waits at the end of the file, so that its sFlow plugin sends
    // the last packets' samples too (a core that ended at the end of the
    // file took the plugin with it, and the last talker's bytes with it);
    // 20 s is long past the plugin's next send.
    site_.Run("timeout 20 " + pmacctd + " -f '" + site + "/pmacctd.conf' >'" + site + "/pmacctd.log' 2>&1");
    const std::string talkers = "SELECT a FROM nv_flow_summary WHERE pbid=" + pbid +
                                " AND kind=1 GROUP BY a ORDER BY SUM(bytes) DESC LIMIT 3";
    ASSERT_TRUE(WaitUntil([&] { return FlowRows(talkers) == "10.20.0.12\n10.20.0.11\n10.20.0.10\n"; }, 200000))
        << FlowRows("SELECT * FROM nv_flow_summary") << ProbeOut() << nvtest::Slurp(site + "/pmacctd.log");
    ASSERT_TRUE(StopProbe()) << ProbeLog();
    EXPECT_EQ("203.0.113.2|sflow\n", [&] {
      CDBU own(CDBU::kSqlite);
      std::string out;
      if (own.ConnectToDBServer((ProbeData() / "flows-probe.db").c_str()) == 0)
        for (const std::string& r : dbtest::Rows(&own, "SELECT exporter_ip, proto FROM nv_flow_exporter_seen"))
          out += r + "\n";
      return out;
    }()) << "the exporter row, written by the stop";
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
  });
}

}  // namespace
