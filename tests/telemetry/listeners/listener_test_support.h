// Helpers of the listener tests: free loopback ports, a sink that stores
// into a real event store and lets a test wait for a number of events,
// running a sender program, and journal files written from entries.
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
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/service/loopback_ports.h"
#include "tests/telemetry/telemetry_test_support.h"
#include "telemetry/event_store.h"

namespace listentest {

// A port free for both UDP and TCP on 127.0.0.1, which no other test process
// is given while this one runs (tests/service/loopback_ports.h).
inline int FreePort() { return nvtest::ReserveLoopbackPort(); }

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
  // The rows the sqlite3 program reads from the store's files after a
  // commit.
  std::string Rows(const std::string& sql) {
    store_.Control(kTelemetryControlFlush);
    return teltest::StoreSql(File(), sql);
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

// One entry of a journal fixture.
struct JournalEntry {
  uint64_t usec;
  const char* priority;  // nullptr: none
  const char* ident;
  const char* message;
  const char* unit;
};

// A journal file in the folder made by systemd-journal-remote from entries.
inline void WriteJournal(const std::string& folder, const std::string& name,
                         const std::vector<JournalEntry>& entries) {
  const std::string exportFile = folder + "/" + name + ".export";
  {
    std::ofstream out(exportFile, std::ios::binary);
    uint64_t mono = 1000;
    for (const JournalEntry& e : entries) {
      out << "__REALTIME_TIMESTAMP=" << e.usec << "\n__MONOTONIC_TIMESTAMP=" << mono++
          << "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n";
      out << "MESSAGE=" << e.message << "\n";
      if (e.priority) out << "PRIORITY=" << e.priority << "\n";
      out << "SYSLOG_IDENTIFIER=" << e.ident << "\nMESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1\n_HOSTNAME=box<1>\n";
      if (e.unit) out << "_SYSTEMD_UNIT=" << e.unit << "\n";
      out << "\n";
    }
  }
  std::string out;
  // Written beside and moved in, so a reader never sees half a file.
  const std::string tmp = folder + "/../" + name + ".journal";
  ASSERT_EQ(0, listentest::Run("/lib/systemd/systemd-journal-remote -o " + tmp + " " + exportFile, &out)) << out;
  ASSERT_EQ(0, rename(tmp.c_str(), (folder + "/" + name + ".journal").c_str()));
  std::remove(exportFile.c_str());
}

}  // namespace listentest
