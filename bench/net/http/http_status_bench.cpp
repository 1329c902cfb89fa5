// "status" checks of the http collector per second against a local nginx,
// over HTTP and HTTPS with 1, 16 and 64 threads, beside ab (no keep-alive)
// against the same server with the same concurrency. BM_StatusCheck and
// BM_Ab measure each alone; BM_StatusCheckBesideAb runs both in turns on
// the same server, three rounds of 2 s each, and prints the medians, their
// ratio (goal: at least ab's rate) and the CPU time each spent per request,
// with the machine's load. Needs nginx and ab.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/collect_job.h"
#include "collect/nv_reading.h"
#include "protocols/http/conn/tls_client_context.h"
#include "protocols/http/http_collector.h"

extern char** environ;

namespace {

// A port on 127.0.0.1 that nothing listens on now.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) close(s);
  return ok;
}

struct Nginx {
  std::string dir;
  int http = FreePort(), https = FreePort();
  pid_t pid = -1;
  Nginx() {
    dir = BenchScratchFolder("nginx");
    chmod(dir.c_str(), 0755);  // nginx workers may run as another user
    std::string q = " >/dev/null 2>&1";
    std::system(("cd " + dir + " && mkdir -p www logs && echo ok > www/index.html && openssl req -x509 -newkey ec "
                 "-pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout k.pem -out c.pem -days 2 -subj /CN=localhost" + q)
                    .c_str());
    std::ofstream(dir + "/nginx.conf")
        << "worker_processes 2; pid " << dir << "/n.pid; error_log stderr;\n"
        << "events { worker_connections 4096; }\nhttp { access_log off; client_body_temp_path " << dir << "/logs;\n"
        << " server { listen 127.0.0.1:" << http << " backlog=1024; root " << dir << "/www; }\n"
        << " server { listen 127.0.0.1:" << https << " ssl backlog=1024; ssl_certificate " << dir
        << "/c.pem; ssl_certificate_key " << dir << "/k.pem; root " << dir << "/www; }\n}\n";
    pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execlp("nginx", "nginx", "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(), "-e", "stderr", "-g",
             "daemon off;", nullptr);
      _exit(127);
    }
    BenchAtEnd([p = pid] { kill(p, SIGTERM); });
    // Up when both ports take connections (20 s at most).
    for (int i = 0; i < 400 && !(Accepts(http) && Accepts(https)); ++i) usleep(50000);
    if (!Accepts(http) || !Accepts(https)) {
      fprintf(stderr, "nginx did not start on 127.0.0.1:%d and %d\n", http, https);
      exit(1);
    }
  }
  ~Nginx() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

Nginx& Server() {
  static Nginx n;
  return n;
}

CollectJob StatusJob(bool tls) {
  CollectJob job;
  job.method = "http";
  job.address = "127.0.0.1";
  job.cfg = "tls=" + std::to_string(tls ? 1 : 0) + ";port=" + std::to_string(tls ? Server().https : Server().http);
  return job;
}

std::string Url(bool tls) {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(tls ? Server().https : Server().http) +
         "/index.html";
}

void BM_StatusCheck(benchmark::State& state) {
  const CollectJob job = StatusJob(state.range(0) != 0);
  std::vector<nv_reading_t> out;
  int64_t failed = 0;
  for (auto _ : state) {
    out.clear();
    if (CollectHttp(nullptr, job, &out) != 0 || out.empty() || out[0].value != 200) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_StatusCheck)->ArgName("tls")->Arg(0)->Arg(1)->Threads(1)->Threads(16)->Threads(64)->UseRealTime();

// What one side did in a round: requests a second of wall time, CPU
// milliseconds (user and system) per request, requests that failed.
struct nv_round_t {
  double perSecond = 0;
  double cpuMsEach = 0;
  int64_t failed = 0;
};

double CpuMs(const rusage& r) {
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

// Our checks from threads at once for seconds.
nv_round_t OurRound(bool tls, int threads, double seconds) {
  const CollectJob job = StatusJob(tls);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> done{0}, failed{0};
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      std::vector<nv_reading_t> out;
      while (!stop.load()) {
        out.clear();
        if (CollectHttp(nullptr, job, &out) != 0 || out.empty() || out[0].value != 200) ++failed;
        ++done;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& w : workers) w.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  getrusage(RUSAGE_SELF, &after);
  nv_round_t r;
  const double n = static_cast<double>(std::max<int64_t>(1, done.load()));
  r.perSecond = static_cast<double>(done.load()) / elapsed;
  r.cpuMsEach = (CpuMs(after) - CpuMs(before)) / n;
  r.failed = failed.load();
  return r;
}

// ab with the same concurrency for seconds; its CPU time from its exit.
nv_round_t AbRound(bool tls, int threads, double seconds) {
  nv_round_t r;
  int out[2];
  if (pipe(out) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string limit = std::to_string(static_cast<int>(seconds)), concurrency = std::to_string(threads);
  const std::string url = Url(tls);
  // The time limit ends the run (it takes at most 50,000 requests).
  const char* argv[] = {"ab", "-q", "-t", limit.c_str(), "-c", concurrency.c_str(), url.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "ab", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  if (spawned != 0) return r;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double rate = 0, complete = 0, failed = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    std::sscanf(line.c_str(), "Requests per second: %lf", &rate);
    std::sscanf(line.c_str(), "Complete requests: %lf", &complete);
    std::sscanf(line.c_str(), "Failed requests: %lf", &failed);
    at = end + 1;
  }
  r.perSecond = rate;
  r.cpuMsEach = complete > 0 ? CpuMs(usage) / complete : 0;
  r.failed = static_cast<int64_t>(failed);
  return r;
}

// The protocol and key exchange group one handshake with the server
// settles on (the library's configuration chooses them, for ab too).
std::string Negotiated() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Server().https));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text = "no handshake";
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::shared_ptr<SSL_CTX> ctx = SharedTlsClientContext(false);
    SslPtr ssl = ctx ? NewTlsSession(ctx.get(), s, "", "") : SslPtr();
    if (ssl && SSL_connect(ssl.get()) == 1) {
      const char* group = SSL_group_to_name(ssl.get(), SSL_get_negotiated_group(ssl.get()));
      text = std::string(SSL_get_version(ssl.get())) + " over " + (group ? group : "?");
      SSL_shutdown(ssl.get());
    }
  }
  if (s >= 0) close(s);
  return text;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Both in turns on the same server; the summary line gives the medians of
