// The flow listeners against the tools that only store what arrives: one
// generated NetFlow v9 stream of 1,000,000 records (48 a datagram, 10
// exporters, 100,000 sources in a Zipf spread, 50 ports) sent paced at 0.5, 1
// and 2 M records/s into the NetFlow listener (its exporters monitored
// devices of a SQLite product database) and into nfcapd, one after the
// other in a network namespace of the program's own; the same for an sFlow
// v5 stream (11 samples a datagram) against sfcapd. Prints, per rate and
// peer: records stored (our nv_flow_dscp packets, each record being one
// packet; nfdump -I's flows), the namespace's UDP RcvbufErrors delta, CPU
// seconds per million records and the ratio, and bytes on disk per million
// records. Ours runs twice: a fresh listener (the records fill its first
// minute, whose tables grow from empty) and a running one (the same stream
// sent a minute before, unmeasured, and written, so the measured minute's
// tables are the written one's, as on a listener that has been receiving).
// Drop rule: sent = stored + kernel drops (RcvbufErrors) + the store's
// counted pause drops (none here: the disk guard does not run). Goals:
// nothing lost at any rate, at least 1.0x the peer's records per
// CPU-second, flows.db under a tenth of the peer's bytes.
// NV_BENCH_STREAM=v9 or sflow runs one stream; NV_BENCH_INPROC=1 instead
// times the NetFlow listener's own work on the v9 stream without sockets
// (decoding, then decoding and adding to a store, and the minute's write).
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/flows/flow_day.h"
#include "bench/flows/flow_stream.h"
#include "flows/flow_store.h"
#include "flows/gate/flow_gate.h"
#include "flows/listeners/flow_template_cache.h"
#include "flows/listeners/netflow_decode.h"
#include "flows/listeners/netflow_receiver.h"
#include "flows/listeners/sflow_receiver.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace {

using flowbench::Flow;
using flowbench::NextFlow;
using flowbench::Zipf;

constexpr int kRecords = 1000000;
constexpr int kExporters = 10;
constexpr int kSources = 100000;
constexpr int kOurPort = 2055;
constexpr int kPeerPort = 9995;

using Datagram = std::vector<uint8_t>;
struct Stream {
  std::vector<std::pair<int, Datagram>> datagrams;  // exporter index, bytes
  int perDatagram = 0;
  bool sflow = false;
};

struct Put {
  Datagram& d;
  void U8(uint32_t v) { d.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) { U8(v >> 8); U8(v); }
  void U32(uint32_t v) { U16(v >> 16); U16(v); }
};

Stream NetflowStream() {
  Stream st;
  st.perDatagram = 48;
  std::mt19937_64 rng(11);
  const Zipf zipf(kSources);
  std::vector<uint32_t> sequence(kExporters, 0);
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  for (int done = 0, n = 0; done < kRecords; ++n) {
    const int e = n % kExporters;
    Datagram d;
    Put p{d};
    const bool withTemplate = (n / kExporters) % 20 == 0;
    p.U16(9);
    p.U16(withTemplate ? 2 : 1);
    p.U32(1000);
    p.U32(now);
    p.U32(sequence[e]++);
    p.U32(1);
    if (withTemplate) {
      static const uint16_t kFields[][2] = {{8, 4}, {12, 4}, {7, 2}, {11, 2}, {4, 1}, {5, 1}, {10, 4}, {14, 4}, {1, 4}, {2, 4}};
      p.U16(0);
      p.U16(4 + 4 + 10 * 4);
      p.U16(256);
      p.U16(10);
      for (const auto& f : kFields) {
        p.U16(f[0]);
        p.U16(f[1]);
      }
    }
    const int count = std::min(st.perDatagram, kRecords - done);
    p.U16(256);
    p.U16(static_cast<uint32_t>(4 + count * 30));
    for (int i = 0; i < count; ++i) {
      const Flow f = NextFlow(rng, zipf);
      p.U32(f.src);
      p.U32(f.dst);
      p.U16(f.sport);
      p.U16(f.dport);
      p.U8(f.proto);
      p.U8(f.tos);
      p.U32(1 + rng() % 8);
      p.U32(1 + rng() % 8);
      p.U32(f.length);
      p.U32(1);
    }
    done += count;
    st.datagrams.emplace_back(e, std::move(d));
  }
  return st;
}

