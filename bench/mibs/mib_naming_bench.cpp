// MIB naming speed (bench_mib_naming): a GETBULK walk of .1.3.6.1 named
// through all four sources (product rows, the uploaded store, the shipped
// store compiled from the Debian MIB set, the built-in table) with each
// value's text, beside net-snmp's snmpbulkwalk -Cr25 -m ALL over the same
// MIB folders and the same agent, the two run in turns in each round (the
// medians, their ratio and both row counts are printed at the end). Also the
// upload of the Debian set as one ZIP with the recompile that follows it.
//
// The agent is a private snmpd of the benchmark's own on 127.0.0.1 when
// snmpd is installed: its view leaves out the tables that change with every
// process and connection of the machine (running software and its use, TCP
// and UDP end points), so both walks read the same rows. Without snmpd the
// test agent named by NV_TEST_SNMP_* is walked as it is, and so it is with
// NV_MIB_BENCH_AGENT=test.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "mibs/compile/mib_compiler.h"
#include "mibs/naming/mib_walk_naming.h"
#include "mibs/store/mib_store.h"
#include "mibs/upload/mib_upload.h"
#include "protocols/snmp/snmp_requests.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  bool ok = false;
  int port = 0;
  std::string community, set, dirs, shipped, uploaded, work;
  std::string agent;  // which agent is walked
  pid_t agentPid = 0;
};

extern "C" char** environ;

