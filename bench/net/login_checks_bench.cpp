// The login checks on the same peers, 1 and 16 threads: LDAP anonymous
// simple binds (slapd) beside libldap's initialize, simple bind and unbind;
// RADIUS Access-Requests (freeradius) beside radclient with 16 requests in
// flight; Redis INFO reads (redis-server) beside hiredis where it is
// installed. Each reports checks/s and the client's CPU microseconds per
// check; BM_LdapBeside takes ours and libldap in turns on each worker. The
// peers run on their own in a private network namespace.
#include <benchmark/benchmark.h>
#include <ldap.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef NV_BENCH_HIREDIS
#include <hiredis/hiredis.h>
#endif

#include "bench/common/bench_beside.h"
#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/collect_job.h"
#include "collect/nv_reading.h"
#include "collectors/net/directory/directory_collectors.h"
#include "collectors/net/stores/store_collectors.h"
#include "tests/collectors/net/peer_fixtures.h"

namespace {

constexpr int kLdapPort = 389;
constexpr int kRadiusPort = 1812;
constexpr int kRedisPort = 6379;
const char kSecret[] = "nv-bench-secret";

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs checks calls of one over threads threads; sets the counters.
void RunChecks(benchmark::State& state, int checks, const std::function<bool()>& one) {
  const int threads = static_cast<int>(state.range(0));
  int ok = 0;
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    std::atomic<int> next{0}, good{0};
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        while (next++ < checks)
          if (one()) ++good;
      });
    for (std::thread& t : pool) t.join();
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    ok = good.load();
  }
  state.counters["checks_per_s"] = checks / wall;
  state.counters["cpu_us_per_check"] = cpu * 1e6 / checks;
  state.counters["ok"] = ok;
  if (ok != checks) state.SkipWithError("some checks failed");
}

bool Ours(int (*fn)(void*, const CollectJob&, std::vector<nv_reading_t>*), const char* method,
          const std::string& cfg) {
  CollectJob job;
  job.method = method;
  job.address = "127.0.0.1";
  job.cfg = cfg;
  int timeout = 5000;
  std::vector<nv_reading_t> out;
  return fn(&timeout, job, &out) == 0;
}

void BM_LdapBind(benchmark::State& state) {
  RunChecks(state, 4000, [] { return Ours(CollectLdap, "ldap", ""); });
}

bool LibldapBind() {
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, "ldap://127.0.0.1:389/") != LDAP_SUCCESS) return false;
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  berval cred{0, const_cast<char*>("")};
  const int rc = ldap_sasl_bind_s(ld, "", LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return rc == LDAP_SUCCESS;
}

void BM_LdapBindLibldap(benchmark::State& state) { RunChecks(state, 4000, LibldapBind); }

// Ours and libldap in turns on each worker: both rates and their ratio from
// the same run.
void BM_LdapBeside(benchmark::State& state) {
  BesideFigures f;
  for (auto _ : state)
    f = RunChecksBeside(static_cast<int>(state.range(0)), 4000, [](int) { return Ours(CollectLdap, "ldap", ""); },
                        [](int) { return LibldapBind(); });
  state.counters["ours_per_s"] = f.ours_per_s;
  state.counters["libldap_per_s"] = f.anchor_per_s;
  state.counters["x_libldap"] = f.ratio;
  if (f.failed > 0) state.SkipWithError("some checks failed");
}

const std::string& RadiusCfg() {
  static const std::string cfg = std::string("secret=") + kSecret + ";user=probe;pass=probe-pw;expect=accept";
  return cfg;
}

void BM_RadiusRequest(benchmark::State& state) {
  RunChecks(state, 4000, [] { return Ours(CollectRadius, "radius", RadiusCfg()); });
}

// radclient sending the same request count times, threads in flight: the
// wall time and radclient's own CPU time.
void BM_RadiusRadclient(benchmark::State& state) {
  const int checks = 4000;
  const int parallel = static_cast<int>(state.range(0));
  static const std::string request = BenchScratchFile("radius-request");
  std::ofstream(request) << "User-Name = \"probe\"\nUser-Password = \"probe-pw\"\nNAS-Identifier = \"norvane\"\n"
                         << "Message-Authenticator = 0x00\n";
  double wall = 0, cpu = 0;
  int rc = 0;
  for (auto _ : state) {
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string command = "radclient -q -c " + std::to_string(checks) + " -p " + std::to_string(parallel) +
                                " -f " + request + " 127.0.0.1:" + std::to_string(kRadiusPort) + " auth " + kSecret;
    rc = system(command.c_str());
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
  }
  unlink(request.c_str());
  state.counters["checks_per_s"] = checks / wall;
  state.counters["cpu_us_per_check"] = cpu * 1e6 / checks;
  if (rc != 0) state.SkipWithError("radclient failed");
}

void BM_RedisInfo(benchmark::State& state) {
  RunChecks(state, 10000, [] { return Ours(CollectRedis, "redis", "field=connected_clients"); });
}

#ifdef NV_BENCH_HIREDIS
// The same check with hiredis: connect, INFO, read the field, free.
void BM_RedisInfoHiredis(benchmark::State& state) {
  RunChecks(state, 10000, [] {
    timeval tv{5, 0};
    redisContext* c = redisConnectWithTimeout("127.0.0.1", kRedisPort, tv);
    if (!c || c->err) {
      if (c) redisFree(c);
      return false;
    }
    redisReply* r = static_cast<redisReply*>(redisCommand(c, "INFO"));
    bool ok = r && r->type == REDIS_REPLY_STRING && strstr(r->str, "\nconnected_clients:") != nullptr;
    if (r) freeReplyObject(r);
    redisFree(c);
    return ok;
  });
}
BENCHMARK(BM_RedisInfoHiredis)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_LdapBind)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LdapBindLibldap)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LdapBeside)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RadiusRequest)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RadiusRadclient)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedisInfo)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_login_checks [benchmark options]\n"
    "LDAP, RADIUS and Redis checks beside libldap, radclient and hiredis against slapd, freeradius and\n"
    "redis-server in a network namespace of the program's own (needs root).\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  // Before any thread: the namespace then holds the whole process and its
  // peers, which listen on their standard ports there.
  if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
    std::fprintf(stderr, "a private network namespace is needed (run as root)\n");
    return 1;
  }
  CScratchDir ldapDir, radiusDir, redisDir;
  CPeerProcess ldap, radius, redis;
  std::string why;
  if (!StartSlapd(&ldap, ldapDir.Path(), kLdapPort, 0, "", &why) ||
      !StartFreeradius(&radius, radiusDir.Path(), kRadiusPort, kSecret, {{"probe", "probe-pw"}}, &why) ||
      !StartRedis(&redis, redisDir.Path(), kRedisPort, "", "", "", &why)) {
    std::fprintf(stderr, "a peer did not start (slapd, freeradius, redis-server needed): %s\n", why.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
