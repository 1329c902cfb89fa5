// The norvand test layout for the cluster agent: the environment a console
// run of norvand needs (data home, run folder, status mapping of the test's
// own) handed to the agent, and shell commands run inside "unshare -m -n"
// with loopback up and a tmpfs on /dev/shm, so that the cluster semaphore
// and the status mapping never meet the machine's.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "platform/host/service_manager.h"
#include "tests/norvand/norvand_fixture.h"

namespace nvtest {

class ClusterFixture : public NorvandFixture {
 protected:
  void TearDown() override {
    // A run the agent left behind (a failed test) is ended by its record.
    nv_console_run_t run;
    if (ReadConsoleRunRecord(run_.string(), &run) && ProcessStartTime(run.pid) == run.startTime &&
        run.startTime != 0)
      kill(static_cast<pid_t>(run.pid), SIGKILL);
    NorvandFixture::TearDown();
  }

  static bool Installed(const char* path) { return access(path, X_OK) == 0; }

  // norvand.cnf as a first set-up leaves it: the console on HTTPS 8443 only
  // (its certificate made at the first start), no health-check port given.
  void WriteHttpsConfig() {
    WriteConfig([](CNVConfig& c) {
      c.httpsport = 8443;
      c.httpport = 0;
    });
  }

  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

  // "NAME=value ..." for env(1): what norvand reads, and the agent.
  std::string Environment() const {
    return "NORVANE_ETC=" + Quote((dir_ / "etc").string()) + " NORVANE_VARLIB=" + Quote((dir_ / "varlib").string()) +
           " NORVANE_STATUS_MAPPING=" + Quote(mapping_) + " NORVANE_RUN=" + Quote(run_.string()) +
           " AGENT=" + Quote(NV_CLUSTER_AGENT) + " OCF_ROOT=/usr/lib/ocf";
  }

  // Runs a shell script in a fresh mount and network namespace; its
  // standard output (and error, where the script sends it).
  std::string RunInNamespace(const std::string& script) const {
    return Shell("env -u NORVANE_SYSTEMCTL -u NOTIFY_SOCKET " + Environment() +
                 " timeout 600 unshare -m -n --propagation private sh -c " +
                 Quote("ip link set lo up && mount -t tmpfs -o size=16m tmpfs /dev/shm && " + script));
  }
};

}  // namespace nvtest
