// The syslog listener against logger on loopback: both header forms over UDP
// and TCP stored in the event store, senders that stay idle, over-long
// lines, the registry entries, ports held by another socket, and a listener
// killed while logger streams to it over TCP.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storage/schema.h"
#include "telemetry/listener_history_beat.h"
#include "telemetry/listener_registry.h"
#include "tests/storage/db_test_peer.h"
#include "telemetry/listeners/syslog_receiver.h"
#include "tests/telemetry/listeners/listener_test_support.h"
#include "tests/telemetry/listeners/rsyslog_peer.h"

namespace {

using listentest::Quote;
using listentest::Run;

int Logger(const std::string& transport, int port, const std::string& format, const std::string& tag,
           const std::string& priority, const std::string& text) {
  std::string out;
  const int rc = Run("logger --" + transport + " -n 127.0.0.1 -P " + std::to_string(port) + " --" + format +
                         " -t " + Quote(tag) + " -p " + priority + " " + Quote(text),
                     &out);
  EXPECT_EQ(0, rc) << out;
  return rc;
}

int ConnectTcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The listener may still be on its way up: try for a while.
  for (int i = 0; i < 600; ++i) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  close(fd);
  return -1;
}

void SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
}

// Waits (up to two minutes) until the registry holds the key with a state.
ListenerEntry WaitForEntry(const std::string& key) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    std::vector<ListenerEntry> entries;
    ListRunningListeners(&entries);
    for (const ListenerEntry& e : entries)
      if (e.key == key && e.state >= 0) return e;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ListenerEntry{};
}

std::string HostName() {
  char name[256] = {0};
  gethostname(name, sizeof name - 1);
  std::string s = name;
  return s.substr(0, s.find('.'));
}

TEST(SyslogReceiver, LoggerMessagesOfBothFormatsOverUdpAndTcpAreStored) {
  ClearListenerRegistry();
  listentest::StoreSink sink("syslog-logger");
  const int port = listentest::FreePort();
  ASSERT_GT(port, 0);
  CSyslogReceiver receiver(port, port, "127.0.0.1");
  ASSERT_EQ(-1, receiver.Start(nullptr));
  ASSERT_EQ(0, receiver.Start(&sink));
  EXPECT_EQ(0, receiver.Start(&sink)) << "a running receiver starts nothing again";
  EXPECT_EQ(1, WaitForEntry("syslog:udp").state);
  EXPECT_EQ(1, WaitForEntry("syslog:tcp").state);
  Logger("udp", port, "rfc5424", "u5424", "local4.err", "disk 12 at 80 percent");
  Logger("udp", port, "rfc3164", "u3164", "user.warning", "disk 7 at 95 percent");
  Logger("tcp", port, "rfc5424", "t5424", "daemon.info", "login for user 1001 from 10.0.0.1");
  Logger("tcp", port, "rfc3164", "t3164", "mail.debug", "login for user 42 from 10.9.9.9");
  ASSERT_TRUE(sink.WaitFor(4)) << sink.Count();
  receiver.Stop();
  const std::string host = HostName();
  EXPECT_EQ("1|127.0.0.1|7|2|" + host + "|t3164|login for user 42 from 10.9.9.9\n"
            "1|127.0.0.1|6|3|" + host + "|t5424|login for user 1001 from 10.0.0.1\n"
            "1|127.0.0.1|4|1|" + host + "|u3164|disk 7 at 95 percent\n"
            "1|127.0.0.1|3|20|" + host + "|u5424|disk 12 at 80 percent",
            sink.Rows("SELECT kind, source_ip, severity, facility, host, app, message FROM nv_event ORDER BY app;"));
  // Messages that differ only in numbers share a message id.
  EXPECT_EQ("2", sink.Rows("SELECT COUNT(DISTINCT msgid) FROM nv_event;"));
  EXPECT_EQ("1", sink.Rows("SELECT COUNT(*) FROM nv_event WHERE app='u5424' AND structured LIKE '[timeQuality %';"));
  // Header times within a minute or so of the receipt (the clocks are the same).
  EXPECT_EQ("4", sink.Rows("SELECT COUNT(*) FROM nv_event WHERE abs(ts_unix - strftime('%s','now')) < 600;"));
}

