// The flow listeners in a network namespace of the test's own (loopback
// only), fed by real exporters: softflowd (NetFlow v5, v9, IPFIX) and
// pmacctd's nfprobe (v9, IPFIX) and sfprobe (sFlow v5) over a capture
// written by scapy. A relay copies every datagram to the listener and to
// nfcapd or sfcapd, whose totals (nfdump -I) the minute tables must match.
// Then the listener states: a held port, bind addresses that cannot be
// bound, Stop writing the minute in progress, a restart keeping templates.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "flows/attribution/flow_attribution.h"
#include "flows/flow_store.h"
#include "flows/gate/flow_gate.h"
#include "flows/listeners/netflow_receiver.h"
#include "flows/listeners/sflow_receiver.h"
#include "inventory/provisioning/monitoring_enable.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "telemetry/telemetry_event.h"
#include "telemetry/telemetry_receiver.h"
#include "tests/flows/listeners/flow_bytes.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/source_tree.h"
#include "tests/storage/db_test_peer.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

constexpr int kListenPort = 2055;
constexpr int kRelayPort = 9000;
constexpr int kOraclePort = 9995;

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits up to the seconds given for the condition.
bool WaitUntil(const std::function<bool()>& done, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// True once no datagram waits unread in the queue of the UDP socket bound to
// 127.0.0.1:port (or no such socket is left). nfcapd ends without reading
// what is still queued, so an oracle is only stopped once it has read all.
bool UdpQueueDrained(int port) {
  std::ifstream in("/proc/thread-self/net/udp");
  char want[16];
  snprintf(want, sizeof want, "0100007F:%04X", port);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues;
    if (!(f >> slot >> local >> remote >> state >> queues) || local != want) continue;
    const size_t colon = queues.find(':');
    if (colon == std::string::npos || std::stoul(queues.substr(colon + 1), nullptr, 16) != 0) return false;
  }
  return true;
}

