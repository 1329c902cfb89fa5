// The syslog listener against rsyslog on one generated stream of 100,000
// RFC 5424 messages, in a network namespace of the benchmark's own (loopback
// only, so the kernel's UDP drop counter counts this run alone): UDP from
// one sender, TCP from 1 and from 8. Ours stores into the event store's
// files; rsyslog (imudp/imtcp) writes a file (omfile). Each of our rows is
// followed by rsyslog's on the same transport and senders, so that the two
// meet the same load. Counters: msgs_per_s stored, sent, stored,
// kernel_drops (the namespace's RcvbufErrors during the run), lost (sent -
// stored - kernel_drops), and on the rsyslog rows ours_vs_rsyslog (our rate
// over rsyslog's; above 1.0 means ours is faster), vs_ours (its inverse) and
// vs_store_alone (rsyslog's rate over the store alone's). Ours counts a
// message stored when the store has committed it, rsyslog when its line is in
// the file. BM_OurListenerWithoutStore is the listener alone into a sink that
// only counts; BM_OurStoreAlone is the store alone, the stream parsed
// beforehand and handed over from one thread: the most any listener writing
// the store can store, whatever its senders. Goals: ours at least 1.2x
// rsyslog's rate over UDP and over TCP from one sender, at least 1.0x over
// TCP from 8; nothing lost but the kernel drops (and over TCP nothing).
// BM_BytesPerLine sends the same lines over TCP to ours and to rsyslog, one
// after the other in one run, and puts the bytes a line of the event store's
// files (their logs folded in, as a stopped service leaves them) beside
// those of rsyslog's plain file: the RFC 5424 stream and the soak's short
// BSD-form lines, from senders the store knows as devices (the event-alert
// sink gives each line its device, as it does for a monitored sender) and
// from unknown ones. Goal: at most 1.5x rsyslog's bytes a line.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "telemetry/event_store.h"
#include "telemetry/event_store_files.h"
#include "telemetry/listeners/syslog_parse.h"
#include "telemetry/listeners/syslog_receiver.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 100000;


// The stream of the listener runs; round n of it (for runs longer than
// one) an hour later, every line's time still its own.
std::vector<std::string> StreamRound(int round) {
  std::vector<std::string> m;
  m.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "<%d>1 2026-12-17T%02d:%02d:%02d.%03dZ host-%d app-%d %d ID%d [meta seq=\"%d\"] interface ge-0/0/%d "
                  "changed state to %s after %d ms\n",
                  128 + i % 64, 10 + round, i / 60000 % 60, i / 1000 % 60, i % 1000, i % 200, i % 17, 1000 + i % 5000,
                  i % 9, i, i % 48, i % 2 ? "up" : "down", i % 977);
    m.push_back(line);
  }
  return m;
}

const std::vector<std::string>& Stream() {
  static const std::vector<std::string> messages = StreamRound(0);
  return messages;
}

// The soak's lines (bench/telemetry/syslog_soak.sh): six daemons' short
// messages from 105 hosts, BSD form; round n an hour later.
std::vector<std::string> SoakRound(int round) {
  const char* apps[] = {"sshd", "kernel", "cron", "nginx", "postfix/smtpd", "systemd"};
  const char* texts[] = {"Accepted publickey for admin from 192.0.2.%d port 52%03d ssh2",
                         "eth0: link up, 1000 Mbps full duplex (%d, %d)",
                         "(root) CMD (run-parts /etc/cron.hourly) job %d.%d",
                         "192.0.2.%d - - \"GET /status HTTP/1.1\" 200 %d",
                         "connect from unknown[198.51.100.%d] session %d",
                         "Started Session %d of user admin (%d)."};
  std::vector<std::string> m;
  m.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    char text[160], line[256];
    const int k = i % 6;
    std::snprintf(text, sizeof text, texts[k], i % 250, i % 1000);
    std::snprintf(line, sizeof line, "<%d>Dec 17 %02d:%02d:%02d host-%d %s: %s\n", 8 + i % 8 + 8 * (i % 3), 10 + round,
                  i / 60000 % 60, i / 1000 % 60, i % 105, apps[k], text);
    m.push_back(line);
  }
  return m;
}

