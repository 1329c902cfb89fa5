// "status" checks of the http collector per second against a local nginx,
// over HTTP and HTTPS with 1, 16 and 64 threads, beside ab (no keep-alive)
// against the same server with the same concurrency. Needs nginx and ab.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/collect_job.h"
#include "collect/nv_reading.h"
#include "protocols/http/http_collector.h"

namespace {

struct Nginx {
  std::string dir;
  int http = 18931, https = 18932;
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
    usleep(500000);
  }
  ~Nginx() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::system(("rm -rf " + dir).c_str());
  }
};

Nginx& Server() {
  static Nginx n;
  return n;
}

void BM_StatusCheck(benchmark::State& state) {
  bool tls = state.range(0) != 0;
  CollectJob job;
  job.method = "http";
  job.address = "127.0.0.1";
  job.cfg = "tls=" + std::to_string(tls ? 1 : 0) + ";port=" + std::to_string(tls ? Server().https : Server().http);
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

// ab's requests per second with the same concurrency (reported as a counter).
void BM_Ab(benchmark::State& state) {
  bool tls = state.range(0) != 0;
  int c = static_cast<int>(state.range(1));
  double rate = 0;
  for (auto _ : state) {
    std::string url = std::string(tls ? "https" : "http") + "://127.0.0.1:" +
                      std::to_string(tls ? Server().https : Server().http) + "/index.html";
    std::string cmd = "ab -q -n " + std::to_string(std::max(1000, c * 50)) + " -c " + std::to_string(c) + " " + url + " 2>/dev/null";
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
    "http collector status checks per second against a local nginx over HTTP and HTTPS beside ab.\n";

NV_BENCH_MAIN(kBenchUsage);
