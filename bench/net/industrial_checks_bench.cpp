// The industrial checks on the same peers, 1 and 16 threads: Modbus/TCP
// reads of two holding registers (connect, read, close) beside libmodbus
// doing the same, both against a libmodbus server thread of this program;
// MQTT round trips (connect, subscribe, publish a marker, receive it,
// disconnect) against mosquitto beside libmosquitto doing the same. Each
// reports checks/s and the client threads' CPU microseconds per check, the
// server thread's CPU left out; BM_MqttBeside takes ours and libmosquitto in
// turns on each worker. The anchors and the Modbus server are built
// only where libmodbus-dev and libmosquitto-dev are installed. The peers
// run in a private network namespace.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef NV_BENCH_LIBMODBUS
#include <modbus/modbus.h>
#endif
#ifdef NV_BENCH_LIBMOSQUITTO
#include <mosquitto.h>
#endif

#include "bench/common/bench_beside.h"
#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/collect_job.h"
#include "collect/nv_reading.h"
#include "collectors/net/industrial/industrial_collectors.h"
#include "tests/collectors/net/industrial/mqtt_broker.h"
#include "tests/collectors/net/peer_fixtures.h"

namespace {

constexpr int kModbusPort = 502;
CMqttBroker* g_broker = nullptr;

double ThreadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// checks/s and CPU µs per check by (check, threads), for the ratios.
struct Figures {
  double rate = 0, cpuUs = 0;
};
std::map<std::pair<std::string, int>, Figures> g_figures;
std::mutex g_figuresLock;

// Runs checks calls of one (given the worker's index) over the benchmark's
// thread count; sets the counters from the workers' own CPU time and files
// them under name.
void RunChecks(benchmark::State& state, const std::string& name, int checks, const std::function<bool(int)>& one) {
  const int threads = static_cast<int>(state.range(0));
  int ok = 0;
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    std::atomic<int> next{0}, good{0};
    std::vector<double> cpus(static_cast<size_t>(threads), 0);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        const double c0 = ThreadCpuSeconds();
        while (next++ < checks)
          if (one(t)) ++good;
        cpus[static_cast<size_t>(t)] = ThreadCpuSeconds() - c0;
      });
    for (std::thread& t : pool) t.join();
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = 0;
    for (double c : cpus) cpu += c;
    ok = good.load();
  }
  state.counters["checks_per_s"] = checks / wall;
  state.counters["cpu_us_per_check"] = cpu * 1e6 / checks;
  state.counters["ok"] = ok;
  {
    std::lock_guard<std::mutex> g(g_figuresLock);
    g_figures[{name, threads}] = {checks / wall, cpu * 1e6 / checks};
  }
  if (ok != checks) state.SkipWithError("some checks failed");
}

// Ours beside the anchor at each thread count: rate and CPU ratios.
void PrintRatios(const char* ours, const char* anchor) {
  for (int threads : {1, 16}) {
    const auto a = g_figures.find({ours, threads});
    const auto b = g_figures.find({anchor, threads});
    if (a == g_figures.end() || b == g_figures.end() || b->second.rate <= 0 || b->second.cpuUs <= 0) continue;
    std::printf(
        "%s beside %s, %d threads: %.0f/s at %.0f us CPU beside %.0f/s at %.0f us; rate %.2fx, CPU per check %.2fx\n",
                ours, anchor, threads, a->second.rate, a->second.cpuUs, b->second.rate, b->second.cpuUs,
                a->second.rate / b->second.rate, a->second.cpuUs / b->second.cpuUs);
  }
}

bool Ours(int (*fn)(void*, const CollectJob&, std::vector<nv_reading_t>*), const char* method,
          const std::string& cfg, double want = -1) {
  CollectJob job;
  job.method = method;
  job.address = "127.0.0.1";
  job.cfg = cfg;
  int timeout = 5000;
  std::vector<nv_reading_t> out;
  return fn(&timeout, job, &out) == 0 && (want < 0 || out[0].value == want);
}