TEST(SyslogReceiver, AnIdleTcpSenderHoldsUpNoOtherAndOverlongLinesAreDropped) {
  listentest::StoreSink sink("syslog-idle");
  const int port = listentest::FreePort();
  CSyslogReceiver receiver(0, port, "127.0.0.1");
  ASSERT_EQ(0, receiver.Start(&sink));
  const int idle = ConnectTcp(port);
  ASSERT_GE(idle, 0);
  SendAll(idle, "<13>idlehost first: half of a li");
  // A second sender while the first stays connected mid-line.
  Logger("tcp", port, "rfc3164", "second", "user.notice", "from the second sender");
  ASSERT_TRUE(sink.WaitFor(1));
  EXPECT_EQ("from the second sender", sink.Events()[0].message);
  // A line over 64 KiB is dropped whole, its tail included; the next stands.
  const int loud = ConnectTcp(port);
  ASSERT_GE(loud, 0);
  SendAll(loud, "<13>loud big: " + std::string(70000, 'x') + "\n<13>loud after: the next line\n");
  ASSERT_TRUE(sink.WaitFor(2));
  EXPECT_EQ("the next line", sink.Events()[1].message);
  EXPECT_EQ(1, receiver.DiscardedLines());
  // The first sender finishes its line and leaves; bytes after a last line
  // feed end with the connection.
  SendAll(idle, "ne\n<13>idlehost first: never ended");
  close(idle);
  ASSERT_TRUE(sink.WaitFor(3));
  EXPECT_EQ("half of a line", sink.Events()[2].message);
  close(loud);
  receiver.Stop();
  EXPECT_EQ("second|from the second sender\nafter|the next line\nfirst|half of a line",
            sink.Rows("SELECT app, message FROM nv_event ORDER BY eid;"));
}

// Passes events on to the store sink once released; the first Consume holds
// the listener's reader until then, as a full store queue or a reader held
// off the processor would.
class HeldSink : public ITelemetrySink {
 public:
  explicit HeldSink(ITelemetrySink* next) : next_(next) {}
  int Consume(const TelemetryEvent& e) override {
    {
      std::unique_lock<std::mutex> l(lock_);
      held_.wait(l, [&] { return released_; });
    }
    return next_->Consume(e);
  }
  int Control(int32_t code) override { return next_->Control(code); }
  void Release() {
    std::lock_guard<std::mutex> l(lock_);
    released_ = true;
    held_.notify_all();
  }

 private:
  ITelemetrySink* next_;
  std::mutex lock_;
  std::condition_variable held_;
  bool released_ = false;
};

// logger sends a burst of 30,000 lines over UDP while the listener's reader
// is held: the burst waits in the socket's receive buffer (asked beyond the
// system's ceiling) and every line is stored once the reader goes on.
TEST(SyslogReceiver, AUdpBurstWhileTheReaderIsHeldWaitsInTheSocketAndLosesNoLine) {
  if (geteuid() != 0) GTEST_SKIP() << "the receive buffer beyond the system's ceiling needs CAP_NET_ADMIN";
  constexpr int kLines = 30000;
  listentest::StoreSink sink("syslog-burst");
  HeldSink held(&sink);
  const int port = listentest::FreePort();
  CSyslogReceiver receiver(port, 0, "127.0.0.1");
  ASSERT_EQ(0, receiver.Start(&held));
  const std::string lines = sink.File() + ".lines";
  {
    std::ofstream out(lines);
    for (int i = 0; i < kLines; ++i)
      out << "burst " << i << " sshd[4242]: Accepted publickey for admin from 192.0.2." << i % 250 << " port "
          << 50000 + i % 10000 << " ssh2: ED25519 SHA256:" << std::string(48, 'k') << "\n";
  }
  std::string out;
  ASSERT_EQ(0, listentest::Run("logger --udp -n 127.0.0.1 -P " + std::to_string(port) + " --rfc5424 -t burst -f " +
                       Quote(lines),
                   &out))
      << out;
  // logger has handed every datagram to the kernel: queued or dropped.
  held.Release();
  EXPECT_TRUE(sink.WaitFor(kLines)) << sink.Count() << " of " << kLines;
  receiver.Stop();
  EXPECT_EQ(std::to_string(kLines), sink.Rows("SELECT COUNT(*) FROM nv_event WHERE message LIKE 'burst %';"));
}