Stream SflowStream() {
  Stream st;
  st.sflow = true;
  st.perDatagram = 11;
  std::mt19937_64 rng(13);
  const Zipf zipf(kSources);
  std::vector<uint32_t> sequence(kExporters, 0);
  for (int done = 0, n = 0; done < kRecords; ++n) {
    const int e = n % kExporters;
    Datagram d;
    Put p{d};
    const int count = std::min(st.perDatagram, kRecords - done);
    p.U32(5);
    p.U32(1);
    p.U32((127u << 24) | static_cast<uint32_t>(11 + e));
    p.U32(0);
    p.U32(sequence[e]++);
    p.U32(1000);
    p.U32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
      const Flow f = NextFlow(rng, zipf);
      p.U32(1);          // flow sample
      p.U32(32 + 8 + 16 + 56);
      p.U32(static_cast<uint32_t>(done + i));
      p.U32(3);
      p.U32(1);          // sampling rate
      p.U32(static_cast<uint32_t>(done + i));
      p.U32(0);
      p.U32(1 + rng() % 8);
      p.U32(1 + rng() % 8);
      p.U32(1);          // records
      p.U32(1);          // raw packet header
      p.U32(16 + 56);
      p.U32(1);          // Ethernet
      p.U32(f.length);
      p.U32(4);
      p.U32(54);
      for (int b = 0; b < 12; ++b) p.U8(b);
      p.U16(0x0800);
      p.U8(0x45);
      p.U8(f.tos);
      p.U16(f.length - 14u);
      p.U32(0);
      p.U8(64);
      p.U8(f.proto);
      p.U16(0);
      p.U32(f.src);
      p.U32(f.dst);
      p.U16(f.sport);
      p.U16(f.dport);
      for (int b = 0; b < 18; ++b) p.U8(0);  // the rest of the 54 header bytes and 2 of padding
    }
    done += count;
    st.datagrams.emplace_back(e, std::move(d));
  }
  return st;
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

