// The receiver set with receivers of the test and the real QoS reflector on
// a port the test holds, and the listener registry it writes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collectors/net/qos_reflector.h"
#include "telemetry/listener_registry.h"
#include "telemetry/receiver_set.h"

namespace {

// What the receivers of one test did.
struct Record {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> calls;
  int stopping = 0;
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> l(lock);
    calls.push_back(call);
  }
};

class FakeReceiver : public ITelemetryReceiver {
 public:
  // rendezvous: Stop waits (up to a minute) until that many stops are
  // running at once, so stops on one thread after another never meet.
  FakeReceiver(std::string name, int startRc, Record* record, int rendezvous = 0)
      : name_(std::move(name)), rc_(startRc), record_(record), rendezvous_(rendezvous) {}
  ~FakeReceiver() override { record_->Add(name_ + " deleted"); }
  const char* Name() const override { return name_.c_str(); }
  int Start(ITelemetrySink* sink) override {
    record_->Add(name_ + " start" + (sink ? "" : " without sink"));
    return rc_;
  }
  void Stop() override {
    std::unique_lock<std::mutex> l(record_->lock);
    ++record_->stopping;
    record_->changed.notify_all();
    bool met = true;
    if (rendezvous_ > 0)
      met = record_->changed.wait_for(l, std::chrono::minutes(1), [&] { return record_->stopping >= rendezvous_; });
    record_->calls.push_back(name_ + (met ? " stop" : " stop alone"));
  }

 private:
  std::string name_;
  int rc_;
  Record* record_;
  int rendezvous_;
};

class NullSink : public ITelemetrySink {
 public:
  int Consume(const TelemetryEvent&) override { return 0; }
};

// A UDP socket on every local address holding a port of the system's pick.
struct HeldPort {
  HeldPort() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~HeldPort() { close(fd); }
  int fd = -1;
  int port = 0;
};

const ListenerEntry* Find(const std::vector<ListenerEntry>& entries, const std::string& key) {
  for (const ListenerEntry& e : entries)
    if (e.key == key) return &e;
  return nullptr;
}

// The "[receivers]" lines of the output (the reflector says why it failed
// in a line of its own).
std::string ReceiverLines(const std::string& out) {
  std::string lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(start, nl - start);
    if (line.rfind("[receivers] ", 0) == 0) lines += line + "\n";
    start = nl + 1;
  }
  return lines;
}

class ReceiverSetTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearListenerRegistry(); }
  Record record;
  NullSink sink;
};

TEST_F(ReceiverSetTest, ReflectorOnAHeldPortFailsAndTheOthersStart) {
  HeldPort held;
  ReceiverSet set;
  set.SetSink(&sink);
  set.Add(std::make_unique<FakeReceiver>("alpha", 0, &record));
  set.Add(std::make_unique<CQosReflector>(held.port, ""));
  set.Add(nullptr);
  set.Add(std::make_unique<FakeReceiver>("beta", 0, &record));
  EXPECT_EQ(3u, set.Count());
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, set.StartAll());
  EXPECT_EQ("[receivers] alpha started\n[receivers] qos-reflector FAILED to start\n[receivers] beta started\n",
            ReceiverLines(testing::internal::GetCapturedStdout()));
  EXPECT_EQ((std::vector<std::string>{"alpha start", "beta start"}), record.calls);

  std::vector<ListenerEntry> entries;
  ASSERT_EQ(3, ListRunningListeners(&entries));
  const ListenerEntry* reflector = Find(entries, "qos-reflector");
  ASSERT_NE(nullptr, reflector);
  EXPECT_EQ(0, reflector->state);
  EXPECT_EQ("failed to start", reflector->detail);
  EXPECT_EQ("qos-reflector", reflector->kind);
  ASSERT_NE(nullptr, Find(entries, "alpha"));
  EXPECT_EQ(-1, Find(entries, "alpha")->state) << "a started receiver that reports nothing is a placeholder";
  EXPECT_GT(Find(entries, "alpha")->time, 0);

  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, set.StartAll()) << "a second start";
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(2u, record.calls.size()) << "nothing started twice";
  set.StopAll();
  set.StopAll();
  EXPECT_FALSE(set.Started());
  EXPECT_EQ(4u, record.calls.size()) << "each stopped once";
}

TEST_F(ReceiverSetTest, StopsRunInParallel) {
  ReceiverSet set;
  set.SetSink(&sink);
  set.Add(std::make_unique<FakeReceiver>("one", 0, &record, 2));
  set.Add(std::make_unique<FakeReceiver>("two", 0, &record, 2));
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, set.StartAll());
  testing::internal::GetCapturedStdout();
  set.StopAll();
  std::vector<std::string> stops(record.calls.begin() + 2, record.calls.end());
  std::sort(stops.begin(), stops.end());
  EXPECT_EQ((std::vector<std::string>{"one stop", "two stop"}), stops) << "both stops were running at once";
}