int UdpSocket(const char* address, int port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void SendTo(int sock, const flowtest::Bytes& b, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(sock, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Copies every datagram arriving on the relay port to both ports, from
// 127.0.0.1.
class Relay {
 public:
  Relay(int a, int b) : sock_(UdpSocket("127.0.0.1", kRelayPort)), a_(a), b_(b) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    close(sock_);
  }
  int64_t Count() const { return count_.load(); }

 private:
  void Loop() {
    // The relay keeps to one CPU. What a thread sends over loopback waits on
    // the CPU it was sent from when a busy machine defers the delivery, so a
    // relay that moved between two sends could deliver an IPFIX data set
    // before the datagram with its template.
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &cpus)) continue;
        CPU_ZERO(&cpus);
        CPU_SET(cpu, &cpus);
        sched_setaffinity(0, sizeof cpus, &cpus);
        break;
      }
    }
    std::vector<uint8_t> buf(65536);
    while (!stop_.load()) {
      pollfd p{sock_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(sock_, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      for (int port : {a_, b_}) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(sock_, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      ++count_;
    }
  }
  int sock_;
  int a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> count_{0};
  std::thread thread_;
};

struct Totals {
  int64_t flows = -1, packets = -1, bytes = -1;
};

Totals NfdumpTotals(const std::string& dir) {
  Totals t;
  std::istringstream in(Shell("nfdump -R '" + dir + "' -I 2>&1"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Flows: ", 0) == 0) t.flows = std::stoll(line.substr(7));
    if (line.rfind("Packets: ", 0) == 0) t.packets = std::stoll(line.substr(9));
    if (line.rfind("Bytes: ", 0) == 0) t.bytes = std::stoll(line.substr(7));
  }
  return t;
}

int64_t ExporterDatagrams(FlowStore& store) {
  std::vector<FlowExporterEntry> exporters;
  store.GetReceiverState(nullptr, &exporters);
  int64_t n = 0;
  for (const FlowExporterEntry& e : exporters) n += e.row.packets;
  return n;
}

bool Bound(FlowStore& store, const std::string& name, std::string* detail = nullptr) {
  std::vector<FlowListenerState> listeners;
  store.GetReceiverState(&listeners, nullptr);
  for (const FlowListenerState& l : listeners) {
    if (l.name != name) continue;
    if (detail) *detail = l.detail;
    return l.bound;
  }
  if (detail) *detail = "(no state)";
  return false;
}

// A product database where 127.0.0.1 is a monitored device and 127.0.0.2 a
// device that is not.
struct GateDb {
  GateDb() : db("flowrecv") {
    FlowGateResetForTest();
    ClearFlowAttribution();
    EXPECT_EQ(0, CreateAllTablesIfNeeded(db.get()));
    for (int did : {1, 2})
      EXPECT_GE(db->Update(("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, "
                            "is_custom) VALUES (" + std::to_string(did) + ", 'g" + std::to_string(did) +
                            "', 'd', '127.0.0." + std::to_string(did) + "', 'up', " + (did == 1 ? "1" : "0") + ", 0)")
                               .c_str(),
                           -1),
                0);
    FlowGateInit(db.get());
  }
  ~GateDb() { FlowGateResetForTest(); }
  dbtest::SqliteDb db;
};

struct PeerCase {
  const char* name;
  bool sflow;
  std::string exporter;  // the command, with CAP and PORT in it
};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

void PeerRun(const PeerCase& c, const std::string& capture, const std::filesystem::path& dir) {
  SCOPED_TRACE(c.name);
  std::filesystem::create_directories(dir / "oracle");
  GateDb gate;
  FlowStore store;
  ASSERT_EQ(0, store.Open((dir / "flows.db").string()));
  std::unique_ptr<CFlowListener> receiver;
  if (c.sflow)
    receiver = std::make_unique<CSflowReceiver>(kListenPort);
  else
    receiver = std::make_unique<CNetflowReceiver>(kListenPort);
  receiver->SetFlowStore(&store);
  ASSERT_EQ(0, receiver->Start(nullptr));
  ASSERT_TRUE(WaitUntil([&] { return Bound(store, c.sflow ? "sflow" : "netflow"); }));

  const std::string oracleLog = (dir / "oracle.log").string();
  const std::string pidFile = (dir / "oracle.pid").string();
  ASSERT_EQ(0, system(((c.sflow ? "sfcapd" : "nfcapd") + std::string(" -w '") + (dir / "oracle").string() + "' -p " +
                       std::to_string(kOraclePort) + " -b 127.0.0.1 > '" + oracleLog + "' 2>&1 & echo $! > '" +
                       pidFile + "'")
                          .c_str()));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(oracleLog).find("Startup") != std::string::npos; })) << ReadFile(oracleLog);
  int64_t relayed = 0;
  {
    Relay relay(kListenPort, kOraclePort);
    std::string command = Replace(Replace(c.exporter, "CAP", capture), "PORT", std::to_string(kRelayPort));
    command = Replace(command, "DIR", dir.string());
    const std::string out = Shell("timeout 60 " + command + " 2>&1; echo \"exit=$?\"");
    // pmacctd's core, at the end of its capture file, can end before its
    // plugin has said goodbye on a loaded machine ("connection lost to
    // 'p-nfprobe'", exit 1). Whatever the plugin sent went through the relay
    // to both ends, so the totals below still compare the same datagrams.
    const bool pluginLeftFirst = out.find("connection lost to 'p-") != std::string::npos;
    ASSERT_TRUE(out.find("exit=0") != std::string::npos || pluginLeftFirst) << out;
    // every datagram the relay passed on has reached the listener
    EXPECT_TRUE(WaitUntil([&] { return relay.Count() > 0 && ExporterDatagrams(store) == relay.Count(); }))
        << relay.Count() << " relayed, " << ExporterDatagrams(store) << " counted";
    relayed = relay.Count();
  }
  receiver->Stop();
  const std::string pid = Trimmed(ReadFile(pidFile));
  WaitUntil([] { return UdpQueueDrained(kOraclePort); });
  ASSERT_EQ(0, system(("kill -TERM " + pid).c_str()));
  ASSERT_TRUE(WaitUntil([&] { return system(("kill -0 " + pid + " 2>/dev/null").c_str()) != 0; }));
  const Totals oracle = NfdumpTotals((dir / "oracle").string());
  ASSERT_GT(oracle.flows, 0) << ReadFile(oracleLog);
  const std::string db = (dir / "flows.db").string();
  // on a mismatch: the records the listener decoded, and the minutes it wrote
  EXPECT_EQ(std::to_string(oracle.bytes) + "|" + std::to_string(oracle.packets),
            Trimmed(teltest::Sqlite3(db, "SELECT SUM(bytes), SUM(packets) FROM nv_flow_dscp;")))
      << oracle.flows << " flows in nfdump; datagrams|records decoded: "
      << Trimmed(teltest::Sqlite3(db, "SELECT packets, records FROM nv_flow_exporter_seen;")) << "; minute|rows|bytes: "
      << Trimmed(teltest::Sqlite3(db, "SELECT bucket_ts, COUNT(*), SUM(bytes) FROM nv_flow_dscp GROUP BY bucket_ts;"));
  // the capture's addresses, ports and class; the exporter's datagrams
  EXPECT_EQ("1", Trimmed(teltest::Sqlite3(db, "SELECT COUNT(*) > 0 FROM nv_flow_talker WHERE addr='10.1.0.1';")));
  EXPECT_EQ("1", Trimmed(teltest::Sqlite3(db, "SELECT COUNT(*) > 0 FROM nv_flow_conv WHERE src='10.1.0.2' AND "
                                              "dst='10.2.0.2' AND proto=17 AND dst_port=53;")));
  EXPECT_EQ("1", Trimmed(teltest::Sqlite3(db, "SELECT COUNT(*) > 0 FROM nv_flow_conv WHERE src='10.1.0.1' AND "
                                              "dst='10.2.0.1' AND proto=6 AND dst_port=443;")));
  EXPECT_EQ("10", Trimmed(teltest::Sqlite3(db, "SELECT DISTINCT dscp FROM nv_flow_dscp;")));
  // an interface the agent does not know (sFlow's 0x3FFFFFFF) is no interface
  EXPECT_EQ("0", Trimmed(teltest::Sqlite3(db, "SELECT COUNT(*) FROM nv_flow_iface WHERE if_index = 1073741823;")));
  store.Close();
  EXPECT_EQ("127.0.0.1|" + std::to_string(relayed),
            Trimmed(teltest::Sqlite3(db, "SELECT exporter_ip, packets FROM nv_flow_exporter_seen;")));
}

