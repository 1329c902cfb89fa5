// Helpers of the listener tests: free loopback ports, a sink that stores
// into a real events.db and lets a test wait for a number of events, and
// running a sender program.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/telemetry/telemetry_test_support.h"
#include "telemetry/event_store.h"

namespace listentest {

// A port free for both UDP and TCP on 127.0.0.1 at the time of asking.
inline int FreePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(u, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(u);
      continue;
    }
    const int t = socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(t);
    close(u);
    if (ok) return ntohs(a.sin_port);
  }
  return 0;
}

// Passes every event to a real event store and counts them.
class StoreSink : public ITelemetrySink {
 public:
  explicit StoreSink(const std::string& tag) : folder_(tag) { EXPECT_EQ(0, store_.Open(File().c_str())); }
  std::string File() const { return folder_.File("events.db"); }
  int Consume(const TelemetryEvent& event) override {
    const int rc = store_.Consume(event);
    std::lock_guard<std::mutex> l(lock_);
    events_.push_back(event);
    changed_.notify_all();
    return rc;
  }
  int Control(int32_t code) override { return store_.Control(code); }
  // Waits (up to two minutes) until at least n events have come.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(lock_);
    return changed_.wait_for(l, std::chrono::minutes(2), [&] { return events_.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> l(lock_);
    return events_.size();
  }
  std::vector<TelemetryEvent> Events() {
    std::lock_guard<std::mutex> l(lock_);
    return events_;
  }
  // The rows the sqlite3 program reads from events.db after a commit.
  std::string Rows(const std::string& sql) {
    store_.Control(kTelemetryControlFlush);
    return teltest::Sqlite3(File(), sql);
  }
  CEventStore& Store() { return store_; }

 private:
  teltest::TempFolder folder_;
  CEventStore store_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<TelemetryEvent> events_;
};

// Runs a shell command; its exit status (-1 when it could not run) and
// output (standard output and error).
inline int Run(const std::string& command, std::string* output = nullptr) {
  std::string text;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace listentest