// A sender whose clock says 9999 cannot push the real events out of the
// newest ones the events page and its export show: its lines keep the
// receipt time and their header time in the structured data.
TEST(SyslogReceiver, FutureDatedLinesHideNoRealEvent) {
  listentest::StoreSink sink("syslog-future");
  const int port = listentest::FreePort();
  CSyslogReceiver receiver(0, port, "127.0.0.1");
  ASSERT_EQ(0, receiver.Start(&sink));
  const int fd = ConnectTcp(port);
  ASSERT_GE(fd, 0);
  std::string burst;
  for (int i = 0; i < 2001; ++i)
    burst += "<11>1 9999-12-31T23:59:59Z skew app - - - line " + std::to_string(i) + "\n";
  SendAll(fd, burst);
  SendAll(fd, "<11>Jan 123456789 10:00:00 skew app: a nine-digit day\n");
  close(fd);
  ASSERT_TRUE(sink.WaitFor(2002)) << sink.Count();
  Logger("tcp", port, "rfc5424", "real", "user.err", "the real event");
  ASSERT_TRUE(sink.WaitFor(2003)) << sink.Count();
  receiver.Stop();
  // The newest 2,000 (the page's cap) in the page's order hold the real one.
  EXPECT_EQ("1", sink.Rows("SELECT COUNT(*) FROM (SELECT app FROM nv_event ORDER BY ts_unix DESC, eid DESC LIMIT "
                           "2000) WHERE app = 'real';"));
  EXPECT_EQ("0", sink.Rows("SELECT COUNT(*) FROM nv_event WHERE ts_unix > strftime('%s','now') + 600;"));
  EXPECT_EQ("2001", sink.Rows("SELECT COUNT(*) FROM nv_event WHERE structured = '[header time=\"9999-12-31T23:59:59Z\"]';"));
}

TEST(SyslogReceiver, APortHeldWithoutReuseIsABindFailureInTheRegistry) {
  ClearListenerRegistry();
  listentest::StoreSink sink("syslog-held");
  const int port = listentest::FreePort();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int heldUdp = socket(AF_INET, SOCK_DGRAM, 0);
  const int heldTcp = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, bind(heldUdp, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, bind(heldTcp, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(heldTcp, 1));
  CSyslogReceiver receiver(port, port, "127.0.0.1");
  EXPECT_EQ(0, receiver.Start(&sink)) << "a bind failure is the thread's to report";
  const ListenerEntry udp = WaitForEntry("syslog:udp");
  const ListenerEntry tcp = WaitForEntry("syslog:tcp");
  receiver.Stop();
  close(heldUdp);
  close(heldTcp);
  EXPECT_EQ(0, udp.state);
  EXPECT_EQ("bind failed", udp.detail);
  EXPECT_EQ("syslog", udp.kind);
  EXPECT_EQ(port, udp.port);
  EXPECT_EQ(0, tcp.state);
  EXPECT_EQ("bind failed", tcp.detail);
  EXPECT_EQ(0u, sink.Count());
  // The run-history beat makes them state-0 spans of the bind history.
  dbtest::SqliteDb db("syslog-spans");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get())) << db->LastErrorText();
  ResetListenerHistoryState();
  const int64_t now = static_cast<int64_t>(time(nullptr));
  EXPECT_EQ(2, ListenerHistoryBeat(db.get(), 30, now));
  std::vector<ListenerHistoryRow> spans;
  ASSERT_EQ(2, LoadListenerSpans(db.get(), nullptr, now - 60, now + 60, now + 30, &spans));
  std::vector<std::string> texts;
  for (const ListenerHistoryRow& r : spans) texts.push_back(r.lname + "|" + std::to_string(r.state) + "|" + r.detail);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ((std::vector<std::string>{"syslog:tcp|0|bind failed", "syslog:udp|0|bind failed"}), texts);
  ResetListenerHistoryState();
  ClearListenerRegistry();
}

}  // namespace

