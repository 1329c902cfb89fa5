// Worker threads the system refuses: in a child process whose address space
// has no room for another thread's stack, the TCP probes' worker run and the
// remote request service count the refusal and go on instead of ending the
// process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "discovery/methods/disc_workers.h"
#include "discovery/probe_discovery_service.h"

namespace {

// Runs body in a forked child whose address space is capped just above
// what it uses now (no room for a new thread's stack); the text the child
// wrote, or "" when it did not end normally.
std::string InChildWithoutThreads(std::string (*body)()) {
  int fds[2];
  if (pipe(fds) != 0) return std::string();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // Warm the heap first so small allocations need no new mapping.
    delete[] new char[256 * 1024];
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
    rlimit limit{cap, cap};
    std::string text = "no limit";
    if (setrlimit(RLIMIT_AS, &limit) == 0) {
      // The C library keeps the stacks of finished threads for reuse: park
      // threads on them until no new one starts, so none is left to reuse.
      std::mutex park;
      park.lock();
      for (int i = 0; i < 256; ++i) {
        try {
          std::thread([&park] { std::lock_guard<std::mutex> wait(park); }).detach();
        } catch (const std::exception&) {
          break;
        }
      }
      text = body();
    }
    if (write(fds[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

std::string WorkerRun() {
  // Confirm the cap: a plain thread cannot start here either.
  try {
    std::thread([] {}).join();
    return "threads still start";
  } catch (const std::exception&) {
  }
  const std::vector<std::string> targets = {"a", "b", "c", "d", "e", "f", "g"};
  std::vector<disc_host_t> out;
  const uint64_t before = DiscWorkerStartsRefused();
  const int started = RunDiscWorkers(targets, DiscWorkerTimes(5000, 5000, 800), 4,
                                     [](disc_worker_ctx_t& ctx, const std::string& target) {
                                       disc_host_t h;
                                       h.address = target;
                                       DiscWorkerAppend(ctx, std::move(h));
                                     },
                                     &out);
  return "started=" + std::to_string(started) + " probed=" + std::to_string(out.size()) +
         " refused=" + std::to_string(DiscWorkerStartsRefused() - before);
}

std::string RequestRun() {
  CProbeDiscoveryService service(nullptr, "1", "", "public", "", "", "");
  disc_request_msg_t message;
  message.run_label = "r";
  service.OnDiscoveryRequest(message);
  service.OnDiscoveryRequest(message);
  return "threads=" + std::to_string(service.RequestThreads()) +
         " refused=" + std::to_string(service.RequestsRefused());
}

TEST(DiscWorkersRefused, TheRunProbesEveryTargetOnItsOwnThread) {
  EXPECT_EQ("started=0 probed=7 refused=4", InChildWithoutThreads(WorkerRun));
}

TEST(DiscWorkersRefused, TheRequestServiceCountsARequestItCouldNotStart) {
  EXPECT_EQ("threads=0 refused=2", InChildWithoutThreads(RequestRun));
}

}  // namespace
