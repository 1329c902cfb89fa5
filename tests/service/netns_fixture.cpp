// The private network namespace for socket tests.
#include "tests/service/netns_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <thread>

bool RunInPrivateNetns(const std::string& extraSetup, const std::function<void()>& body, std::string* why) {
  bool ran = false;
  std::thread worker([&] {
    // A network namespace is a property of the thread; commands started from
    // this thread inherit it.
    if (unshare(CLONE_NEWNET) != 0) {
      *why = std::string("network namespaces are not permitted here: ") + strerror(errno);
      return;
    }
    std::string setup = "ip link set lo up && ip route add 192.0.2.0/24 dev lo";
    if (!extraSetup.empty()) setup += " && " + extraSetup;
    if (system(setup.c_str()) != 0) {
      *why = "could not set up the test namespace: " + setup;
      return;
    }
    ran = true;
    body();
  });
  worker.join();
  return ran;
}