int64_t UdpRcvbufErrors() {
  std::ifstream in("/proc/net/snmp");
  std::string header, values, line;
  while (std::getline(in, line)) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    if (header.empty()) header = line; else { values = line; break; }
  }
  std::istringstream h(header), v(values);
  std::string name, value;
  while (h >> name && v >> value)
    if (name == "RcvbufErrors") return std::stoll(value);
  return 0;
}

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int ConnectWithRetry(int port) {
  for (int i = 0; i < 1000; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Sends the stream: over UDP one datagram a message from one sender, over
// TCP the lines split among the senders, each in large writes.
void SendStream(bool tcp, int senders, int port, const std::vector<std::string>& m = Stream()) {
  if (!tcp) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = Loopback(port);
    for (const std::string& s : m)
      sendto(fd, s.data(), s.size() - 1, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    close(fd);
    return;
  }
  std::vector<int> fds;
  for (int k = 0; k < senders; ++k) fds.push_back(ConnectWithRetry(port));
  std::vector<std::thread> threads;
  for (int k = 0; k < senders; ++k) {
    threads.emplace_back([&, k] {
      std::string chunk;
      const int total = static_cast<int>(m.size());
      for (int i = k; i < total; i += senders) {
        chunk += m[static_cast<size_t>(i)];
        if (chunk.size() > 60000 || i + senders >= total) {
          size_t off = 0;
          while (off < chunk.size()) {
            const ssize_t n = send(fds[static_cast<size_t>(k)], chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
          }
          chunk.clear();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int fd : fds) close(fd);
}

class CountingSink : public ITelemetrySink {
 public:
  // knownSenders: each line gets the device of its host ("host-N" is device
  // N + 1), as the event-alert sink gives a line from a monitored sender.
  explicit CountingSink(CEventStore* store, bool knownSenders = false) : store_(store), known_(knownSenders) {}
  int Consume(const TelemetryEvent& e) override {
    int rc = 0;
    if (store_ && known_ && e.host.rfind("host-", 0) == 0) {
      TelemetryEvent named = e;
      named.did = std::atoll(e.host.c_str() + 5) + 1;
      rc = store_->Consume(named);
    } else if (store_) {
      rc = store_->Consume(e);
    }
    if (rc == 0) count_.fetch_add(1);
    return rc;
  }
  int Control(int32_t code) override { return store_ ? store_->Control(code) : 0; }
  std::atomic<int64_t> count_{0};

 private:
  CEventStore* store_;
  bool known_;
};

// The rows of every file of the store whose first file this is.
int64_t CountRows(const std::string& file) {
  int64_t n = 0;
  for (const std::string& part : EventStoreFiles(file)) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(part.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM nv_event", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        n += sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
  }
  return n;
}

// The bytes of every file of the closed store whose first file this is
// (with whatever -wal or -shm is left beside them).
int64_t StoreBytes(const std::string& file) {
  int64_t bytes = 0;
  std::error_code ec;
  for (const std::string& part : EventStoreFiles(file))
    for (const char* companion : {"", "-wal", "-shm"}) {
      const uintmax_t n = std::filesystem::file_size(part + companion, ec);
      if (!ec) bytes += static_cast<int64_t>(n);
    }
  return bytes;
}

// Waits until count() reaches the lines expected or stops moving for 3 s;
// the time of the last change.
template <typename F>
Clock::time_point WaitDone(F count, Clock::time_point start, int64_t expected = kMessages) {
  int64_t seen = -1;
  Clock::time_point changed = start;
  while (true) {
    const int64_t n = count();
    const Clock::time_point now = Clock::now();
    if (n != seen) {
      seen = n;
      changed = now;
    }
    if (n >= expected || now - changed > std::chrono::seconds(3)) return changed;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::map<std::string, double> g_ours;

// role: 0 ours with the store (the rate others are put beside), 1 ours
// without the store, 2 rsyslog (vs_ours set).
void Report(benchmark::State& state, const std::string& key, int role, int64_t stored, double seconds,
            int64_t drops) {
  const double rate = seconds > 0 ? static_cast<double>(stored) / seconds : 0;
  state.counters["msgs_per_s"] = rate;
  state.counters["sent"] = kMessages;
  state.counters["stored"] = static_cast<double>(stored);
  state.counters["kernel_drops"] = static_cast<double>(drops);
  state.counters["lost"] = static_cast<double>(kMessages - stored - drops);
  if (role == 0) g_ours[key] = rate;
  if (role == 2 && g_ours.count(key) && g_ours[key] > 0 && rate > 0) {
    state.counters["vs_ours"] = rate / g_ours[key];
    state.counters["ours_vs_rsyslog"] = g_ours[key] / rate;
  }
  if (role == 2 && g_ours.count("store") && g_ours["store"] > 0) state.counters["vs_store_alone"] = rate / g_ours["store"];
}

// withStore false: the listener alone (sockets, framing, parsing) into a
// sink that only counts, to show what the store costs.
void RunOurListener(benchmark::State& state, bool withStore) {
  const bool tcp = state.range(0) != 0;
  const int senders = static_cast<int>(state.range(1));
  Stream();
  for (auto _ : state) {
    const std::string dir = BenchScratchFolder("listener");
    CEventStore store;
    store.Open((dir + "/events.db").c_str());
    CountingSink sink(withStore ? &store : nullptr);
    const int port = FreePort();
    CSyslogReceiver receiver(tcp ? 0 : port, tcp ? port : 0, "127.0.0.1");
    receiver.Start(&sink);
    if (!tcp) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the UDP thread binds
    const int64_t drops0 = UdpRcvbufErrors();
    const Clock::time_point start = Clock::now();
    SendStream(tcp, senders, port);
    // Stored means committed to events.db, not only handed to the store.
    const Clock::time_point last =
        WaitDone([&] { return withStore ? store.Committed() : sink.count_.load(); }, start);
    receiver.Stop();
    store.Control(kTelemetryControlFlush);
    const double seconds = std::chrono::duration<double>(last - start).count();
    state.SetIterationTime(seconds);
    store.Close();
    const int64_t stored = withStore ? CountRows(dir + "/events.db") : sink.count_.load();
    Report(state, std::to_string(state.range(0)) + "/" + std::to_string(senders), withStore ? 0 : 1, stored, seconds,
           tcp ? 0 : UdpRcvbufErrors() - drops0);
    std::filesystem::remove_all(dir);
  }
}

void BM_OurListener(benchmark::State& state) { RunOurListener(state, true); }
void BM_OurListenerWithoutStore(benchmark::State& state) { RunOurListener(state, false); }

void BM_OurStoreAlone(benchmark::State& state) {
  std::vector<TelemetryEvent> events(kMessages);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  for (int i = 0; i < kMessages; ++i) {
    const std::string& m = Stream()[static_cast<size_t>(i)];
    ParseSyslog(reinterpret_cast<const uint8_t*>(m.data()), static_cast<int64_t>(m.size()) - 1, "127.0.0.1", now,
                &events[static_cast<size_t>(i)]);
  }
  for (auto _ : state) {
    const std::string dir = BenchScratchFolder("store");
    CEventStore store;
    store.Open((dir + "/events.db").c_str());
    const Clock::time_point start = Clock::now();
    for (const TelemetryEvent& e : events) store.Consume(e);
    const Clock::time_point last = WaitDone([&] { return store.Committed(); }, start);
    const double seconds = std::chrono::duration<double>(last - start).count();
    state.SetIterationTime(seconds);
    store.Close();
    const int64_t stored = CountRows(dir + "/events.db");
    Report(state, "store", 1, stored, seconds, 0);
    g_ours["store"] = seconds > 0 ? static_cast<double>(stored) / seconds : 0;
    std::filesystem::remove_all(dir);
  }
}

// One rsyslog run on the stream: the lines stored (in its file), the
// seconds to the last, the kernel drops, the file's bytes.
struct RsyslogRun {
  int64_t stored = 0;
  double seconds = 0;
  int64_t drops = 0;
  int64_t bytes = 0;
};

RsyslogRun RunRsyslog(bool tcp, int senders, const std::vector<std::string>& stream) {
  RsyslogRun run;
  const std::string dir = BenchScratchFolder("rsyslog");
  std::filesystem::create_directories(dir + "/work");
  const int port = FreePort();
  const std::string out = dir + "/messages";
  {
    std::ofstream conf(dir + "/rsyslog.conf");
    conf << "global(workDirectory=\"" << dir << "/work\")\n";
    if (tcp)
      conf << "module(load=\"imtcp\")\ninput(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << port << "\")\n";
    else
      conf << "module(load=\"imudp\")\ninput(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port << "\")\n";
    conf << "action(type=\"omfile\" file=\"" << out << "\" template=\"RSYSLOG_FileFormat\")\n";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string conf = dir + "/rsyslog.conf";
    execl("/usr/sbin/rsyslogd", "rsyslogd", "-n", "-iNONE", "-f", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready once a probe line reaches the file (UDP) or the port accepts (TCP).
  int64_t probes = 0;
  if (!tcp) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = Loopback(port);
    for (int i = 0; i < 3000 && !std::filesystem::exists(out); ++i) {
      sendto(fd, "<14>1 - probe - - - - ready", 27, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Lines in the file: read as it grows.
  int64_t lines = 0, probeBytes = 0, read = 0;
  int fileFd = -1;
  std::vector<char> buf(1 << 20);
  const auto count = [&]() -> int64_t {
    if (fileFd < 0) fileFd = open(out.c_str(), O_RDONLY);
    if (fileFd < 0) return 0;
    ssize_t n;
    while ((n = ::read(fileFd, buf.data(), buf.size())) > 0) {
      read += n;
      for (ssize_t i = 0; i < n; ++i) lines += buf[static_cast<size_t>(i)] == '\n';
    }
    return lines - probes;
  };
  if (!tcp) {
    count();
    probes = lines;
    probeBytes = read;
  }
  const int64_t drops0 = UdpRcvbufErrors();
  const Clock::time_point start = Clock::now();
  SendStream(tcp, senders, port, stream);
  const Clock::time_point last = WaitDone(count, start, static_cast<int64_t>(stream.size()));
  run.stored = count();
  run.seconds = std::chrono::duration<double>(last - start).count();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (fileFd >= 0) close(fileFd);
  run.bytes = read - probeBytes;
  run.drops = tcp ? 0 : UdpRcvbufErrors() - drops0;
  std::filesystem::remove_all(dir);
  return run;
}

void BM_Rsyslog(benchmark::State& state) {
  const bool tcp = state.range(0) != 0;
  const int senders = static_cast<int>(state.range(1));
  Stream();
  for (auto _ : state) {
    const RsyslogRun run = RunRsyslog(tcp, senders, Stream());
    state.SetIterationTime(run.seconds);
    Report(state, std::to_string(state.range(0)) + "/" + std::to_string(senders), 2, run.stored, run.seconds,
           run.drops);
  }
}

// Arguments: stream (0 the RFC 5424 stream, 1 the soak's short lines),
// senders known (1) or not (0). Ours, then rsyslog, on the same lines (the
// stream four times over, each an hour after the one before, so that the
// pages each file's trees begin with and end on weigh little) over TCP from one sender; counters bytes_per_line
// (ours: the files' growth over the new store's, a line), rsyslog's, and
// vs_rsyslog (ours over rsyslog's; goal at most 1.5).
void BM_BytesPerLine(benchmark::State& state) {
  std::vector<std::string> stream;
  for (int round = 0; round < 4; ++round)
    for (std::string& line : state.range(0) ? SoakRound(round) : StreamRound(round)) stream.push_back(std::move(line));
  const bool known = state.range(1) != 0;
  for (auto _ : state) {
    const std::string dir = BenchScratchFolder("bytes");
    int64_t stored = 0, empty = 0;
    {
      CEventStore store;
      store.Open((dir + "/events.db").c_str());
      store.Close();
      empty = StoreBytes(dir + "/events.db");
      store.Open((dir + "/events.db").c_str());
      CountingSink sink(&store, known);
      const int port = FreePort();
      CSyslogReceiver receiver(0, port, "127.0.0.1");
      receiver.Start(&sink);
      const Clock::time_point start = Clock::now();
      SendStream(true, 1, port, stream);
      const Clock::time_point last =
          WaitDone([&] { return store.Committed(); }, start, static_cast<int64_t>(stream.size()));
      state.SetIterationTime(std::chrono::duration<double>(last - start).count());
      receiver.Stop();
      store.Close();
      stored = CountRows(dir + "/events.db");
    }
    const int64_t ours = StoreBytes(dir + "/events.db") - empty;
    std::filesystem::remove_all(dir);
    const RsyslogRun theirs = RunRsyslog(true, 1, stream);
    const double perLine = stored > 0 ? static_cast<double>(ours) / static_cast<double>(stored) : 0;
    const double theirsPerLine =
        theirs.stored > 0 ? static_cast<double>(theirs.bytes) / static_cast<double>(theirs.stored) : 0;
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["rsyslog_stored"] = static_cast<double>(theirs.stored);
    state.counters["bytes_per_line"] = perLine;
    state.counters["rsyslog_bytes_per_line"] = theirsPerLine;
    state.counters["vs_rsyslog"] = theirsPerLine > 0 ? perLine / theirsPerLine : 0;
  }
}

// Arguments: transport (0 UDP, 1 TCP), senders. The store alone first, then
// each of our runs beside rsyslog's.
BENCHMARK(BM_OurStoreAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurListener)->Args({0, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rsyslog)->Args({0, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurListener)->Args({1, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rsyslog)->Args({1, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurListener)->Args({1, 8})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rsyslog)->Args({1, 8})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurListenerWithoutStore)->Args({0, 1})->Args({1, 1})->Args({1, 8})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesPerLine)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_listeners [benchmark options]\n"
    "The syslog listener beside rsyslog on 100,000 messages over UDP and TCP, in a network namespace of the\n"
    "program's own (as root); BM_BytesPerLine the event files' bytes a line beside rsyslog's plain file.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  // A network namespace of our own with loopback up: the drop counter and
  // the ports are this run's alone. Without the right to make one the run
  // stays where it is and says so.
  if (unshare(CLONE_NEWNET) == 0) {
    if (system("ip link set lo up") != 0) std::fprintf(stderr, "loopback did not come up\n");
  } else {
    std::fprintf(stderr, "no network namespace of our own: kernel drops include other traffic\n");
  }
  signal(SIGPIPE, SIG_IGN);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