#ifdef NV_BENCH_LIBMODBUS
// A libmodbus server on 127.0.0.1:502 serving holding registers 100-101 =
// 0x4148 0x0000 to any number of clients from one thread.
class CModbusServer {
 public:
  bool Start() {
    ctx_ = modbus_new_tcp("127.0.0.1", kModbusPort);
    map_ = modbus_mapping_new(0, 0, 200, 0);
    if (!ctx_ || !map_) return false;
    map_->tab_registers[100] = 0x4148;
    map_->tab_registers[101] = 0x0000;
    listen_ = modbus_tcp_listen(ctx_, 64);
    if (listen_ < 0) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~CModbusServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
    if (map_) modbus_mapping_free(map_);
    if (ctx_) modbus_free(ctx_);
  }

 private:
  void Run() {
    fd_set all;
    FD_ZERO(&all);
    FD_SET(listen_, &all);
    int top = listen_;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop_) {
      fd_set ready = all;
      timeval tv{0, 100000};
      if (select(top + 1, &ready, nullptr, nullptr, &tv) <= 0) continue;
      for (int fd = 0; fd <= top; ++fd) {
        if (!FD_ISSET(fd, &ready)) continue;
        if (fd == listen_) {
          const int c = accept(listen_, nullptr, nullptr);
          if (c >= 0 && c < FD_SETSIZE) {
            FD_SET(c, &all);
            if (c > top) top = c;
          } else if (c >= 0) {
            close(c);
          }
          continue;
        }
        modbus_set_socket(ctx_, fd);
        const int n = modbus_receive(ctx_, query);
        if (n > 0) {
          modbus_reply(ctx_, query, n, map_);
        } else if (n == -1) {
          close(fd);
          FD_CLR(fd, &all);
        }
      }
    }
  }
  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* map_ = nullptr;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_ModbusRead(benchmark::State& state) {
  RunChecks(state, "modbus", 5000, [](int) { return Ours(CollectModbus, "modbus", "addr=100;type=float32", 12.5); });
}

void BM_ModbusReadLibmodbus(benchmark::State& state) {
  RunChecks(state, "libmodbus", 5000, [](int) {
    modbus_t* m = modbus_new_tcp("127.0.0.1", kModbusPort);
    if (!m) return false;
    bool ok = false;
    if (modbus_connect(m) == 0) {
      uint16_t regs[2] = {0, 0};
      ok = modbus_read_registers(m, 100, 2, regs) == 2 && regs[0] == 0x4148;
      modbus_close(m);
    }
    modbus_free(m);
    return ok;
  });
}
BENCHMARK(BM_ModbusRead)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModbusReadLibmodbus)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

std::string Topic(int worker) { return "bench/rt/" + std::to_string(worker); }

bool OursMqttRoundTrip(int worker) {
  return Ours(CollectMqtt, "mqtt",
              "mode=roundtrip;wait_s=10;port=" + std::to_string(g_broker->openPort) + ";topic=" + Topic(worker));
}

void BM_MqttRoundTrip(benchmark::State& state) { RunChecks(state, "mqtt", 2000, OursMqttRoundTrip); }

#ifdef NV_BENCH_LIBMOSQUITTO
// One libmosquitto round trip: connect, subscribe, publish a marker once
// subscribed, wait for it to come back, disconnect.
struct RoundTrip {
  std::string topic, marker;
  bool done = false;
  bool failed = false;
};

