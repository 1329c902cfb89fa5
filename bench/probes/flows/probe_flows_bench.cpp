// The probe's flow collector against nfcapd: a capture of 1,000,000
// one-packet UDP flows (10,000 sources, 100 destinations, distinct ports)
// written here, replayed by softflowd at full speed as NetFlow v9 into the
// collector's NetFlow receiver (flows-probe.db in a temporary folder) and,
// in the same run, into nfcapd. Prints, per peer: records received and
// stored (nv_flow_dscp packets: each flow is one packet; nfdump -I's
// flows), records per second of the replay's wall time, CPU seconds of the
// receiving side, the namespace's UDP RcvbufErrors delta, and the summary
// rows one period of the collector ships. Drop rule: sent = stored + kernel
// drops. Goal: at least 1.0x nfcapd's records per second.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/flows/flow_day.h"
#include "flows/flow_store.h"
#include "probes/agent/flows/probe_flow_collector.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/spool/spool.h"

namespace {

constexpr int kFlows = 1000000;

// Counts what the shipper appends.
class CountingSpool : public ISpool {
 public:
  bool Append(uint64_t seq, const void*, int, std::string*) override {
    last_ = seq;
    ++count_;
    return true;
  }
  int ReadBatch(uint64_t, int, std::vector<spool_record_t>*) override { return 0; }
  void AckUpTo(uint64_t) override {}
  uint64_t LastSeq() override { return last_; }
  int Count() override { return count_; }