namespace {

TEST(SyslogReceiver, RsyslogForwardsBothFormatsOverUdpAndTcp) {
  ClearListenerRegistry();
  listentest::StoreSink sink("syslog-rsyslog");
  teltest::TempFolder folder("rsyslog");
  const int ours = listentest::FreePort();
  const int input = listentest::FreePort();
  ASSERT_NE(ours, input);
  CSyslogReceiver receiver(ours, ours, "127.0.0.1");
  ASSERT_EQ(0, receiver.Start(&sink));
  // Both bound before rsyslog forwards its first copy.
  ASSERT_EQ(1, WaitForEntry("syslog:udp").state);
  ASSERT_EQ(1, WaitForEntry("syslog:tcp").state);
  std::string config = "module(load=\"imudp\")\ninput(type=\"imudp\" address=\"127.0.0.1\" port=\"" +
                       std::to_string(input) + "\")\n";
  for (const char* protocol : {"udp", "tcp"})
    for (const char* format : {"RSYSLOG_SyslogProtocol23Format", "RSYSLOG_TraditionalForwardFormat"})
      config += "action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" + std::to_string(ours) + "\" protocol=\"" +
                protocol + "\" template=\"" + format + "\")\n";
  listentest::RsyslogPeer rsyslog(folder.path, config);
  ASSERT_TRUE(rsyslog.WaitForUdpInput(input)) << teltest::ReadFile(folder.File("rsyslog.out"));
  Logger("udp", input, "rfc3164", "relayed", "local3.crit", "fan 2 failed at 4500 rpm");
  ASSERT_TRUE(sink.WaitFor(4)) << sink.Count() << teltest::ReadFile(folder.File("rsyslog.out"));
  rsyslog.Stop();
  receiver.Stop();
  // Four copies (two formats, two transports) that read the same.
  EXPECT_EQ("4|1", sink.Rows("SELECT COUNT(*), COUNT(DISTINCT severity || facility || host || app || message || "
                             "msgid) FROM nv_event;"));
  EXPECT_EQ("1|127.0.0.1|2|19|" + HostName() + "|relayed|fan 2 failed at 4500 rpm",
            sink.Rows("SELECT kind, source_ip, severity, facility, host, app, message FROM nv_event LIMIT 1;"));
  // RFC 5424 copies carry their own fraction-of-a-second time, the BSD ones
  // whole seconds: all within a few minutes of now.
  EXPECT_EQ("4", sink.Rows("SELECT COUNT(*) FROM nv_event WHERE abs(ts_unix - strftime('%s','now')) < 600;"));
}

}  // namespace

namespace {

// True once the server has closed the connection (generous outer limit).
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 120000) != 1) return false;
  char byte;
  return recv(fd, &byte, 1, 0) == 0;
}

