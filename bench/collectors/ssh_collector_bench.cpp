// One SSH sensor collection per iteration (connect, key exchange
// curve25519-sha256, key login, `cat /proc/loadavg`, close): SshRunCommand
// beside OpenSSH's ssh with the same key exchange and key, at 1 and 8 in
// parallel, against Debian's sshd started in a network namespace of the
// program's own (loopback only; needs root) and a mount namespace of its own
// for /run/sshd. The data home is a throwaway folder (ssh_keys/ and
// ssh_known_hosts). Counters: collections/s and the client's CPU ms per
// collection (this process for ours, the ssh children for OpenSSH's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collectors/mgmt/ssh/ssh_session.h"
#include "platform/host/monotonic_clock.h"
#include "service/net/socket_helpers.h"
#include "tests/service/netns_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path g_dir;

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

double ChildrenCpuMs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

std::atomic<double> g_cpuStart{0};

void Begin(benchmark::State& state, bool children) {
  if (state.thread_index() == 0) g_cpuStart = children ? ChildrenCpuMs() : ProcessCpuMs();
}

void Finish(benchmark::State& state, bool children) {
  state.counters["collections/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (state.thread_index() == 0) {
    const double used = (children ? ChildrenCpuMs() : ProcessCpuMs()) - g_cpuStart.load();
    state.counters["client_cpu_ms"] =
        benchmark::Counter(used / static_cast<double>(state.iterations() * state.threads()));
  }
}

void BM_SshOurs(benchmark::State& state) {
  Begin(state, false);
  ssh_command_request_t request;
  request.host = "127.0.0.1";
  request.user = "nvsshtest";
  request.keyFile = "id_bench";
  request.command = "cat /proc/loadavg";
  for (auto _ : state) {
    ssh_command_result_t result;
    std::string why;
    if (SshRunCommand(request, &result, &why) != 0) return state.SkipWithError(why.c_str());
  }
  Finish(state, false);
}

void BM_SshOpenssh(benchmark::State& state) {
  const std::string key = (g_dir / "userkey").string();
  const char* argv[] = {"ssh", "-q", "-i", key.c_str(), "-o", "KexAlgorithms=curve25519-sha256", "-o",
                        "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                        "-o", "IdentitiesOnly=yes", "-F", "/dev/null", "nvsshtest@127.0.0.1", "cat /proc/loadavg",
                        nullptr};
  Begin(state, true);
  for (auto _ : state) {
    pid_t pid = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, "ssh", &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    if (rc != 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
      return state.SkipWithError("an ssh run failed");
  }
  Finish(state, true);
}

void Args(benchmark::internal::Benchmark* b) { b->Threads(1)->Threads(8)->MinTime(5)->UseRealTime(); }
BENCHMARK(BM_SshOurs)->Apply(Args);
BENCHMARK(BM_SshOpenssh)->Apply(Args);

std::string Setup(const fs::path& d) {
  const std::string s = d.string();
  return "set -e; d='" + s + "'; ssh-keygen -q -t ed25519 -N '' -f \"$d/hostkey\"; "
         "ssh-keygen -q -t ed25519 -N '' -f \"$d/userkey\"; cp \"$d/userkey.pub\" \"$d/authorized_keys\"; "
         "cp /etc/passwd \"$d/passwd\"; echo 'nvsshtest:x:4242:4242::/tmp:/bin/sh' >> \"$d/passwd\"; "
         "cp /etc/shadow \"$d/shadow\"; echo 'nvsshtest:*:19000:0:99999:7:::' >> \"$d/shadow\"; "
         "printf 'Port 22\\nListenAddress 127.0.0.1\\nHostKey %s/hostkey\\nUsePAM no\\nPasswordAuthentication no\\n"
         "AuthorizedKeysFile %s/authorized_keys\\nKbdInteractiveAuthentication no\\nPermitRootLogin no\\n"
         "StrictModes no\\nMaxStartups 64\\nPidFile %s/sshd.pid\\n' \"$d\" \"$d\" \"$d\" > \"$d/sshd_config\"; "
         "unshare -m --propagation private sh -c \"mount -t tmpfs tmpfs /run && mkdir -p /run/sshd && "
         "mount --bind $d/passwd /etc/passwd && mount --bind $d/shadow /etc/shadow && "
         "exec /usr/sbin/sshd -f $d/sshd_config -E $d/sshd.log\"";
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_ssh_collector [benchmark options]\n"
    "One SSH sensor collection per iteration beside OpenSSH's ssh, against Debian's sshd in a network\n"
    "namespace of the program's own (needs root).\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  g_dir = BenchScratchFolder("ssh");
  chmod(g_dir.c_str(), 0755);  // sshd reads authorized_keys as the test user
  const fs::path home = g_dir / "varlib" / "norvane" / "monitor";
  fs::create_directories(home / "ssh_keys");
  fs::create_directories(g_dir / "etc");
  setenv("NORVANE_ETC", (g_dir / "etc").c_str(), 1);
  setenv("NORVANE_VARLIB", (g_dir / "varlib").c_str(), 1);
  std::string why;
  const bool ran = RunInPrivateNetns(Setup(g_dir), [&] {
    fs::copy_file(g_dir / "userkey", home / "ssh_keys" / "id_bench");
    const int64_t until = static_cast<int64_t>(MonotonicMs()) + 30000;
    while (TcpPortProbe("127.0.0.1", 22, 500) != 1 && static_cast<int64_t>(MonotonicMs()) < until) usleep(100000);
    benchmark::RunSpecifiedBenchmarks();
    std::ifstream pid(g_dir / "sshd.pid");
    long sshd = 0;
    if (pid >> sshd && sshd > 1) kill(static_cast<pid_t>(sshd), SIGTERM);
  }, &why);
  if (!ran) fprintf(stderr, "skipped: %s\n", why.c_str());
  // sshd may still be removing its pid file as it ends: the removal does not
  // throw, and a second pass takes what the first met half gone.
  std::error_code ignored;
  if (fs::remove_all(g_dir, ignored) == static_cast<std::uintmax_t>(-1)) fs::remove_all(g_dir, ignored);
  return 0;
}
