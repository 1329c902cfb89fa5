// The benchmarks' scratch folders, files and end steps, and their removal
// at every end of the program.
#include "bench/common/bench_scratch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

// The paths to remove, each with the argument list of its /bin/rm, made
// when it is registered so that a signal handler only reads them.
struct nv_scratch_entry_t {
  char* path = nullptr;
  char* argv[5] = {};
  std::atomic<bool> live{false};
};

constexpr int kMaxEntries = 4096;
nv_scratch_entry_t g_entries[kMaxEntries];
std::atomic<int> g_count{0};
std::mutex g_lock;
std::vector<std::function<void()>>* g_steps = nullptr;  // lives to the end
bool g_installed = false;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS};

// Async-signal-safe: fork, execv and waitpid only.
void RemoveAllInHandler() {
  const int n = g_count.load();
  for (int i = 0; i < n; ++i) {
    nv_scratch_entry_t& e = g_entries[i];
    if (!e.live.exchange(false)) continue;
    const pid_t child = fork();
    if (child == 0) {
      execv("/bin/rm", e.argv);
      _exit(127);
    }
    if (child > 0) {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

void OnSignal(int sig) {
  RemoveAllInHandler();
  signal(sig, SIG_DFL);
  raise(sig);
}

void AtExit() {
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_steps) steps.swap(*g_steps);
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
  const int n = g_count.load();
  for (int i = 0; i < n; ++i) {
    nv_scratch_entry_t& e = g_entries[i];
    if (!e.live.exchange(false)) continue;
    std::error_code ec;
    std::filesystem::remove_all(e.path, ec);
  }
}

// Under g_lock.
void InstallOnce() {
  if (g_installed) return;
  g_installed = true;
  g_steps = new std::vector<std::function<void()>>();
  atexit(AtExit);
  for (int sig : kSignals) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // A signal the program ignores or handles itself is left to it.
    if (old.sa_handler != SIG_DFL) continue;
    struct sigaction act = {};
    act.sa_handler = OnSignal;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
}

void Register(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_lock);
  InstallOnce();
  const int i = g_count.load();
  if (i >= kMaxEntries) {
    fprintf(stderr, "bench: more than %d scratch paths; %s is not removed at the end\n", kMaxEntries, path.c_str());
    return;
  }
  nv_scratch_entry_t& e = g_entries[i];
  e.path = strdup(path.c_str());
  e.argv[0] = strdup("rm");
  e.argv[1] = strdup("-rf");
  e.argv[2] = strdup("--");
  e.argv[3] = e.path;
  e.argv[4] = nullptr;
  e.live = true;
  g_count.store(i + 1);
}

std::string Template(const std::string& tag, const std::string& base = "") {
  const char* tmp = getenv("TMPDIR");
  std::string folder = !base.empty() ? base : tmp && *tmp ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/nv-bench-" + tag + "-XXXXXX";
}

}  // namespace

std::string BenchScratchFolder(const std::string& tag, const std::string& base) {
  std::string path = Template(tag, base);
  if (!mkdtemp(path.data())) {
    fprintf(stderr, "bench: no scratch folder %s: %s\n", path.c_str(), strerror(errno));
    exit(1);
  }
  Register(path);
  return path;
}

std::string BenchScratchFile(const std::string& tag) {
  std::string path = Template(tag);
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    fprintf(stderr, "bench: no scratch file %s: %s\n", path.c_str(), strerror(errno));
    exit(1);
  }
  close(fd);
  Register(path);
  return path;
}

void BenchScratchAdopt(const std::string& path) {
  if (!path.empty() && path != "/") Register(path);
}

namespace {

// Ends the removal of path at the end; removes it now when asked.
void Forget(const std::string& path, bool remove) {
  if (path.empty()) return;
  const int n = g_count.load();
  for (int i = 0; i < n; ++i) {
    nv_scratch_entry_t& e = g_entries[i];
    if (e.path && path == e.path && e.live.exchange(false) && remove) {
      std::error_code ec;
      std::filesystem::remove_all(e.path, ec);
    }
  }
}

}  // namespace

void BenchScratchRemove(const std::string& path) { Forget(path, true); }

void BenchScratchKeep(const std::string& path) { Forget(path, false); }

void BenchAtEnd(std::function<void()> step) {
  std::lock_guard<std::mutex> hold(g_lock);
  InstallOnce();
  g_steps->push_back(std::move(step));
}