TEST(SyslogReceiver, SixtyFourIdleTcpSendersGiveWayToANewOne) {
  listentest::StoreSink sink("syslog-many");
  const int port = listentest::FreePort();
  CSyslogReceiver receiver(0, port, "127.0.0.1");
  ASSERT_EQ(0, receiver.Start(&sink));
  std::vector<int> fds;
  for (int i = 0; i < CSyslogReceiver::kMaxTcpConnections; ++i) {
    const int fd = ConnectTcp(port);
    ASSERT_GE(fd, 0);
    SendAll(fd, "<13>box s" + std::to_string(i) + ": still connected\n");
    fds.push_back(fd);
    // Each is read before the next comes, so the first is idle the longest.
    ASSERT_TRUE(sink.WaitFor(static_cast<size_t>(i + 1))) << sink.Count();
  }
  // All 64 stay connected and silent; a new sender is served at once, in
  // place of the connection idle the longest.
  const int extra = ConnectTcp(port);
  ASSERT_GE(extra, 0);
  SendAll(extra, "<13>box extra: while every slot was taken\n");
  ASSERT_TRUE(sink.WaitFor(65)) << sink.Count();
  EXPECT_EQ("while every slot was taken", sink.Events()[64].message);
  EXPECT_EQ(1, receiver.Replaced());
  EXPECT_TRUE(ClosedByServer(fds[0]));
  for (int fd : fds) close(fd);
  close(extra);
  receiver.Stop();
  EXPECT_EQ("65", sink.Rows("SELECT COUNT(DISTINCT app) FROM nv_event;"));
}

TEST(SyslogReceiver, AnIdleTcpConnectionIsClosedAndOthersGoOn) {
  EXPECT_EQ(600, CSyslogReceiver::kTcpIdleSeconds);
  listentest::StoreSink sink("syslog-idle-close");
  const int port = listentest::FreePort();
  CSyslogReceiver receiver(0, port, "127.0.0.1");
  receiver.SetTcpIdleSeconds(1);
  ASSERT_EQ(0, receiver.Start(&sink));
  const int silent = ConnectTcp(port);
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(ClosedByServer(silent));
  EXPECT_EQ(1, receiver.IdleClosed());
  close(silent);
  Logger("tcp", port, "rfc3164", "later", "user.notice", "a sender after the idle one");
  ASSERT_TRUE(sink.WaitFor(1));
  EXPECT_EQ("a sender after the idle one", sink.Events()[0].message);
  receiver.Stop();
}

// For each logger k < senders: the count, the distinct, lowest and highest
// sequence numbers of the numbered lines it sent, as stored in the files of
// the store.
struct Numbered {
  long long rows = 0, distinct = 0, lowest = 0, highest = 0;
};

std::vector<Numbered> NumberedRows(const std::string& file, int senders) {
  std::vector<Numbered> all(static_cast<size_t>(senders));
  std::istringstream lines(teltest::StoreSql(
      file,
      "SELECT CAST(substr(app, 10) AS INTEGER), COUNT(*), COUNT(DISTINCT n), MIN(n), MAX(n) FROM (SELECT app, "
      "CAST(substr(message, 5) AS INTEGER) AS n FROM nv_event WHERE app LIKE 'numbered-%') GROUP BY app;"));
  std::string line;
  while (std::getline(lines, line)) {
    int k = -1;
    Numbered n;
    if (sscanf(line.c_str(), "%d|%lld|%lld|%lld|%lld", &k, &n.rows, &n.distinct, &n.lowest, &n.highest) == 5 &&
        k >= 0 && k < senders)
      all[static_cast<size_t>(k)] = n;
  }
  return all;
}

