// The syslog listener's threads: UDP datagrams in batches, TCP lines from up
// to 64 connections in one poll loop, the idle ones closed or replaced.
#include "telemetry/listeners/syslog_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "service/log/log.h"
#include "service/net/socket_helpers.h"
#include "telemetry/listeners/listener_socket.h"
#include "telemetry/listeners/syslog_parse.h"

namespace {

constexpr int kUdpBatch = 16;
constexpr int kDatagramBytes = 65536;
constexpr int kUdpGatherMicros = 200;

struct TcpConnection {
  CListenerFd fd;
  std::string peer;
  std::string pending;
  // Set while the rest of an over-long line is passed over up to its line feed.
  bool skipping = false;
  // When its last bytes came (or it was accepted), steady seconds.
  int64_t lastActive = 0;
};

int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CSyslogReceiver::CSyslogReceiver(int udpPort, int tcpPort, std::string bindAddress)
    : udpPort_(udpPort), tcpPort_(tcpPort), bind_(std::move(bindAddress)) {}

CSyslogReceiver::~CSyslogReceiver() { Stop(); }

int CSyslogReceiver::Start(ITelemetrySink* sink) {
  if (sink == nullptr) return -1;
  int32_t expected = 0;
  if (!running_.compare_exchange_strong(expected, 1)) return 0;
  sink_ = sink;
  SocketsInitOnce();
  if (udpPort_ > 0 && (udpSock_ = OpenUdp()) >= 0)
    udp_ = std::thread(RunListenerThread, "[syslog] UDP listener",
                       [](void* self) { static_cast<CSyslogReceiver*>(self)->UdpLoop(); }, this);
  if (tcpPort_ > 0 && (tcpSock_ = OpenTcp()) >= 0)
    tcp_ = std::thread(RunListenerThread, "[syslog] TCP listener",
                       [](void* self) { static_cast<CSyslogReceiver*>(self)->TcpLoop(); }, this);
  return 0;
}

void CSyslogReceiver::Stop() {
  if (running_.exchange(0) == 0) return;
  if (udp_.joinable()) udp_.join();
  if (tcp_.joinable()) tcp_.join();
}

int CSyslogReceiver::OpenUdp() {
  std::string failure;
  CListenerFd owner(BindListenerSocket(SOCK_DGRAM, bind_, udpPort_, &failure));
  const int sock = owner.Get();
  if (sock < 0) {
    if (failure == "bind failed")
      printf("[syslog] UDP bind :%d failed\n", udpPort_);
    else
      printf("[syslog] UDP socket failed\n");
    fflush(stdout);
    NoteListener("syslog:udp", "syslog", udpPort_, false, failure);
    return -1;
  }
  NoteListener("syslog:udp", "syslog", udpPort_, true, "");
  SetRecvTimeout(sock, 500);
  AskUdpReceiveBuffer(sock, "[syslog]");
  return owner.Release();
}

void CSyslogReceiver::UdpLoop() {
  const CListenerFd owner(udpSock_);
  const int sock = owner.Get();
  // One buffer per slot of the batch, reused for every datagram.
  std::unique_ptr<uint8_t[]> buffers(new uint8_t[static_cast<size_t>(kUdpBatch) * kDatagramBytes]);
  mmsghdr msgs[kUdpBatch];
  iovec iov[kUdpBatch];
  sockaddr_in from[kUdpBatch];
  bool quiet = true;
  // One event filled again for each datagram, so its texts keep their
  // buffers.
  TelemetryEvent event;
  while (running_.load()) {
    for (int i = 0; i < kUdpBatch; ++i) {
      iov[i].iov_base = buffers.get() + static_cast<size_t>(i) * kDatagramBytes;
      iov[i].iov_len = kDatagramBytes - 1;
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    const int n = recvmmsg(sock, msgs, kUdpBatch, MSG_WAITFORONE, nullptr);
    if (n <= 0) {
      // Gone quiet: the sink commits what it holds.
      if (!quiet) sink_->Control(kTelemetryControlFlush);
      quiet = true;
      continue;
    }
    quiet = false;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    for (int i = 0; i < n; ++i) {
      if (msgs[i].msg_len == 0) continue;
      ParseSyslog(static_cast<const uint8_t*>(iov[i].iov_base), msgs[i].msg_len, SenderText(from[i]), now, &event);
      received_.fetch_add(1);
      sink_->Consume(event);
    }
    // The socket is empty: the next datagrams gather for a moment rather
    // than each one waking this thread.
    if (n < kUdpBatch) std::this_thread::sleep_for(std::chrono::microseconds(kUdpGatherMicros));
  }
}

int CSyslogReceiver::OpenTcp() {
  std::string failure;
  CListenerFd owner(BindListenerSocket(SOCK_STREAM, bind_, tcpPort_, &failure));
  const int listener = owner.Get();
  if (listener < 0) {
    if (failure == "bind failed") {
      printf("[syslog] TCP bind :%d failed\n", tcpPort_);
      fflush(stdout);
    }
    NoteListener("syslog:tcp", "syslog", tcpPort_, false, failure);
    return -1;
  }
  if (listen(listener, 8) != 0) {
    NoteListener("syslog:tcp", "syslog", tcpPort_, false, "listen failed");
    return -1;
  }
  NoteListener("syslog:tcp", "syslog", tcpPort_, true, "");
  fcntl(listener, F_SETFL, fcntl(listener, F_GETFL, 0) | O_NONBLOCK);
  return owner.Release();
}

void CSyslogReceiver::TcpLoop() {
  const CListenerFd owner(tcpSock_);
  const int listener = owner.Get();
  std::vector<TcpConnection> conns;
  std::vector<pollfd> fds;
  std::unique_ptr<char[]> buf(new char[kDatagramBytes]);
  bool quiet = true;
  bool replacedLogged = false;
  // One event filled again for each line, so its texts keep their buffers.
  TelemetryEvent event;
  const auto deliver = [&](const TcpConnection& c, const char* line, size_t length) {
    if (length == 0) return;
    ParseSyslog(reinterpret_cast<const uint8_t*>(line), static_cast<int64_t>(length), c.peer,
                static_cast<int64_t>(time(nullptr)), &event);
    received_.fetch_add(1);
    sink_->Consume(event);
  };
  while (running_.load()) {
    // Idle connections end, so that silent senders cannot hold the slots.
    const int64_t now = SteadySeconds();
    for (size_t i = conns.size(); i-- > 0;) {
      if (now - conns[i].lastActive < idleSeconds_) continue;
      // Counted before the close, so whoever sees the close sees the count.
      idleClosed_.fetch_add(1);
      conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
    }
    fds.clear();
    fds.push_back(pollfd{listener, POLLIN, 0});
    for (const TcpConnection& c : conns) fds.push_back(pollfd{c.fd.Get(), POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), 250);
    if (ready <= 0) {
      if (!quiet) sink_->Control(kTelemetryControlFlush);
      quiet = true;
      continue;
    }
    quiet = false;
    std::vector<size_t> closed;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      TcpConnection& c = conns[i - 1];
      const ssize_t got = recv(c.fd.Get(), buf.get(), kDatagramBytes, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) {
        closed.push_back(i - 1);
        continue;
      }
      c.lastActive = SteadySeconds();
      const char* p = buf.get();
      size_t left = static_cast<size_t>(got);
      while (left > 0) {
        const void* lf = memchr(p, '\n', left);
        const size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : left;
        if (c.skipping) {
          if (lf) c.skipping = false;
        } else if (c.pending.size() + take > kMaxLineBytes) {
          // A line too long to be a message: dropped whole, up to its line feed.
          c.pending.clear();
          discarded_.fetch_add(1);
          c.skipping = lf == nullptr;
        } else if (lf && c.pending.empty()) {
          deliver(c, p, take);
        } else {
          c.pending.append(p, take);
          if (lf) {
            deliver(c, c.pending.data(), c.pending.size());
            c.pending.clear();
          }
        }
        if (!lf) break;
        p += take + 1;
        left -= take + 1;
      }
    }
    // Bytes after a connection's last line feed end with it.
    for (auto it = closed.rbegin(); it != closed.rend(); ++it)
      conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(*it));
    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (conns.size() >= static_cast<size_t>(kMaxTcpConnections)) {
          // Every slot taken: the connection idle the longest gives way.
          size_t oldest = 0;
          for (size_t i = 1; i < conns.size(); ++i)
            if (conns[i].lastActive < conns[oldest].lastActive) oldest = i;
          if (!replacedLogged) {
            LogPrintf("[syslog] all %d TCP connections were taken: the one from %s, idle the longest, was closed "
                      "for a new sender (further replacements are counted, not logged)\n",
                      kMaxTcpConnections, conns[oldest].peer.c_str());
            replacedLogged = true;
          }
          replaced_.fetch_add(1);
          conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(oldest));
        }
        TcpConnection c;
        c.fd = CListenerFd(fd);
        c.peer = SenderText(from);
        c.lastActive = SteadySeconds();
        conns.push_back(std::move(c));
      }
    }
  }
}
