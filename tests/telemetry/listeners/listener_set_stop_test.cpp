// The service's listeners in one receiver set (syslog over UDP and TCP,
// traps, the journal) stopped while a sender keeps sending and another stays
// connected in the middle of a line: StopAll returns, and the set is
// stopped. The bound is a hang check far above the listeners' own waits.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "telemetry/listener_registry.h"
#include "telemetry/listeners/syslog_receiver.h"
#include "telemetry/listeners/trap_receiver.h"
#include "telemetry/listeners/winevent_receiver.h"
#include "telemetry/receiver_set.h"
#include "tests/telemetry/listeners/listener_test_support.h"

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Waits (up to two minutes) until the registry holds the key bound.
bool WaitBound(const std::string& key) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    std::vector<ListenerEntry> entries;
    ListRunningListeners(&entries);
    for (const ListenerEntry& e : entries)
      if (e.key == key && e.state == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ListenerSet, StopAllReturnsWhileOneSenderKeepsSendingAndAnotherIdles) {
  ClearListenerRegistry();
  teltest::TempFolder root("stop-set");
  const std::string journal = root.path + "/journal";
  std::filesystem::create_directories(journal);
  setenv("NORVANE_JOURNAL_DIR", journal.c_str(), 1);
  listentest::WriteJournal(journal, "a", {{1714566896123456ull, "6", "kernel", "replayed", nullptr}});
  listentest::StoreSink sink("stop-set");
  const int syslogPort = listentest::FreePort();
  const int trapPort = listentest::FreePort();
  ASSERT_GT(syslogPort, 0);
  ASSERT_GT(trapPort, 0);
  ReceiverSet set;
  set.SetSink(&sink);
  set.Add(std::make_unique<CSyslogReceiver>(syslogPort, syslogPort, "127.0.0.1"));
  set.Add(std::make_unique<CSnmpTrapReceiver>(trapPort, std::vector<std::string>{"public"}, "127.0.0.1"));
  set.Add(std::make_unique<CWinEventReceiver>("System", true, "*"));
  testing::internal::CaptureStdout();
  const int started = set.StartAll();
  const std::string lines = testing::internal::GetCapturedStdout();
  ASSERT_EQ(0, started) << lines;
  // Every listener is in its loop: bound, and the journal replayed.
  ASSERT_TRUE(WaitBound("syslog:udp"));
  ASSERT_TRUE(WaitBound("syslog:tcp"));
  ASSERT_TRUE(WaitBound("snmptrap"));
  ASSERT_TRUE(sink.WaitFor(1)) << "the journal entry";

  // A TCP sender that stops in the middle of a line and stays connected.
  const int idle = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in to = Loopback(syslogPort);
  ASSERT_EQ(0, connect(idle, reinterpret_cast<const sockaddr*>(&to), sizeof to));
  const char half[] = "<13>idlehost first: half of a li";
  ASSERT_EQ(static_cast<ssize_t>(sizeof half - 1), send(idle, half, sizeof half - 1, MSG_NOSIGNAL));
  // A UDP sender that keeps sending until the set has stopped.
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const char line[] = "<14>1 2026-12-17T10:00:00Z host app 1 ID1 - still sending";
    while (sending.load()) {
      sendto(fd, line, sizeof line - 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(fd);
  });
  ASSERT_TRUE(sink.WaitFor(101)) << "the UDP messages arrive: " << sink.Count();

  std::promise<void> done;
  std::future<void> stopped = done.get_future();
  const auto t0 = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    set.StopAll();
    done.set_value();
  });
  if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "StopAll has not returned after 10 s";
    fflush(stdout);
    std::_Exit(1);  // the hung set cannot be left behind
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  stopper.join();
  RecordProperty("stop_ms", static_cast<int>(ms));
  EXPECT_FALSE(set.Started());
  const size_t afterStop = sink.Count();
  sending = false;
  sender.join();
  close(idle);
  EXPECT_EQ(afterStop, sink.Count()) << "nothing is received once stopped";
  unsetenv("NORVANE_JOURNAL_DIR");
}

}  // namespace
