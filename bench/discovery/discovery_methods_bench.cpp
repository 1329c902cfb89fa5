// One discovery run with all sixteen methods over a /24 in a private
// network namespace: 50 live hosts, each a namespace of its own behind a
// bridge (own MAC, own kernel answering echoes), the first five with snmpd,
// the next five with a name or service daemon each (avahi for mDNS,
// minidlna for SSDP, wsdd for WS-Discovery, smbd for SMB names, nginx for
// WinRM's ports), leases for all 50 from Kea's control agent on this end,
// WMI answered by a scripted client for this end's address (port 135
// listens here), the passive capture on the bridge. Reports the run's total
// and every method's time and findings. No directory or LLMNR peer runs.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "discovery/engine/discovery_runner.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "tests/discovery/methods/name_peer_daemons.h"

namespace {

constexpr int kHosts = 50;
constexpr int kSnmpHosts = 5;
std::vector<long> g_pids;
std::vector<long> g_hosts;  // the hosts' namespace holders, host i at 10.86.0.(10 + i)
std::string g_dir;

// The hosts and daemons (a negative id: a process group), asked to stop,
// then killed after 10 s; run at the program's end however it ends.
void StopPeers() {
  for (long pid : g_pids) kill(static_cast<pid_t>(pid), SIGTERM);
  for (int wait = 0; wait < 100; ++wait) {
    bool alive = false;
    for (long pid : g_pids) alive = alive || kill(static_cast<pid_t>(pid), 0) == 0;
    if (!alive) break;
    usleep(100000);
  }
  for (long pid : g_pids) kill(static_cast<pid_t>(pid), SIGKILL);
  g_pids.clear();
}

class CAnsweringWmiClient : public wmiscript::CScriptedWmiServer {
 public:
  int32_t RunQuery(const WmiConnectTexts& target, const std::string& wql, std::vector<wmiscript::Object>* rows) override {
    if (wql.find("Win32_ComputerSystem") != std::string::npos)
      rows->push_back(wmiscript::TextObject({{"Name", "H" + target.host}, {"Manufacturer", "Contoso"}, {"Model", "VM"}}));
    else if (wql.find("Win32_OperatingSystem") != std::string::npos)
      rows->push_back(wmiscript::TextObject({{"Caption", "Windows Server 2022"}}));
    else
      rows->push_back(wmiscript::TextObject({{"MACAddress", "00:15:5D:00:00:01"}}));
    return WMI_S_OK;
  }
};

std::string FirstLine(const std::string& command);

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void Write(const std::string& file, const std::string& text) {
  FILE* f = fopen(file.c_str(), "w");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
}

// A daemon in host i's namespace, in the background; its pid kept for the end.
void StartIn(long hostPid, const std::string& command, const std::string& out) {
  const long pid = atol(FirstLine("nsenter -t " + std::to_string(hostPid) + " -n setsid sh -c " + Quote(command) +
                                  " </dev/null >" + out + " 2>&1 & echo $!")
                            .c_str());
  if (pid > 1) g_pids.push_back(-pid);  // its process group
}

// The name and service daemons on hosts 5 to 9.
void StartNameDaemons() {
  const std::string d = g_dir;
  system(("mkdir -p " + d + "/avahi/services " + d + "/dlna/media " + d + "/dlna/db " + d + "/dlna/log " + d +
          "/smb " + d + "/nginx").c_str());
  Write(d + "/avahi/avahi-daemon.conf",
        "[server]\nhost-name=nvbench05\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=eth0\n"
        "enable-dbus=no\nratelimit-burst=1000\n[wide-area]\nenable-wide-area=no\n[publish]\n"
        "publish-workstation=yes\npublish-addresses=yes\npublish-hinfo=no\n[reflector]\nenable-reflector=no\n"
        "[rlimits]\n");
  StartIn(g_hosts[kSnmpHosts + 0],
          "unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && mount --bind " + d +
              "/avahi/services /etc/avahi/services && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
              d + "/avahi/avahi-daemon.conf'",
          d + "/avahi.out");
  Write(d + "/dlna/minidlna.conf", "network_interface=eth0\nport=8200\nmedia_dir=" + d + "/dlna/media\ndb_dir=" + d +
                                       "/dlna/db\nlog_dir=" + d + "/dlna/log\nfriendly_name=bench media\n"
                                       "inotify=no\nnotify_interval=900\n");
  StartIn(g_hosts[kSnmpHosts + 1], "minidlnad -d -f " + d + "/dlna/minidlna.conf -P " + d + "/dlna/pid",
          d + "/dlna.out");
  StartIn(g_hosts[kSnmpHosts + 2], "wsdd -4 -i eth0 -n NVBENCH07 -w NVTESTGRP", d + "/wsdd.out");
  Write(d + "/smb/smb.conf", nvpeer::SmbConf(d + "/smb", "10.86.0.18"));
  StartIn(g_hosts[kSnmpHosts + 3],
          "unshare -u sh -c 'hostname nvbench08 && exec smbd -F --no-process-group --debug-stdout -d0 "
          "--configfile=" + d + "/smb/smb.conf'",
          d + "/smbd.out");
  if (nvpeer::MakeTestCertificate(d + "/nginx")) {
    Write(d + "/nginx/nginx.conf", nvpeer::NginxConf(d + "/nginx", "10.86.0.19", "", {"10.86.0.19"}));
    StartIn(g_hosts[kSnmpHosts + 4], "nginx -p " + d + "/nginx -c " + d + "/nginx/nginx.conf", d + "/nginx.out");
  }
}

// Kea on this end with a lease for every host, asked through its control
// agent on 10.86.0.1:8000.
bool StartKea() {
  const std::string k = g_dir + "/kea";
  system(("mkdir -p " + k).c_str());
  Write(k + "/kea4.json", R"({"Dhcp4": {"interfaces-config": {"interfaces": []},
 "control-socket": {"socket-type": "unix", "socket-name": ")" + k + R"(/kea4.sock"},
 "lease-database": {"type": "memfile", "persist": false},
 "hooks-libraries": [{"library": "/usr/lib/x86_64-linux-gnu/kea/hooks/libdhcp_lease_cmds.so"}],
 "subnet4": [{"id": 1, "subnet": "10.86.0.0/24"}],
 "loggers": [{"name": "kea-dhcp4", "output_options": [{"output": ")" + k + R"(/kea4.log"}], "severity": "WARN"}]}})");
  Write(k + "/agent.json", R"({"Control-agent": {"http-host": "10.86.0.1", "http-port": 8000,
 "control-sockets": {"dhcp4": {"socket-type": "unix", "socket-name": ")" + k + R"(/kea4.sock"}},
 "loggers": [{"name": "kea-ctrl-agent", "output_options": [{"output": ")" + k + R"(/agent.log"}],
   "severity": "WARN"}]}})");
  const std::string env = "KEA_PIDFILE_DIR=" + k + " KEA_LOCKFILE_DIR=" + k + " ";
  const long server = atol(FirstLine("setsid sh -c '" + env + "exec kea-dhcp4 -c " + k + "/kea4.json' </dev/null >" +
                                     k + "/kea4.out 2>&1 & echo $!").c_str());
  if (server > 1) g_pids.push_back(-server);
  for (int i = 0; i < 100 && access((k + "/kea4.sock").c_str(), F_OK) != 0; ++i) usleep(100000);
  const long agent = atol(FirstLine("setsid sh -c '" + env + "exec kea-ctrl-agent -c " + k + "/agent.json' "
                                    "</dev/null >" + k + "/agent.out 2>&1 & echo $!").c_str());
  if (agent > 1) g_pids.push_back(-agent);
  for (int i = 0; i < kHosts; ++i) {
    char body[256];
    snprintf(body, sizeof body,
             R"({"command":"lease4-add","service":["dhcp4"],"arguments":{"ip-address":"10.86.0.%d",)"
             R"("hw-address":"02:00:00:00:02:%02x","hostname":"lease-%d"}})",
             10 + i, i, i);
    bool added = false;
    for (int attempt = 0; attempt < 100 && !added; ++attempt) {
      added = FirstLine("curl -s -m 2 -H 'Content-Type: application/json' -d " + Quote(body) +
                        " http://10.86.0.1:8000/")
                  .find("\"result\": 0") != std::string::npos;
      if (!added) usleep(100000);
    }
    if (!added) return false;
  }
  return true;
}