// pmacctd over the capture file, with one plugin.
std::string Pmacctd(const std::string& plugin, const std::string& lines) {
  return "sh -c 'printf \"daemonize: false\\npcap_savefile: CAP\\npcap_savefile_wait: false\\nplugins: " + plugin +
         "[p]\\n" + lines + "\" > DIR/pmacctd.conf && pmacctd -f DIR/pmacctd.conf'";
}

const std::vector<PeerCase> kPeers = {
    {"softflowd v5", false, "softflowd -r CAP -n 127.0.0.1:PORT -v 5 -c none -p DIR/sf.pid -d"},
    {"softflowd v9", false, "softflowd -r CAP -n 127.0.0.1:PORT -v 9 -c none -p DIR/sf.pid -d"},
    {"softflowd IPFIX", false, "softflowd -r CAP -n 127.0.0.1:PORT -v 10 -c none -p DIR/sf.pid -d"},
    {"pmacctd nfprobe v9", false,
     Pmacctd("nfprobe", "nfprobe_receiver[p]: 127.0.0.1:PORT\\nnfprobe_version[p]: 9\\n")},
    {"pmacctd nfprobe IPFIX", false,
     Pmacctd("nfprobe", "nfprobe_receiver[p]: 127.0.0.1:PORT\\nnfprobe_version[p]: 10\\n")},
    {"pmacctd sfprobe", true,
     Pmacctd("sfprobe", "sfprobe_receiver[p]: 127.0.0.1:PORT\\nsfprobe_agentip[p]: 127.0.0.1\\nsampling_rate[p]: 1\\n")},
};

std::filesystem::path TempDir() { return dbtest::TempDir("flowpeer"); }

// Runs the body in a network namespace of the test's own, with a scratch folder.
void InOwnNetns(const std::string& setup, const std::function<void(const std::filesystem::path&)>& body) {
  const std::filesystem::path dir = TempDir();
  std::string why;
  const bool ran = RunInPrivateNetns(setup, [&] { body(dir); }, &why);
  std::filesystem::remove_all(dir);
  if (!ran) NV_SKIP_OR_FAIL(why);
}


}  // namespace

