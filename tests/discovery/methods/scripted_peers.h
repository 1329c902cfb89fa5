// Scripted peers for the name and service discovery tests: UDP responders
// bound to one address and port (optionally joined to a multicast group)
// and TCP listeners, each answering from a thread of its own with what the
// test's handler says. For use inside the test's own network namespace.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nvpeer {

using Bytes = std::vector<uint8_t>;

inline sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

inline int Bound(int type, const char* ip, uint16_t port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Address(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A UDP socket on ip:port; each datagram goes to the handler with a reply
// function that sends from this socket (or from the socket of another
// responder given as `from`).
class CUdpResponder {
 public:
  using Reply = std::function<void(const Bytes&)>;
  using Handler = std::function<void(const Bytes& query, const Reply& reply)>;

  CUdpResponder(const char* ip, uint16_t port, Handler handler, const char* group = nullptr)
      : handler_(std::move(handler)) {
    fd_ = Bound(SOCK_DGRAM, group ? group : ip, port);
    if (fd_ >= 0 && group) {
      ip_mreq m{};
      inet_pton(AF_INET, group, &m.imr_multiaddr);
      inet_pton(AF_INET, ip, &m.imr_interface);
      if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~CUdpResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool Ready() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Replies come from this socket instead.
  void ReplyFrom(int fd) { replyFd_ = fd; }
  std::atomic<int> queries{0};
  Bytes firstQuery, lastQuery;

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[9000];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      Bytes q(buf, buf + n);
      if (queries == 0) firstQuery = q;
      lastQuery = q;
      ++queries;
      const int out = replyFd_ >= 0 ? replyFd_ : fd_;
      handler_(q, [&](const Bytes& d) {
        sendto(out, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      });
    }
  }

  Handler handler_;
  int fd_ = -1;
  int replyFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A TCP listener on ip:port; each accepted connection is passed to the
// handler on the listener's thread and closed after it.
class CTcpPeer {
 public:
  using Handler = std::function<void(int fd)>;
  CTcpPeer(const char* ip, uint16_t port, Handler handler) : handler_(std::move(handler)) {
    fd_ = Bound(SOCK_STREAM, ip, port);
    if (fd_ >= 0 && listen(fd_, 64) != 0) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~CTcpPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool Ready() const { return fd_ >= 0; }
  std::atomic<int> connections{0};

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections;
      if (handler_) handler_(c);
      close(c);
    }
  }
  Handler handler_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads exactly n bytes (bounded by a 5 s wait per read); false on a close.
inline bool ReadExactly(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    const ssize_t r = recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

inline void SendAll(int fd, const Bytes& b) {
  size_t sent = 0;
  while (sent < b.size()) {
    const ssize_t w = send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
    if (w <= 0) return;
    sent += static_cast<size_t>(w);
  }
}

}  // namespace nvpeer