std::string FirstLine(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[64] = {0};
  if (p && fgets(buf, sizeof buf, p)) out = buf;
  if (p) pclose(p);
  return out;
}

bool MakeHosts() {
  g_dir = BenchScratchFolder("disc");
  if (system("ip link set lo up && ip link add nvbr0 type bridge && ip addr add 10.86.0.1/24 dev nvbr0 && "
             "ip link set nvbr0 up && ip route add 224.0.0.0/4 dev nvbr0 && echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range") != 0)
    return false;
  for (int i = 0; i < kHosts; ++i) {
    const long pid = atol(FirstLine("unshare -n sleep 3600 </dev/null >/dev/null 2>&1 & echo $!").c_str());
    if (pid <= 1) return false;
    g_pids.push_back(pid);
    g_hosts.push_back(pid);
    const std::string n = std::to_string(i), p = std::to_string(pid), ip = "10.86.0." + std::to_string(10 + i);
    for (int wait = 0; wait < 50 && FirstLine("readlink /proc/" + p + "/ns/net") ==
                                          FirstLine("readlink /proc/self/ns/net");
         ++wait)
      usleep(20000);
    if (system(("ip link add nvh" + n + " type veth peer name eth0 netns " + p + " && ip link set nvh" + n +
                " master nvbr0 up && nsenter -t " + p + " -n sh -c 'ip link set lo up && ip addr add " + ip +
                "/24 dev eth0 && ip link set eth0 up && ip route add 224.0.0.0/4 dev eth0'")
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
  if (system("for i in $(seq 1 100); do ip -br link show nvbr0 | grep -q UP && exit 0; sleep 0.1; done; "
             "exit 1") != 0)
    return false;
  StartNameDaemons();
  if (!StartKea()) {
    std::fprintf(stderr, "Kea's control agent did not take the leases\n");
    return false;
  }
  // Until smbd and nginx listen (the other daemons answer as they come up).
  system(("for i in $(seq 1 100); do nsenter -t " + std::to_string(g_hosts[kSnmpHosts + 3]) +
          " -n ss -ltn | grep -q ':445' && nsenter -t " + std::to_string(g_hosts[kSnmpHosts + 4]) +
          " -n ss -ltn | grep -q ':5986' && exit 0; sleep 0.1; done; exit 1")
             .c_str());
  sleep(2);  // avahi, minidlna and wsdd announce themselves at start
  return true;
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
  options.dhcp_server = "10.86.0.1:8000";
  DiscoveryRunContext context;
  context.probeName = "bench";
  std::vector<DiscoveryMethodTiming> timings;
  size_t hosts = 0;
  double seconds = 0;
  std::map<std::string, int> byMethod;
  for (auto _ : state) {
    disc_finding_t finding;
    timings.clear();
    const auto t0 = std::chrono::steady_clock::now();
    RunDiscoveryWith(context, request, options, &finding, &timings);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    hosts = finding.hosts.size();
    byMethod.clear();
    for (const disc_finding_host_t& h : finding.hosts)
      for (const std::string& m : h.methods) ++byMethod[m];
  }
  state.counters["hosts"] = static_cast<double>(hosts);
  state.counters["seconds"] = seconds;
  for (const DiscoveryMethodTiming& t : timings)
    std::fprintf(stderr, "  %-12s %6d ms\n", t.method.c_str(), t.elapsed_ms);
  std::fprintf(stderr, "  hosts seen by method:");
  for (const auto& [method, count] : byMethod) std::fprintf(stderr, " %s=%d", method.c_str(), count);
  std::fprintf(stderr, "\n");
  close(listener);
  InstallWmiClient(nullptr);
}

BENCHMARK(BM_SixteenMethodRun)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_discovery_methods [benchmark options]\n"
    "One discovery run with all sixteen methods over 50 hosts in namespaces of their own behind a bridge,\n"
    "with snmpd, avahi, minidlna, wsdd, smbd, nginx and Kea as peers (needs root).\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  BenchAtEnd(StopPeers);
  if (unshare(CLONE_NEWNET) != 0 || !MakeHosts()) {
    std::fprintf(stderr, "a private network namespace is needed (run as root)\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