TEST(FlowReceivers, RealExportersMatchNfdumpTotals) {
  const std::filesystem::path dir = TempDir();
  const std::string capture = (dir / "capture.pcap").string();
  ASSERT_EQ(0, system(("/usr/bin/python3 '" + nvtest::SourceFile("tests/flows/listeners/write_capture.py") +
                       "' '" + capture + "'")
                          .c_str()));
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    for (size_t i = 0; i < kPeers.size(); ++i) PeerRun(kPeers[i], capture, dir / ("case" + std::to_string(i)));
  }, &why);
  std::filesystem::remove_all(dir);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

namespace {

// A NetFlow v5 datagram of one record, 10.0.0.1 -> 10.0.0.2, 1000 bytes.
flowtest::Bytes OneV5() {
  flowtest::Bytes d;
  d.U16(5).U16(1).U32(0).U32(static_cast<uint32_t>(time(nullptr))).U32(0).U32(0).U32(0);
  d.Ip4("10.0.0.1").Ip4("10.0.0.2").Zeros(4).U16(1).U16(2).U32(1).U32(1000).Zeros(8).U16(1).U16(80).Zeros(2).U8(6).U8(0);
  d.Zeros(8);
  return d;
}

flowtest::Bytes V9(const std::vector<flowtest::Bytes>& sets) {
  flowtest::Bytes d;
  d.U16(9).U16(static_cast<uint32_t>(sets.size())).U32(0).U32(0).U32(1).U32(7);
  for (const flowtest::Bytes& s : sets) d.Add(s);
  return d;
}

void ListenerStatesBody(const std::filesystem::path& dir) {
  GateDb gate;
  FlowStore store;
  ASSERT_EQ(0, store.Open((dir / "flows.db").string()));
  std::string detail;

  // a port another socket holds (without SO_REUSEADDR): not bound, no detail
  {
    const int holder = UdpSocket("0.0.0.0", kListenPort);
    ASSERT_GE(holder, 0);
    testing::internal::CaptureStdout();
    CNetflowReceiver held(kListenPort);
    held.SetFlowStore(&store);
    ASSERT_EQ(0, held.Start(nullptr));
    EXPECT_TRUE(WaitUntil([&] { Bound(store, "netflow", &detail); return detail != "(no state)"; }));
    held.Stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("[netflow] UDP bind :2055 failed\n")) << out;
    EXPECT_FALSE(Bound(store, "netflow", &detail));
    EXPECT_EQ("listener not bound", detail);
    close(holder);
  }
  struct Case {
    const char* bind;
    const char* detail;
  };
  for (const Case& c : std::vector<Case>{{"10.9.9.9", "bind failed on 10.9.9.9: not an address of this host"},
                                        {"abc", "bind failed on abc: not an IPv4 address"}}) {
    testing::internal::CaptureStdout();
    CSflowReceiver r(6343);
    r.SetFlowStore(&store);
    r.SetBindAddress(c.bind);
    ASSERT_EQ(0, r.Start(nullptr));
    EXPECT_TRUE(WaitUntil([&] { Bound(store, "sflow", &detail); return detail == c.detail; })) << detail;
    r.Stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find(std::string("[sflow] UDP bind :6343 failed: ") + c.detail + "\n")) << out;
  }
  EXPECT_EQ(-1, CSflowReceiver(6343).Start(nullptr));  // no flow store

  // bound; an unmonitored sender is noted, not analysed; Stop writes the
  // minute in progress; a restart keeps the templates
  CNetflowReceiver r(kListenPort);
  r.SetFlowStore(&store);
  r.SetBindAddress("127.0.0.1");
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, r.Start(nullptr));
  ASSERT_TRUE(WaitUntil([&] { return Bound(store, "netflow"); }));
  // no second socket takes the port, not even one asking SO_REUSEADDR
  {
    const int other = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(kListenPort));
    EXPECT_NE(0, bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a));
    close(other);
  }
  const int monitored = UdpSocket("127.0.0.1", 0);
  const int unmonitored = UdpSocket("127.0.0.2", 0);
  SendTo(unmonitored, OneV5(), kListenPort);
  EXPECT_TRUE(WaitUntil([] { return FlowGateSenders().count("127.0.0.2") == 1; }));
  SendTo(monitored, OneV5(), kListenPort);
  const flowtest::Bytes tmpl = flowtest::Bytes().Set(0, flowtest::Bytes().U16(300).U16(3).U16(8).U16(4).U16(1).U16(4).U16(2).U16(4));
  SendTo(monitored, V9({tmpl}), kListenPort);
  EXPECT_TRUE(WaitUntil([&] { return ExporterDatagrams(store) == 2; }));
  r.Stop();
  const std::string db = (dir / "flows.db").string();
  EXPECT_EQ("1000|1", Trimmed(teltest::Sqlite3(db, "SELECT SUM(bytes), SUM(packets) FROM nv_flow_dscp;")));
  ASSERT_EQ(0, r.Start(nullptr));
  // the state still says bound from before: wait until the port is taken again
  ASSERT_TRUE(WaitUntil([] {
    const int probe = UdpSocket("127.0.0.1", kListenPort);
    if (probe >= 0) close(probe);
    return probe < 0;
  }));
  SendTo(monitored, V9({flowtest::Bytes().Set(300, flowtest::Bytes().Ip4("10.5.5.5").U32(777).U32(1))}), kListenPort);
  EXPECT_TRUE(WaitUntil([&] { return ExporterDatagrams(store) == 3; }));
  r.Stop();
  store.Close();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[netflow] listening on UDP 2055 at 127.0.0.1 (receive buffer ")) << out;
  EXPECT_NE(std::string::npos, out.find("[flow] flow data is arriving from 127.0.0.2, which is not an enabled flow "
                                        "source"))
      << out;
  EXPECT_EQ("1777|2", Trimmed(teltest::Sqlite3(db, "SELECT SUM(bytes), SUM(packets) FROM nv_flow_dscp;")));
  EXPECT_EQ("127.0.0.1|3|2", Trimmed(teltest::Sqlite3(db, "SELECT exporter_ip, packets, records FROM "
                                                          "nv_flow_exporter_seen;")));
  close(monitored);
  close(unmonitored);
}

}  // namespace