TEST_F(ReceiverSetTest, NoSinkOrNotStartedChangesNothing) {
  {
    ReceiverSet set;
    set.Add(std::make_unique<FakeReceiver>("alpha", 0, &record));
    set.StopAll();
    EXPECT_EQ(-1, set.StartAll()) << "no sink";
    EXPECT_FALSE(set.Started());
  }
  EXPECT_EQ((std::vector<std::string>{"alpha deleted"}), record.calls) << "never started, never stopped";
  std::vector<ListenerEntry> entries;
  EXPECT_EQ(0, ListRunningListeners(&entries));

  ReceiverSet empty;
  empty.SetSink(&sink);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, empty.StartAll());
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST_F(ReceiverSetTest, DestructorStopsThenDeletes) {
  {
    ReceiverSet set;
    set.SetSink(&sink);
    set.Add(std::make_unique<FakeReceiver>("alpha", 0, &record));
    set.Add(std::make_unique<FakeReceiver>("broken", -1, &record));
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, set.StartAll());
    EXPECT_EQ("[receivers] alpha started\n[receivers] broken FAILED to start\n",
              testing::internal::GetCapturedStdout());
  }
  const std::vector<std::string> tail(record.calls.begin() + 2, record.calls.end());
  ASSERT_EQ(4u, tail.size());
  EXPECT_EQ("alpha deleted", tail[2]);
  EXPECT_EQ("broken deleted", tail[3]);
}

TEST(ListenerRegistry, PlaceholdersGiveWayToTheListenersOwnEntries) {
  ClearListenerRegistry();
  ListenerNoteStarted("syslog", 100);
  ListenerRegistryUpdate("syslog:udp", "syslog", 514, 1, 101, "");
  ListenerRegistryUpdate("syslog:tcp", "", 514, 0, 102, "bind failed");
  ListenerNoteStarted("syslog", 103);
  ListenerNoteFailed("syslog", 104);
  ListenerNoteFailed("netflow", 105);
  ListenerRegistryUpdate("sflow", "sflow", 6343, 7, 106, "");
  ListenerRegistryUpdate("", "x", 1, 1, 107, "");
  ListenerNoteStarted("", 108);
  ListenerNoteStarted("winevent", 109);
  ListenerRegistryUpdate("winevent:System", "winevent", 0, -3, 110, "");
  std::vector<ListenerEntry> e;
  ASSERT_EQ(5, ListRunningListeners(&e));
  EXPECT_EQ("netflow", e[0].key);
  EXPECT_EQ(0, e[0].state);
  EXPECT_EQ("failed to start", e[0].detail);
  EXPECT_EQ("sflow", e[1].key);
  EXPECT_EQ(1, e[1].state);
  EXPECT_EQ("syslog:tcp", e[2].key);
  EXPECT_EQ("syslog", e[2].kind) << "the kind defaults to the key before ':'";
  EXPECT_EQ("bind failed", e[2].detail);
  EXPECT_EQ(102, e[2].time);
  EXPECT_EQ("syslog:udp", e[3].key);
  EXPECT_EQ(514, e[3].port);
  EXPECT_EQ(101, e[3].time);
  EXPECT_EQ("winevent:System", e[4].key);
  EXPECT_EQ(-1, e[4].state);
}

TEST(ListenerRegistry, NameKeysOfLongKeysAreCutAndHashed) {
  const std::string k64(64, 'k');
  EXPECT_EQ(k64, ListenerNameKey(k64));
  const std::string k65 = std::string(64, 'k') + "x";
  const std::string n65 = ListenerNameKey(k65);
  ASSERT_EQ(64u, n65.size());
  EXPECT_EQ(std::string(55, 'k'), n65.substr(0, 55));
  EXPECT_EQ('~', n65[55]);
  EXPECT_EQ(std::string::npos, n65.find_first_not_of("0123456789abcdef", 56));
  EXPECT_NE(n65, ListenerNameKey(std::string(64, 'k') + "y")) << "the hash covers the whole key";
  // "é" (two bytes) at bytes 54-55 would straddle the cut: it is left out.
  const std::string straddle = std::string(54, 'a') + "\xC3\xA9" + std::string(20, 'b');
  const std::string n = ListenerNameKey(straddle);
  EXPECT_EQ(std::string(54, 'a') + "~", n.substr(0, 55));
  EXPECT_EQ(63u, n.size());
  // A four-byte character over the cut goes whole too.
  const std::string four = std::string(53, 'a') + "\xF0\x9F\x98\x80" + std::string(20, 'b');
  EXPECT_EQ(std::string(53, 'a') + "~", ListenerNameKey(four).substr(0, 54));
}

}  // namespace