// A UDP port on 127.0.0.1 free when asked (the agent binds it right after).
int FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Starts snmpd in the foreground with a view without the machine's
// changing tables; waits (at most 20 s) until it answers a GET of sysUpTime.
bool StartPrivateAgent(Setup* x) {
  if (system("command -v snmpd >/dev/null 2>&1") != 0) return false;
  const int port = FreeUdpPort();
  if (port <= 0) return false;
  const std::string community = "nvbench" + std::to_string(getpid());
  const std::string dir = x->work + "/agent";
  fs::create_directories(dir + "/persist");
  std::ofstream(dir + "/snmpd.conf") << "agentaddress udp:127.0.0.1:" << port << "\n"
                                     << "view stable included .1\n"
                                        "view stable excluded .1.3.6.1.2.1.25.4\n"  // hrSWRun
                                        "view stable excluded .1.3.6.1.2.1.25.5\n"  // hrSWRunPerf
                                        "view stable excluded .1.3.6.1.2.1.6.13\n"  // tcpConnTable
                                        "view stable excluded .1.3.6.1.2.1.6.19\n"  // tcpConnectionTable
                                        "view stable excluded .1.3.6.1.2.1.6.20\n"  // tcpListenerTable
                                        "view stable excluded .1.3.6.1.2.1.7.5\n"   // udpTable
                                        "view stable excluded .1.3.6.1.2.1.7.7\n"   // udpEndpointTable
                                        "rocommunity "
                                     << community << " 127.0.0.1 -V stable\nsysLocation nv bench\nsysContact nv@bench\n";
  const std::string persist = "SNMP_PERSISTENT_DIR=" + dir + "/persist";
  std::vector<std::string> args = {"snmpd", "-f", "-C", "-c", dir + "/snmpd.conf", "-Lf", dir + "/snmpd.log"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {persist};
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "SNMP_PERSISTENT_DIR=", 20) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "snmpd", nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  x->agentPid = pid;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    SnmpVarbindList got;
    if (SnmpGet("127.0.0.1", port, community.c_str(), 200, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &got) == 0) {
      x->port = port;
      x->community = community;
      x->agent = "a private snmpd on 127.0.0.1:" + std::to_string(port) + " without the process and connection tables";
      return true;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  x->agentPid = 0;
  return false;
}

const Setup& TheSetup() {
  static Setup s = [] {
    Setup x;
    x.set = std::string(NV_SOURCE_DIR) + "/third_party/mibs";
    if (!fs::is_directory(x.set)) return x;
    x.work = BenchScratchFolder("mib-naming");
    fs::create_directories(x.work + "/up");
    const char* which = getenv("NV_MIB_BENCH_AGENT");
    const bool testAgent = which && std::string(which) == "test";
    if (testAgent || !StartPrivateAgent(&x)) {
      const char* p = getenv("NV_TEST_SNMP_PORT");
      const char* c = getenv("NV_TEST_SNMP_COMMUNITY");
      if (!p || !c) return x;
      x.port = atoi(p);
      x.community = c;
      x.agent = "the test agent on 127.0.0.1:" + std::string(p) + " (NV_TEST_SNMP_PORT)";
    }
    for (const auto& e : fs::directory_iterator(x.set)) x.dirs += (x.dirs.empty() ? "" : ":") + e.path().string();
    x.shipped = x.work + "/mibdefault.db";
    x.uploaded = x.work + "/miblocal.db";
    std::ofstream(x.work + "/up/BENCH-MIB.txt")
        << "BENCH-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM SNMPv2-SMI;\n"
           "benchRoot OBJECT IDENTIFIER ::= { enterprises 8072 9999 }\nEND\n";
    x.ok = CompileMibStore(x.shipped.c_str(), x.set.c_str(), nullptr, nullptr) > 0 &&
           CompileMibStore(x.uploaded.c_str(), (x.work + "/up").c_str(), nullptr, nullptr) > 0;
    atexit([] {
      const Setup& done = TheSetup();
      if (done.agentPid > 0) {
        kill(done.agentPid, SIGTERM);
        waitpid(done.agentPid, nullptr, 0);
      }
      fs::remove_all(done.work);
    });
    return x;
  }();
  return s;
}

// One named walk: the stores opened, the walk, each row's name and value
// text, the stores closed. The rows walked.
size_t NamedWalk(const Setup& s, size_t* named) {
  std::vector<MibObjectRow> product(1);
  product[0].oid = "1.3.6.1.4.1.8072.9998";
  product[0].name = "productRow";
  sqlite3* shipped = OpenMibStoreReadOnly(s.shipped.c_str());
  sqlite3* uploaded = OpenMibStoreReadOnly(s.uploaded.c_str());
  SnmpVarbindList list;
  SnmpBulkWalk("127.0.0.1", s.port, s.community.c_str(), 2000, {1, 3, 6, 1}, 1000000, 25, &list, 0);
  *named = 0;
  for (const auto& vb : list) {
    std::string oid, name, suffix, enums, base;
    for (size_t i = 0; i < vb.name.size(); ++i) oid += (i ? "." : "") + std::to_string(vb.name[i]);
    bool column = false;
    if (MibLookupForWalk(oid.c_str(), product, &name, &suffix, &column, &enums, &base, shipped, uploaded)) ++*named;
    benchmark::DoNotOptimize(MibWalkValueText(vb));
  }
  MibStoreClose(shipped);
  MibStoreClose(uploaded);
  return list.size();
}

// snmpbulkwalk's own walk, its output read here: the rows it printed (lines
// holding " = "; a value's continuation lines are not rows, nor the closing
// end-of-view line, which the named walk does not keep), or -1.
int ToolWalk(const Setup& s) {
  const std::string cmd = "snmpbulkwalk -v2c -Cr25 -c " + s.community + " -M '" + s.dirs + "' -m ALL 127.0.0.1:" +
                          std::to_string(s.port) + " .1.3.6.1 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  int rows = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    rows += line.find(" = ") != std::string::npos && line.find(" = No more variables left in this MIB View") == std::string::npos;
  return rows;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Paired {
  std::vector<double> named, tool;
  size_t rows = 0, namedRows = 0;
  int toolRows = 0;
  bool rowsDiffer = false;
} paired;

void BM_NamedBulkWalk(benchmark::State& state) {
  const Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no SNMP agent or no third_party/mibs");
    return;
  }
  size_t rows = 0, named = 0;
  for (auto _ : state) rows = NamedWalk(s, &named);
  state.counters["varbinds"] = static_cast<double>(rows);
  state.counters["named"] = static_cast<double>(named);
}
BENCHMARK(BM_NamedBulkWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Each round walks with both, in turns (the tool first in odd rounds), so
// both see the agent and the machine alike.
void BM_NamedWalkBesideSnmpbulkwalk(benchmark::State& state) {
  const Setup& s = TheSetup();
  if (!s.ok || system("command -v snmpbulkwalk >/dev/null 2>&1") != 0) {
    state.SkipWithError("no SNMP agent, no third_party/mibs or no snmpbulkwalk");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto t0 = std::chrono::steady_clock::now();
      if ((turn + round) % 2 == 0) {
        size_t named = 0;
        const size_t rows = NamedWalk(s, &named);
        paired.named.push_back(MsSince(t0));
        if (paired.rows && rows != paired.rows) paired.rowsDiffer = true;
        paired.rows = rows;
        paired.namedRows = named;
      } else {
        const int rows = ToolWalk(s);
        paired.tool.push_back(MsSince(t0));
        if (paired.toolRows && rows != paired.toolRows) paired.rowsDiffer = true;
        paired.toolRows = rows;
      }
    }
    ++round;
  }
  state.counters["named_ms"] = Median(paired.named);
  state.counters["tool_ms"] = Median(paired.tool);
  state.counters["varbinds"] = static_cast<double>(paired.rows);
  state.counters["tool_rows"] = paired.toolRows;
}
BENCHMARK(BM_NamedWalkBesideSnmpbulkwalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(11);

void BM_UploadDebianSetZipAndRecompile(benchmark::State& state) {
  const Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no third_party/mibs");
    return;
  }
  const std::string zip = s.work + "/set.zip";
  if (system(("cd '" + s.set + "' && zip -q -r '" + zip + "' . >/dev/null 2>&1").c_str()) != 0) {
    state.SkipWithError("zip failed");
    return;
  }
  std::ifstream in(zip, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  int stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(s.work + "/local");
    fs::create_directories(s.work + "/local");
    state.ResumeTiming();
    stored = MibUpload(bytes.data(), bytes.size(), "set.zip", s.work + "/local", nullptr, nullptr);
    CompileMibStore((s.work + "/local.db").c_str(), (s.work + "/local").c_str(), nullptr, nullptr);
  }
  state.counters["files"] = stored;
}
BENCHMARK(BM_UploadDebianSetZipAndRecompile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_mib_naming [benchmark options]\n"
    "A named GETBULK walk of .1.3.6.1 beside snmpbulkwalk -m ALL, and the upload of the Debian MIB set.\n"
    "The agent is a private snmpd of its own; without snmpd, or with NV_MIB_BENCH_AGENT=test, the test agent\n"
    "(NV_TEST_SNMP_PORT, NV_TEST_SNMP_COMMUNITY).\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!paired.named.empty() && !paired.tool.empty()) {
    const double named = Median(paired.named), tool = Median(paired.tool);
    printf("agent: %s\n", TheSetup().agent.c_str());
    printf("named walk / snmpbulkwalk -m ALL (medians of %zu rounds): %.1f ms / %.1f ms = %.2fx (goal: at most 1.0x)\n",
           paired.named.size(), named, tool, named / tool);
    printf("rows: named walk %zu (%zu named), snmpbulkwalk %d%s\n", paired.rows, paired.namedRows, paired.toolRows,
           paired.rowsDiffer ? "; the agent's row count changed between rounds" : "");
  }
  return 0;
}