TEST(FlowReceivers, ListenerStatesStopAndRestart) {
  InOwnNetns("ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true", ListenerStatesBody);
}

namespace {

// The store opened in dir and a NetFlow listener on it, standard output
// captured; false unless both are up and the listener is bound.
bool StartNetflow(FlowStore* store, CNetflowReceiver* r, const std::filesystem::path& dir) {
  if (store->Open((dir / "flows.db").string()) != 0) return false;
  r->SetFlowStore(store);
  testing::internal::CaptureStdout();
  return r->Start(nullptr) == 0 && WaitUntil([&] { return Bound(*store, "netflow"); });
}

std::atomic<int64_t> g_gateNow{1800000000};
int64_t GateNow() { return g_gateNow.load(); }

// 1,000 senders that are no device (each its own loopback address), three
// rounds: the sender map keeps 64, so every datagram is a new sender to it,
// and still at most ten notices are written in the minute, then one line
// that counts each of the other 990 senders once.
void SpoofedSendersBody(const std::filesystem::path& dir) {
  GateDb gate;
  teltest::EventSink sink;
  FlowGateSetNoticeSink(&sink);
  FlowGateSetClockForTest(GateNow);
  FlowStore store;
  CNetflowReceiver r(kListenPort);
  ASSERT_TRUE(StartNetflow(&store, &r, dir));
  const flowtest::Bytes v5 = OneV5();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 1000; ++i) {
      const std::string from = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
      const int s = UdpSocket(from.c_str(), 0);
      ASSERT_GE(s, 0) << from;
      SendTo(s, v5, kListenPort);
      close(s);
    }
  }
  // then one from the monitored exporter: once it is counted, every datagram before it was read
  const int monitored = UdpSocket("127.0.0.1", 0);
  SendTo(monitored, v5, kListenPort);
  close(monitored);
  ASSERT_TRUE(WaitUntil([&] { return ExporterDatagrams(store) == 1; }));
  // every sender once, those dropped from the full map and the 64 in it,
  // though the map dropped and took back each of them in every round
  const std::string senders = FlowSendersJson();
  const int64_t distinct = std::stoll(senders.substr(senders.rfind("\"more\":") + 7)) + 64;
  EXPECT_EQ(1000, distinct) << senders.substr(senders.rfind("\"more\""));
  const std::string summary = "990 more unknown senders in the last minute";
  EXPECT_EQ(10u, sink.Events().size());
  g_gateNow += 60;  // the minute ends; the idle listener writes its summary
  EXPECT_TRUE(WaitUntil([&] { return sink.Events().size() == 11; })) << sink.Events().size();
  r.Stop();
  store.Close();
  const std::string out = testing::internal::GetCapturedStdout();
  size_t notices = 0;
  for (size_t at = out.find("[flow] flow data is arriving from"); at != std::string::npos;
       at = out.find("[flow] flow data is arriving from", at + 1))
    ++notices;
  EXPECT_EQ(10u, notices);
  EXPECT_NE(std::string::npos, out.find("[flow] " + summary + ": ")) << out.substr(0, 4000);
  const std::vector<TelemetryEvent> events = sink.Events();
  EXPECT_EQ("127.1.0.1", events[0].source_ip);
  EXPECT_EQ(0u, events[10].message.rfind(summary, 0)) << events[10].message;
  FlowGateSetClockForTest(nullptr);
  FlowGateSetNoticeSink(nullptr);
}

}  // namespace

