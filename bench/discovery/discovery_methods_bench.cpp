// One discovery run with all sixteen methods over a /24 in a private
// network namespace: 50 live hosts, each a namespace of its own behind a
// bridge (own MAC, own kernel answering echoes), the first five with snmpd,
// WMI answered by a scripted client for this end's address (port 135
// listens here), the
// passive capture on the bridge. Reports the run's total and every
// method's time; what the name-probe methods find depends on their peers.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collectors/mgmt/wmi/wmi_client.h"
#include "discovery/engine/discovery_runner.h"

namespace {

constexpr int kHosts = 50;
constexpr int kSnmpHosts = 5;
std::vector<long> g_pids;
std::string g_dir;

class CAnsweringWmiClient : public IWmiClient {
 public:
  int Query(const WmiQueryTarget& target, const std::string& wql, size_t, std::vector<WmiRow>* rows,
            std::string*) override {
    if (wql.find("Win32_ComputerSystem") != std::string::npos)
      rows->push_back({{"Name", "H" + target.host}, {"Manufacturer", "Contoso"}, {"Model", "VM"}});
    else if (wql.find("Win32_OperatingSystem") != std::string::npos)
      rows->push_back({{"Caption", "Windows Server 2022"}});
    else
      rows->push_back({{"MACAddress", "00:15:5D:00:00:01"}});
    return 1;
  }
};

std::string FirstLine(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[64] = {0};
  if (p && fgets(buf, sizeof buf, p)) out = buf;
  if (p) pclose(p);
  return out;
}

bool MakeHosts() {
  char templ[] = "/tmp/nv-bench-disc.XXXXXX";
  if (!mkdtemp(templ)) return false;
  g_dir = templ;
  if (system("ip link set lo up && ip link add nvbr0 type bridge && ip addr add 10.86.0.1/24 dev nvbr0 && "
             "ip link set nvbr0 up && echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range") != 0)
    return false;
  for (int i = 0; i < kHosts; ++i) {
    const long pid = atol(FirstLine("unshare -n sleep 3600 </dev/null >/dev/null 2>&1 & echo $!").c_str());
    if (pid <= 1) return false;
    g_pids.push_back(pid);
    const std::string n = std::to_string(i), p = std::to_string(pid), ip = "10.86.0." + std::to_string(10 + i);
    for (int wait = 0; wait < 50 && FirstLine("readlink /proc/" + p + "/ns/net") ==
                                          FirstLine("readlink /proc/self/ns/net");
         ++wait)
      usleep(20000);
    if (system(("ip link add nvh" + n + " type veth peer name eth0 netns " + p + " && ip link set nvh" + n +
                " master nvbr0 up && nsenter -t " + p + " -n sh -c 'ip link set lo up && ip addr add " + ip +
                "/24 dev eth0 && ip link set eth0 up'")
                   .c_str()) != 0)
      return false;
    if (i < kSnmpHosts) {
      const std::string conf = g_dir + "/snmpd" + n + ".conf";
      FILE* f = fopen(conf.c_str(), "w");
      if (!f) return false;
      fprintf(f, "agentaddress udp:%s:161\nrocommunity public\nsysdescr bench switch %d\n"
                 "sysobjectid .1.3.6.1.4.1.9.1.1208\n", ip.c_str(), i);
      fclose(f);
      const long agent = atol(FirstLine("nsenter -t " + p + " -n sh -c 'SNMP_PERSISTENT_DIR=" + g_dir +
                                        " snmpd -f -C -c " + conf + " -Lf /dev/null </dev/null >/dev/null 2>&1 & "
                                        "echo $!'")
                                  .c_str());
      if (agent > 1) g_pids.push_back(agent);
    }
  }
  return system("for i in $(seq 1 100); do ip -br link show nvbr0 | grep -q UP && exit 0; sleep 0.1; done; "
                "exit 1") == 0;
}

void BM_SixteenMethodRun(benchmark::State& state) {
  CAnsweringWmiClient client;
  InstallWmiClient(&client);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(135);
  a.sin_addr.s_addr = htonl(INADDR_ANY);  // the bench's own end answers port 135
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 64);
  disc_request_t request;
  request.scopes = {"10.86.0.0/24"};
  request.icmp = request.icmp6 = request.snmp = request.wmi = request.nbns = request.ssdp = request.arpcache =
      request.wsd = request.mdns = request.dhcp = request.ad = request.netneighbor = request.llmnr = request.smb =
          request.winrm = request.passive = 1;
  request.timeout_ms = 1000;
  DiscoveryOptions options;
  options.snmp_community = "public";
  options.capture_interface = "nvbr0";
  DiscoveryRunContext context;
  context.probeName = "bench";
  std::vector<DiscoveryMethodTiming> timings;
  size_t hosts = 0;
  double seconds = 0;
  for (auto _ : state) {
    disc_finding_t finding;
    timings.clear();
    const auto t0 = std::chrono::steady_clock::now();
    RunDiscoveryWith(context, request, options, &finding, &timings);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    hosts = finding.hosts.size();
  }
  state.counters["hosts"] = static_cast<double>(hosts);
  state.counters["seconds"] = seconds;
  for (const DiscoveryMethodTiming& t : timings)
    std::fprintf(stderr, "  %-12s %6d ms\n", t.method.c_str(), t.elapsed_ms);
  close(listener);
  InstallWmiClient(nullptr);
}

BENCHMARK(BM_SixteenMethodRun)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (unshare(CLONE_NEWNET) != 0 || !MakeHosts()) {
    std::fprintf(stderr, "a private network namespace is needed (run as root)\n");
    for (long pid : g_pids) kill(static_cast<pid_t>(pid), SIGKILL);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (long pid : g_pids) kill(static_cast<pid_t>(pid), SIGTERM);
  if (!g_dir.empty()) system(("rm -rf " + g_dir).c_str());
  return 0;
}
