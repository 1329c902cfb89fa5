// The service stop and the WMI sweep workers still out: a worker blocked in
// its WMI connect when the stop comes is waited for up to 5 s, then the stop goes on
// and says how many are still out. Runs in a network namespace of its own
// (port 135 listens on its loopback).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "discovery/methods/agent_methods.h"
#include "discovery/methods/wmi_sweep.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "poll/engine/local_probe.h"
#include "service/log/log.h"
#include "tests/service/test_dirs.h"

namespace {

// Connects wait at the scripted server's gate until the test opens it.
class CHeldWmiClient : public wmiscript::CScriptedWmiServer {
 public:
  CHeldWmiClient() { CloseGate(); }
  bool WaitHeld() {
    for (int i = 0; i < 600; ++i) {
      if (ConnectsWaiting() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void Release() { OpenGate(); }
};

}  // namespace

TEST(WmiStopWait, AStopWaitsFiveSecondsForAWorkerStillOutThenSaysSo) {
  const std::filesystem::path dir = nvtest::TempDir("wmi-stop");
  bool ran = false;
  std::thread body([&] {
    if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) return;
    ran = true;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(135);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    CHeldWmiClient client;
    InstallWmiClient(&client);
    std::atomic<int32_t> stop{0};
    CWmiMethod wmi("", "", 1000, {}, 0, &stop, 0);
    auto done = std::async(std::launch::async, [&] {
      std::vector<disc_host_t> out;
      return wmi.Discover({"127.0.0.1"}, &out);
    });
    ASSERT_TRUE(client.WaitHeld());
    stop.store(1);
    done.get();
    ASSERT_EQ(WmiSweepWorkersOut(), 1);
    ASSERT_EQ(0, LogOpen((dir / "log.txt").c_str(), 0, 0));
    {
      CLocalProbe probe(nullptr, 1, "public", "", "", "", "");
      probe.Stop();
    }
    LogClose();
    client.Release();
    for (int i = 0; i < 600 && WmiSweepWorkersOut() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(WmiSweepWorkersOut(), 0);
    InstallWmiClient(nullptr);
    close(listener);
  });
  body.join();
  if (!ran) GTEST_SKIP() << "network namespaces are not permitted here";
  const std::string log = nvtest::Slurp(dir / "log.txt");
  EXPECT_NE(log.find("[probe] stop: 1 WMI discovery worker(s) still connecting after 5 s -- proceeding"),
            std::string::npos)
      << log;
  std::filesystem::remove_all(dir);
}