TEST(FlowReceivers, ThousandSpoofedSendersWriteAtMostTheNoticeLimit) { InOwnNetns("", SpoofedSendersBody); }

namespace {

// nfcapd on the port, writing into dir: its pid, or empty when it did not start.
std::string StartNfcapd(const std::filesystem::path& dir, int port) {
  std::filesystem::create_directories(dir / "files");
  const std::string log = (dir / "log").string(), pidFile = (dir / "pid").string();
  if (system(("nfcapd -w '" + (dir / "files").string() + "' -p " + std::to_string(port) + " -b 127.0.0.1 > '" + log +
              "' 2>&1 & echo $! > '" + pidFile + "'")
                 .c_str()) != 0)
    return std::string();
  if (!WaitUntil([&] { return ReadFile(log).find("Startup") != std::string::npos; })) return std::string();
  return Trimmed(ReadFile(pidFile));
}

// Ends nfcapd (which writes its file then) once it has read every datagram
// sent to it, and reads its totals.
Totals StopNfcapd(const std::filesystem::path& dir, const std::string& pid, int port) {
  WaitUntil([&] { return UdpQueueDrained(port); });
  if (pid.empty() || system(("kill -TERM " + pid).c_str()) != 0) return Totals();
  WaitUntil([&] { return system(("kill -0 " + pid + " 2>/dev/null").c_str()) != 0; });
  return NfdumpTotals((dir / "files").string());
}

// The datagrams softflowd sends for the capture, in order.
std::vector<flowtest::Bytes> SoftflowdDatagrams(const std::string& capture, const std::filesystem::path& dir,
                                                int version) {
  std::vector<flowtest::Bytes> out;
  const int sock = UdpSocket("127.0.0.1", kRelayPort);
  if (sock < 0) return out;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<uint8_t> buf(65536);
    // Until told to stop and nothing more is queued: a reader held off the
    // processor still takes every datagram softflowd sent.
    for (;;) {
      pollfd p{sock, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        if (stop.load()) break;
        continue;
      }
      const ssize_t n = recv(sock, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      flowtest::Bytes b;
      b.b.assign(buf.begin(), buf.begin() + n);
      out.push_back(std::move(b));
    }
  });
  Shell("timeout 60 softflowd -r '" + capture + "' -n 127.0.0.1:" + std::to_string(kRelayPort) + " -v " +
        std::to_string(version) + " -c none -p '" + (dir / "sf.pid").string() + "' -d 2>&1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  reader.join();
  close(sock);
  return out;
}

// softflowd's export arrives while its address is a device that is not
// monitored: the datagrams are not analysed, but their templates are kept.
// Once the device is monitored (what the flows page's Enable does), the
// data sets that follow, under those templates, are stored: the totals are
// nfcapd's over every datagram less nfcapd's over the first.
void TemplatesBeforeEnableBody(const std::string& capture, const std::filesystem::path& dir, int version) {
  SCOPED_TRACE("softflowd version " + std::to_string(version));
  const std::vector<flowtest::Bytes> datagrams = SoftflowdDatagrams(capture, dir, version);
  ASSERT_GE(datagrams.size(), 2u);
  const std::string all = StartNfcapd(dir / "all", kOraclePort);
  const std::string first = StartNfcapd(dir / "first", kOraclePort + 1);
  ASSERT_FALSE(all.empty() || first.empty());
  const int from = UdpSocket("127.0.0.1", 0);
  for (size_t i = 0; i < datagrams.size(); ++i) {
    SendTo(from, datagrams[i], kOraclePort);
    if (i == 0) SendTo(from, datagrams[i], kOraclePort + 1);
  }
  const Totals whole = StopNfcapd(dir / "all", all, kOraclePort);
  const Totals head = StopNfcapd(dir / "first", first, kOraclePort + 1);
  ASSERT_GT(whole.bytes, head.bytes);
  ASSERT_GT(head.flows, 0);

  GateDb gate;
  ASSERT_GE(gate.db->Update("UPDATE nrvn_s_device SET is_monitored = 0 WHERE did = 1", -1), 0);
  FlowStore store;
  CNetflowReceiver r(kListenPort);
  ASSERT_TRUE(StartNetflow(&store, &r, dir));
  SendTo(from, datagrams[0], kListenPort);
  ASSERT_TRUE(WaitUntil([] { return FlowGateSenders().count("127.0.0.1") == 1; }));
  // the operator's Enable: the device is monitored, the gate reads it again
  ASSERT_GE(gate.db->Update("UPDATE nrvn_s_device SET is_monitored = 1 WHERE did = 1", -1), 0);
  MonitoredSetChanged().store(1);
  for (size_t i = 1; i < datagrams.size(); ++i) SendTo(from, datagrams[i], kListenPort);
  EXPECT_TRUE(WaitUntil([&] { return ExporterDatagrams(store) == static_cast<int64_t>(datagrams.size() - 1); }));
  // a monitored sender whose templates never came: its datagram is counted without a template
  ASSERT_GE(gate.db->Update("UPDATE nrvn_s_device SET is_monitored = 1 WHERE did = 2", -1), 0);
  MonitoredSetChanged().store(1);
  const int other = UdpSocket("127.0.0.2", 0);
  SendTo(other, datagrams[1], kListenPort);
  EXPECT_TRUE(WaitUntil([&] { return ExporterDatagrams(store) == static_cast<int64_t>(datagrams.size()); }));
  r.Stop();
  store.Close();
  testing::internal::GetCapturedStdout();
  close(from);
  close(other);
  const std::string db = (dir / "flows.db").string();
  EXPECT_EQ(std::to_string(whole.bytes - head.bytes) + "|" + std::to_string(whole.packets - head.packets),
            Trimmed(teltest::Sqlite3(db, "SELECT SUM(bytes), SUM(packets) FROM nv_flow_dscp WHERE exporter_ip = "
                                         "'127.0.0.1';")))
      << datagrams.size() << " datagrams; nfcapd: " << whole.flows << " flows, " << head.flows << " in the first";
  EXPECT_EQ("127.0.0.1|netflow|" + std::to_string(datagrams.size() - 1) + "|0\n127.0.0.2|netflow|1|1",
            Trimmed(teltest::Sqlite3(db, "SELECT exporter_ip, proto, packets, no_template FROM nv_flow_exporter_seen "
                                         "ORDER BY exporter_ip;")));
}

}  // namespace

TEST(FlowReceivers, TemplatesOfASenderNotYetEnabledAreKeptForItsData) {
  InOwnNetns("ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true", [](const std::filesystem::path& dir) {
    const std::string capture = (dir / "capture.pcap").string();
    ASSERT_EQ(0, system(("/usr/bin/python3 '" + nvtest::SourceFile("tests/flows/listeners/write_capture.py") +
                         "' '" + capture + "'")
                            .c_str()));
    for (int version : {9, 10}) TemplatesBeforeEnableBody(capture, dir / ("v" + std::to_string(version)), version);
  });
}