// three rounds each.
void BM_StatusCheckBesideAb(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  const int threads = static_cast<int>(state.range(1));
  constexpr int kRounds = 3;
  constexpr double kSeconds = 2;
  std::vector<double> ours, ab, oursCpu, abCpu;
  int64_t failed = 0, abFailed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      const nv_round_t o = OurRound(tls, threads, kSeconds);
      const nv_round_t a = AbRound(tls, threads, kSeconds);
      ours.push_back(o.perSecond);
      oursCpu.push_back(o.cpuMsEach);
      ab.push_back(a.perSecond);
      abCpu.push_back(a.cpuMsEach);
      failed += o.failed;
      abFailed += a.failed;
    }
  }
  const double oursRate = Median(ours), abRate = Median(ab);
  const double ratio = abRate > 0 ? oursRate / abRate : 0;
  state.counters["checks_per_second"] = oursRate;
  state.counters["ab_per_second"] = abRate;
  state.counters["vs_ab"] = ratio;
  state.counters["cpu_ms_each"] = Median(oursCpu);
  state.counters["ab_cpu_ms_each"] = Median(abCpu);
  state.counters["failed"] = static_cast<double>(failed);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const std::string handshake = tls ? " (" + Negotiated() + ")" : "";
  printf("%s%s status checks, %d thread%s: %.0f checks/s beside ab's %.0f requests/s: %.2fx (goal at least 1x: %s); "
         "CPU %.2f ms a check beside ab's %.2f ms a request; %lld failed, ab %lld; load %.1f %.1f %.1f\n",
         tls ? "HTTPS" : "HTTP", handshake.c_str(), threads, threads == 1 ? "" : "s", oursRate, abRate, ratio,
         ratio >= 1 ? "met" : "not met", Median(oursCpu), Median(abCpu), static_cast<long long>(failed),
         static_cast<long long>(abFailed), load[0], load[1], load[2]);
  fflush(stdout);
}
BENCHMARK(BM_StatusCheckBesideAb)
    ->ArgNames({"tls", "threads"})
    ->ArgsProduct({{0, 1}, {1, 16, 64}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// ab's requests per second with the same concurrency (reported as a counter).
void BM_Ab(benchmark::State& state) {
  bool tls = state.range(0) != 0;
  int c = static_cast<int>(state.range(1));
  double rate = 0;
  for (auto _ : state) {
    std::string cmd = "ab -q -n " + std::to_string(std::max(1000, c * 50)) + " -c " + std::to_string(c) + " " + Url(tls) +
                      " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof line, p))
      if (std::sscanf(line, "Requests per second: %lf", &rate) == 1) break;
    if (p) pclose(p);
  }
  state.counters["ab_per_second"] = rate;
}
BENCHMARK(BM_Ab)->ArgNames({"tls", "c"})->ArgsProduct({{0, 1}, {1, 16, 64}})->Iterations(1)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_http_status [benchmark options]\n"
    "http collector status checks per second against a local nginx over HTTP and HTTPS beside ab; the\n"
    "BM_StatusCheckBesideAb lines give both in turns with their ratio and CPU time per request.\n";

NV_BENCH_MAIN(kBenchUsage);
