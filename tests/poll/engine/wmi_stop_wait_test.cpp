// The service stop and the WMI sweep workers still out: a worker blocked in
// a query when the stop comes is waited for up to 5 s, then the stop goes on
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

#include "collectors/mgmt/wmi/wmi_client.h"
#include "discovery/methods/agent_methods.h"
#include "discovery/methods/wmi_sweep.h"
#include "poll/engine/local_probe.h"
#include "service/log.h"
#include "tests/service/test_dirs.h"

namespace {

class CHeldWmiClient : public IWmiClient {
 public:
  int Query(const WmiQueryTarget&, const std::string&, size_t, std::vector<WmiRow>*, std::string* error) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    *error = "released";
    return -1;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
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