bool LibmosquittoRoundTrip(int worker) {
  static std::atomic<unsigned> counter{0};
  RoundTrip rt;
  rt.topic = Topic(worker);
  char marker[32];
  std::snprintf(marker, sizeof marker, "mq-%08x", counter++);
  rt.marker = marker;
  mosquitto* m = mosquitto_new(nullptr, true, &rt);
  if (!m) return false;
  mosquitto_connect_callback_set(m, [](mosquitto* c, void* p, int rc) {
    auto* r = static_cast<RoundTrip*>(p);
    if (rc != 0 || mosquitto_subscribe(c, nullptr, r->topic.c_str(), 0) != MOSQ_ERR_SUCCESS) r->failed = true;
  });
  mosquitto_subscribe_callback_set(m, [](mosquitto* c, void* p, int, int, const int*) {
    auto* r = static_cast<RoundTrip*>(p);
    if (mosquitto_publish(c, nullptr, r->topic.c_str(), static_cast<int>(r->marker.size()), r->marker.data(), 0,
                          false) != MOSQ_ERR_SUCCESS)
      r->failed = true;
  });
  mosquitto_message_callback_set(m, [](mosquitto* c, void* p, const mosquitto_message* msg) {
    auto* r = static_cast<RoundTrip*>(p);
    if (msg->payloadlen == static_cast<int>(r->marker.size()) &&
        std::memcmp(msg->payload, r->marker.data(), r->marker.size()) == 0) {
      r->done = true;
      mosquitto_disconnect(c);
    }
  });
  bool ok = false;
  if (mosquitto_connect(m, "127.0.0.1", g_broker->openPort, 60) == MOSQ_ERR_SUCCESS) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!rt.done && !rt.failed && std::chrono::steady_clock::now() < end)
      if (mosquitto_loop(m, 1000, 1) != MOSQ_ERR_SUCCESS && !rt.done) break;
    ok = rt.done;
  }
  mosquitto_destroy(m);
  return ok;
}

void BM_MqttRoundTripLibmosquitto(benchmark::State& state) {
  RunChecks(state, "libmosquitto", 2000, LibmosquittoRoundTrip);
}
BENCHMARK(BM_MqttRoundTripLibmosquitto)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ours and libmosquitto in turns on each worker: both rates and their ratio
// from the same run.
void BM_MqttBeside(benchmark::State& state) {
  BesideFigures f;
  for (auto _ : state)
    f = RunChecksBeside(static_cast<int>(state.range(0)), 2000, OursMqttRoundTrip, LibmosquittoRoundTrip);
  state.counters["ours_per_s"] = f.ours_per_s;
  state.counters["libmosquitto_per_s"] = f.anchor_per_s;
  state.counters["x_libmosquitto"] = f.ratio;
  if (f.failed > 0) state.SkipWithError("some checks failed");
}
BENCHMARK(BM_MqttBeside)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_MqttRoundTrip)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_industrial_checks [benchmark options]\n"
    "Modbus/TCP and MQTT checks beside libmodbus and libmosquitto, in a network namespace of the program's\n"
    "own (needs root and mosquitto).\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  // Before any thread: the namespace then holds the whole process and its
  // peers.
  if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
    std::fprintf(stderr, "a private network namespace is needed (run as root)\n");
    return 1;
  }
  // Alone in its namespace, the peers' ports need no reservation shared
  // with other processes: their lock files go with the program.
  setenv("NV_TEST_PORTS_DIR", BenchScratchFolder("ports").c_str(), 1);
  CMqttBroker broker;
  if (!broker.Start({{"bench", "bench-pw"}})) {
    std::fprintf(stderr, "the MQTT broker did not start: %s\n", broker.why.c_str());
    return 1;
  }
  g_broker = &broker;
#ifdef NV_BENCH_LIBMODBUS
  CModbusServer modbus;
  if (!modbus.Start()) {
    std::fprintf(stderr, "the libmodbus server did not start on 127.0.0.1:%d\n", kModbusPort);
    return 1;
  }
#endif
#ifdef NV_BENCH_LIBMOSQUITTO
  mosquitto_lib_init();
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios("modbus", "libmodbus");
  PrintRatios("mqtt", "libmosquitto");
#ifdef NV_BENCH_LIBMOSQUITTO
  mosquitto_lib_cleanup();
#endif
  return 0;
}