 private:
  uint64_t last_ = 0;
  int count_ = 0;
};

void Put16(std::string* out, uint16_t v) { out->append(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::string* out, uint32_t v) { out->append(reinterpret_cast<const char*>(&v), 4); }
void PutBE16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}
void PutBE32(std::string* out, uint32_t v) {
  PutBE16(out, static_cast<uint16_t>(v >> 16));
  PutBE16(out, static_cast<uint16_t>(v));
}

// One Ethernet/IPv4/UDP packet per flow, stamped a microsecond apart.
void WriteCapture(const std::string& path) {
  std::string out;
  out.reserve(static_cast<size_t>(kFlows) * 64 + 24);
  Put32(&out, 0xa1b2c3d4);
  Put16(&out, 2);
  Put16(&out, 4);
  Put32(&out, 0);
  Put32(&out, 0);
  Put32(&out, 65535);
  Put32(&out, 1);
  const uint32_t start = static_cast<uint32_t>(time(nullptr)) - 5;
  for (int i = 0; i < kFlows; ++i) {
    Put32(&out, start + static_cast<uint32_t>(i / 1000000));
    Put32(&out, static_cast<uint32_t>(i % 1000000));
    const uint16_t payload = static_cast<uint16_t>(20 + i % 200);
    const uint32_t length = 14 + 20 + 8 + payload;
    Put32(&out, length);
    Put32(&out, length);
    out.append(12, '\0');
    PutBE16(&out, 0x0800);
    const uint32_t src = (10u << 24) | static_cast<uint32_t>(i % 10000);
    const uint32_t dst = (172u << 24) | (16u << 16) | static_cast<uint32_t>(i % 100);
    PutBE16(&out, 0x4500);
    PutBE16(&out, static_cast<uint16_t>(20 + 8 + payload));
    PutBE32(&out, 0);
    PutBE16(&out, 0x4011);
    PutBE16(&out, 0);
    PutBE32(&out, src);
    PutBE32(&out, dst);
    PutBE16(&out, static_cast<uint16_t>(1024 + (i / 10000) % 60000));
    PutBE16(&out, static_cast<uint16_t>(53 + (i / 100) % 100));
    PutBE16(&out, static_cast<uint16_t>(8 + payload));
    PutBE16(&out, 0);
    out.append(payload, 'x');
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

int64_t RcvbufErrors() {
  std::ifstream in("/proc/net/snmp");
  std::string header, values;
  while (std::getline(in, header)) {
    if (header.rfind("Udp:", 0) != 0) continue;
    std::getline(in, values);
    std::istringstream h(header), v(values);
    std::string name, value;
    while (h >> name && v >> value) {
      if (name == "RcvbufErrors") return std::stoll(value);
    }
  }
  return -1;
}

double CpuSeconds(const rusage& ru) {
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

using flowbench::Shell;

// softflowd reading the capture and exporting to the port: the wall seconds.
double Replay(const std::string& capture, const std::string& dir, int port) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::string command = "timeout 600 softflowd -r '" + capture + "' -n 127.0.0.1:" + std::to_string(port) +
                              " -v 9 -c none -m 65536 -p '" + dir + "/sf.pid' -d >/dev/null 2>&1";
  if (system(command.c_str()) != 0) printf("softflowd failed\n");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Result {
  int64_t received = 0;
  int64_t stored = 0;
  int64_t kernelDrops = 0;
  double seconds = 0;
  double cpu = 0;
  int summaryRows = 0;
};

Result RunProbe(const std::string& capture) {
  const std::string dir = BenchScratchFolder("probeflows");
  Result r;
  {
    CountingSpool spool;
    CProbeShipper shipper(&spool, 1);
    CProbeFlowCollector collector(dir);
    collector.Configure(true, 2055, 0, 60, 10, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t now = static_cast<int64_t>(time(nullptr));
    collector.Tick(now, &shipper);  // fixes the period grid
    const int64_t drops = RcvbufErrors();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    r.seconds = Replay(capture, dir, 2055);
    auto records = [&] {
      std::vector<FlowExporterEntry> exporters;
      collector.Store()->GetReceiverState(nullptr, &exporters);
      int64_t n = 0;
      for (const FlowExporterEntry& e : exporters) n += e.row.records;
      return n;
    };
    int64_t seen = -1;
    while (records() != seen) {
      seen = records();
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    r.received = seen;
    r.kernelDrops = RcvbufErrors() - drops;
    // the periods of the replay, as the collection thread ships them
    r.summaryRows = collector.Tick(now + 180, &shipper);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    r.cpu = CpuSeconds(after) - CpuSeconds(before);
    collector.Stop();
  }
  const std::string sum =
      Shell("sqlite3 '" + dir + "/flows-probe.db' 'SELECT COALESCE(SUM(packets),0) FROM nv_flow_dscp'");
  r.stored = std::atoll(sum.c_str());
  std::filesystem::remove_all(dir);
  return r;
}

Result RunNfcapd(const std::string& capture) {
  const std::string dir = BenchScratchFolder("probeflows-peer");
  Result r;
  const std::string log = dir + "/peer.log";
  std::filesystem::create_directories(dir + "/data");
  const pid_t peer = fork();
  if (peer == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    const std::string data = dir + "/data";
    execlp("nfcapd", "nfcapd", "-w", data.c_str(), "-p", "9995", "-b", "127.0.0.1", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find("Startup") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const int64_t drops = RcvbufErrors();
  r.seconds = Replay(capture, dir, 9995);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  r.kernelDrops = RcvbufErrors() - drops;
  kill(peer, SIGTERM);
  int status = 0;
  rusage ru{};
  wait4(peer, &status, 0, &ru);
  r.cpu = CpuSeconds(ru);
  const std::string info = Shell("nfdump -R '" + dir + "/data' -I 2>/dev/null | grep '^Flows:'");
  r.stored = info.size() > 7 ? std::atoll(info.c_str() + 7) : 0;
  r.received = r.stored;
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_flows\n"
    "The probe's flow collector beside nfcapd on 1,000,000 flows replayed by softflowd, in a network\n"
    "namespace of the program's own (needs root).\n";

int main(int argc, char** argv) {
  if (BenchHelpAsked(argc, argv, kBenchUsage)) return 0;
  if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
    printf("bench_probe_flows needs root for a network namespace of its own\n");
    return 0;
  }
  const std::string dir = BenchScratchFolder("probeflows-cap");
  const std::string capture = dir + "/flows.pcap";
  WriteCapture(capture);
  const Result probe = RunProbe(capture);
  const Result peer = RunNfcapd(capture);
  printf("softflowd replay of %d flows, NetFlow v9\n", kFlows);
  printf("%-8s %10s %10s %10s %12s %10s %10s\n", "peer", "received", "stored", "rcvbuf", "records/s", "cpu-s", "rows");
  auto line = [](const char* name, const Result& r) {
    printf("%-8s %10lld %10lld %10lld %12.0f %10.2f %10d\n", name, static_cast<long long>(r.received),
           static_cast<long long>(r.stored), static_cast<long long>(r.kernelDrops),
           r.seconds > 0 ? r.stored / r.seconds : 0, r.cpu, r.summaryRows);
  };
  line("probe", probe);
  line("nfcapd", peer);
  const double ratio = peer.stored > 0 && probe.seconds > 0 && peer.seconds > 0
                           ? (probe.stored / probe.seconds) / (peer.stored / peer.seconds)
                           : 0;
  printf("records/s ratio probe/nfcapd: %.2fx (goal 1.0x)\n", ratio);
  std::filesystem::remove_all(dir);
  return 0;
}