// A listener process killed while four loggers stream numbered lines to it
// over TCP, faster together than one file's writer stores them. Plain TCP
// syslog acknowledges nothing to its sender, so what counts as got through
// is what a reader of the store saw committed before the kill: after the
// restart it is all there, and what is stored of each sender is exactly the
// first lines it sent, without a hole (the groups of the store's files
// commit in the order they were handed out), each once. The ids then go on
// above those of every file.
TEST(SyslogReceiver, AListenerKilledDuringTcpIngestKeepsWhatWasCommittedWithoutAHole) {
  teltest::TempFolder dir("syslog-kill");
  const std::string file = dir.File("events.db");
  const std::string lines = dir.File("lines");
  constexpr int kSenders = 4;
  constexpr int kLines = 150000;
  {
    std::ofstream out(lines);
    for (int i = 1; i <= kLines; ++i) out << "seq " << i << "\n";
  }
  const int port = listentest::FreePort();
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  fflush(stdout);
  const pid_t listener = fork();
  ASSERT_GE(listener, 0);
  if (listener == 0) {
    CEventStore store;
    if (store.Open(file.c_str()) != 0) _exit(3);
    CSyslogReceiver receiver(0, port, "127.0.0.1");
    if (receiver.Start(&store) != 0) _exit(4);
    if (write(ready[1], "y", 1) != 1) _exit(5);
    pause();
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(1, read(ready[0], &answer, 1));
  close(ready[0]);
  close(ready[1]);
  std::vector<pid_t> senders;
  for (int k = 0; k < kSenders; ++k) {
    const pid_t sender = fork();
    ASSERT_GE(sender, 0);
    if (sender == 0) {
      // Its complaints once the listener is gone go to a file of the test.
      if (!freopen(dir.File("logger.out").c_str(), "a", stderr)) _exit(126);
      const std::string p = std::to_string(port);
      const std::string tag = "numbered-" + std::to_string(k);
      execlp("logger", "logger", "--tcp", "-n", "127.0.0.1", "-P", p.c_str(), "--rfc5424", "-t", tag.c_str(), "-f",
             lines.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    senders.push_back(sender);
  }
  // Seen committed by a reader while the loggers still send.
  std::vector<Numbered> seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    seen = NumberedRows(file, kSenders);
    long long least = kLines;
    for (const Numbered& n : seen) least = std::min(least, n.rows);
    if (least >= kLines / 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int status = 0;
  int sending = 0;
  for (pid_t sender : senders) sending += waitpid(sender, &status, WNOHANG) == 0 ? 1 : 0;
  kill(listener, SIGKILL);
  ASSERT_EQ(listener, waitpid(listener, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status));
  // A logger ends on the reset connection; a stuck one is ended here.
  for (pid_t sender : senders) {
    for (int i = 0; i < 500 && waitpid(sender, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(sender, SIGKILL);
    waitpid(sender, &status, 0);
  }
  EXPECT_GT(sending, 0) << "the loggers had sent everything before the kill";

  CEventStore store;
  ASSERT_EQ(0, store.Open(file.c_str()));
  long long total = 0;
  const std::vector<Numbered> stored = NumberedRows(file, kSenders);
  for (int k = 0; k < kSenders; ++k) {
    SCOPED_TRACE("logger " + std::to_string(k));
    const Numbered& kept = stored[static_cast<size_t>(k)];
    const Numbered& before = seen[static_cast<size_t>(k)];
    ASSERT_GE(before.rows, kLines / 20) << "the store showed too little before the kill";
    EXPECT_GE(kept.rows, before.rows) << "what a reader saw committed is kept";
    EXPECT_GE(kept.highest, before.highest);
    EXPECT_EQ(kept.rows, kept.distinct) << "each line once";
    EXPECT_EQ(1, kept.lowest);
    EXPECT_EQ(kept.rows, kept.highest) << "the first lines sent, without a hole";
    total += kept.rows;
  }
  EXPECT_EQ(total, store.CountEvents(0, 1, 7, 0, "", ""));
  std::vector<TelemetryEvent> newest;
  ASSERT_EQ(1, store.ListEvents(-1, "", 0, 1, &newest));
  TelemetryEvent after = newest[0];
  after.message = "after the restart";
  ASSERT_EQ(0, store.Consume(after));
  ASSERT_EQ(1, store.ListEvents(-1, "", 0, 1, &newest));
  EXPECT_EQ("after the restart", newest[0].message) << "at the newest time, the later id";
  store.Close();
  EXPECT_EQ("0", teltest::StoreSql(file, "SELECT COUNT(*) - COUNT(DISTINCT eid) FROM nv_event;"));
}

}  // namespace