// Sends the stream at the rate from a child process (its CPU is not counted).
void SendPaced(const Stream& st, double recordsPerSecond, int port) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<int> socks;
    for (int e = 0; e < kExporters; ++e) {
      const int s = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl((127u << 24) | static_cast<uint32_t>(11 + e));
      if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(2);
      socks.push_back(s);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const double interval = st.perDatagram / recordsPerSecond;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < st.datagrams.size(); ++i) {
      const auto due = start + std::chrono::duration<double>(interval * static_cast<double>(i));
      while (std::chrono::steady_clock::now() < due) {
      }
      const auto& [e, d] = st.datagrams[i];
      if (!st.sflow) {
        // the export time is the send time, as an exporter stamps it
        Datagram stamped = d;
        const uint32_t now = static_cast<uint32_t>(time(nullptr));
        for (int b = 0; b < 4; ++b) stamped[8 + b] = static_cast<uint8_t>(now >> (24 - 8 * b));
        sendto(socks[e], stamped.data(), stamped.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        continue;
      }
      sendto(socks[e], d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    _exit(0);
  }
  waitpid(child, nullptr, 0);
}

using flowbench::Shell;

struct Result {
  int64_t stored = 0;
  int64_t kernelDrops = 0;
  double cpu = 0;
  int64_t diskBytes = 0;
};

// running: the stream is first sent once unmeasured and the listener left
// until that minute is written (its idle flush, up to 70 s), so the
// measured records fill a minute whose tables the one before sized, as on
// a listener that has been receiving; their records are not counted.
Result RunOurs(const Stream& st, double rate, CDBU* product, bool running) {
  const std::string dir = BenchScratchFolder("flowlisten");
  Result r;
  int64_t from = 0;
  {
    FlowStore store;
    store.Open(dir + "/flows.db");
    FlowGateInit(product);
    std::unique_ptr<CFlowListener> listener;
    if (st.sflow)
      listener = std::make_unique<CSflowReceiver>(kOurPort);
    else
      listener = std::make_unique<CNetflowReceiver>(kOurPort);
    listener->SetFlowStore(&store);
    listener->Start(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto datagrams = [&] {
      std::vector<FlowExporterEntry> exporters;
      store.GetReceiverState(nullptr, &exporters);
      int64_t n = 0;
      for (const FlowExporterEntry& e : exporters) n += e.row.packets;
      return n;
    };
    auto settle = [&] {
      int64_t seen = -1;
      while (datagrams() != seen) {
        seen = datagrams();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
      }
    };
    if (running) {
      SendPaced(st, rate, kOurPort);
      settle();
      for (int i = 0; i < 150 && store.HeldFrom() != INT64_MAX; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // the measured records' minutes (a minute is booked at its send time)
    from = time(nullptr) / 60 * 60;
    const int64_t drops = RcvbufErrors();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    SendPaced(st, rate, kOurPort);
    settle();
    listener->Stop();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    r.cpu = CpuSeconds(after) - CpuSeconds(before);
    r.kernelDrops = RcvbufErrors() - drops;
    store.Close();
  }
  const std::string sum = Shell("sqlite3 '" + dir + "/flows.db' 'SELECT COALESCE(SUM(packets),0) FROM nv_flow_dscp "
                                "WHERE bucket_ts >= " + std::to_string(from) + "'");
  r.stored = std::atoll(sum.c_str());
  r.diskBytes = std::atoll(Shell("du -sb '" + dir + "' | cut -f1").c_str());
  if (getenv("NV_BENCH_KEEP")) {
    BenchScratchKeep(dir);
    printf("kept %s\n", dir.c_str());
    return r;
  }
  BenchScratchRemove(dir);
  return r;
}

Result RunPeer(const Stream& st, double rate) {
  const std::string dir = BenchScratchFolder("flowpeer");
  Result r;
  const std::string log = dir + "/peer.log";
  const pid_t peer = fork();
  if (peer == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::filesystem::create_directories(dir + "/data");
    const std::string data = dir + "/data";
    const std::string port = std::to_string(kPeerPort);
    const char* tool = st.sflow ? "sfcapd" : "nfcapd";
    execlp(tool, tool, "-w", data.c_str(), "-p", port.c_str(), "-b", "127.0.0.1", static_cast<char*>(nullptr));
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
  SendPaced(st, rate, kPeerPort);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  r.kernelDrops = RcvbufErrors() - drops;
  kill(peer, SIGTERM);
  int status = 0;
  rusage ru{};
  wait4(peer, &status, 0, &ru);
  r.cpu = CpuSeconds(ru);
  const std::string info = Shell("nfdump -R '" + dir + "/data' -I 2>/dev/null | grep '^Flows:'");
  r.stored = info.size() > 7 ? std::atoll(info.c_str() + 7) : 0;
  r.diskBytes = std::atoll(Shell("du -sb '" + dir + "/data' | cut -f1").c_str());
  std::filesystem::remove_all(dir);
  return r;
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The listener's own work without sockets: the v9 stream decoded, then
// decoded and added to a fresh store (its tables grow as the minute fills),
// then the same stream stamped a minute later added to that store after the
// first minute's write (the written minute's tables serve again), in this
// thread. Each with the share the kernel took (page faults of the tables).
void InProcess(const Stream& st) {
  const std::string dir = BenchScratchFolder("flowinproc");
  FlowStore store;
  store.Open(dir + "/flows.db");
  FlowTemplateCache cache;
  std::vector<FlowRecord> records;
  const int64_t now = time(nullptr);
  const std::string exporters[kExporters] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15",
                                             "127.0.0.16", "127.0.0.17", "127.0.0.18", "127.0.0.19", "127.0.0.20"};
  static const char* const kPasses[] = {"decode only", "decode and add, first minute",
                                        "decode and add, next minute"};
  for (int pass = 0; pass < 3; ++pass) {
    const int64_t at = now + (pass == 2 ? 60 : 0);
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const double start = ThreadCpu();
    for (const auto& [e, d] : st.datagrams) {
      records.clear();
      if (pass == 2) {
        // the export time a minute later, as the exporter stamps it
        Datagram stamped = d;
        for (int b = 0; b < 4; ++b) stamped[8 + b] = static_cast<uint8_t>(static_cast<uint32_t>(at) >> (24 - 8 * b));
        DecodeFlowDatagram(stamped.data(), stamped.size(), exporters[e], at, &cache, &records, 0);
      } else {
        DecodeFlowDatagram(d.data(), d.size(), exporters[e], at, &cache, &records, 0);
      }
      if (pass > 0) store.AddRecords(records.data(), records.size(), 0);
    }
    const double added = ThreadCpu();
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    store.Flush(at + 61);
    const double flushed = ThreadCpu();
    const double system = static_cast<double>(after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                          static_cast<double>(after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
    printf("in process, %s: %.3f cpu-s per M records (%.3f of them in the kernel), flush %.3f cpu-s\n",
           kPasses[pass], (added - start) / (kRecords / 1e6), system / (kRecords / 1e6), flushed - added);
  }
  store.Close();
  std::filesystem::remove_all(dir);
}

void Report(const char* peerName, const Stream& st, CDBU* product) {
  printf("\n%s stream: %d records in %zu datagrams from %d exporters\n", st.sflow ? "sFlow v5" : "NetFlow v9",
         kRecords, st.datagrams.size(), kExporters);
  printf("(norvane: a fresh listener, its first minute; running: the same a minute after one of this traffic)\n");
  printf("%-10s %-10s %10s %10s %12s %12s %10s\n", "rate", "peer", "stored", "rcvbuf", "cpu-s/M", "bytes/M", "ratio");
  for (double rate : {500000.0, 1000000.0, 2000000.0}) {
    const Result ours = RunOurs(st, rate, product, false);
    const Result running = RunOurs(st, rate, product, true);
    const Result peer = RunPeer(st, rate);
    const double peerCpu = peer.cpu / (kRecords / 1e6);
    // records per CPU-second, ours over the peer's
    const auto ratio = [&peer](const Result& r) {
      return r.cpu > 0 && peer.cpu > 0 && peer.stored > 0 ? (r.stored / r.cpu) / (peer.stored / peer.cpu) : 0;
    };
    const auto row = [&](const char* name, const Result& r, bool disk) {
      printf("%-10.1fM %-10s %10lld %10lld %12.3f %12s %9.2fx\n", rate / 1e6, name, static_cast<long long>(r.stored),
             static_cast<long long>(r.kernelDrops), r.cpu / (kRecords / 1e6),
             disk ? std::to_string(r.diskBytes).c_str() : "-", ratio(r));
    };
    row("norvane", ours, true);
    row("running", running, false);  // its file holds the minute before too
    printf("%-10.1fM %-10s %10lld %10lld %12.3f %12lld\n", rate / 1e6, peerName, static_cast<long long>(peer.stored),
           static_cast<long long>(peer.kernelDrops), peerCpu, static_cast<long long>(peer.diskBytes));
    fflush(stdout);
  }
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_flow_listeners\n"
    "The NetFlow and sFlow listeners beside nfcapd and sfcapd on generated streams of 1,000,000 records at\n"
    "0.5, 1 and 2 M records/s, in a network namespace of the program's own (needs root).\n"
    "NV_BENCH_STREAM=v9 or sflow runs one stream, NV_BENCH_INPROC=1 the listener in process only,\n"
    "NV_BENCH_KEEP=1 keeps its folders.\n";

int main(int argc, char** argv) {
  if (BenchHelpAsked(argc, argv, kBenchUsage)) return 0;
  if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
    printf("bench_flow_listeners needs root for a network namespace of its own\n");
    return 0;
  }
  const std::string dir = BenchScratchFolder("flowdb");
  CDBU product(CDBU::kSqlite);
  product.ConnectToDBServer((dir + "/product.db").c_str());
  CreateAllTablesIfNeeded(&product);
  for (int e = 0; e < kExporters; ++e) {
    const std::string sql = "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, "
                            "is_monitored, is_custom) VALUES (" + std::to_string(e + 1) + ", 'g" + std::to_string(e) +
                            "', 'e', '127.0.0." + std::to_string(11 + e) + "', 'up', 1, 0)";
    product.Update(sql.c_str(), -1);
  }
  if (getenv("NV_BENCH_INPROC")) {
    InProcess(NetflowStream());
    std::filesystem::remove_all(dir);
    return 0;
  }
  // NV_BENCH_STREAM=v9 or sflow runs one stream only
  const char* only = getenv("NV_BENCH_STREAM");
  if (!only || strcmp(only, "sflow") != 0) Report("nfcapd", NetflowStream(), &product);
  if (!only || strcmp(only, "v9") != 0) Report("sfcapd", SflowStream(), &product);
  std::filesystem::remove_all(dir);
  return 0;
}
