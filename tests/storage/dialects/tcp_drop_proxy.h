// A TCP proxy on 127.0.0.1 in front of a database server, standing in for a
// cluster node that fails: it forwards each connection to the server until
// told to drop, then cuts every connection it carries and either closes new
// ones at once, before the server's greeting (a node dying in the middle of
// a handshake), or stops listening (nothing listens any more).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace dbtest {

class CTcpDropProxy {
 public:
  enum class Failure { kCloseAtAccept, kStopListening };

  explicit CTcpDropProxy(int targetPort) : targetPort_(targetPort) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 64) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~CTcpDropProxy() {
    stop_ = true;
    Drop(Failure::kStopListening);
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : pumps_) t.join();
  }
  CTcpDropProxy(const CTcpDropProxy&) = delete;
  CTcpDropProxy& operator=(const CTcpDropProxy&) = delete;

  int Port() const { return port_; }
  // Connections forwarded so far.
  int Forwarded() const { return forwarded_.load(); }

  // Cuts every forwarded connection; from now on the proxy fails new ones.
  void Drop(Failure how) {
    std::lock_guard<std::mutex> g(lock_);
    failing_ = true;
    for (int fd : live_) shutdown(fd, SHUT_RDWR);
    if (how == Failure::kStopListening && listen_ >= 0) {
      shutdown(listen_, SHUT_RDWR);
      stopListening_ = true;
    }
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  void Accept() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (stopListening_) break;
      }
      const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      if (failing_) {
        close(client);
        continue;
      }
      const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to = Loopback(targetPort_);
      if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (server >= 0) close(server);
        close(client);
        continue;
      }
      live_.push_back(client);
      live_.push_back(server);
      ++forwarded_;
      pumps_.emplace_back([this, client, server] { Pump(client, server); });
    }
    std::lock_guard<std::mutex> g(lock_);
    close(listen_);
    listen_ = -1;
  }

  // Copies bytes both ways until either side ends or the proxy drops.
  void Pump(int a, int b) {
    char buf[16384];
    for (;;) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, 200) < 0) break;
      if (stop_) break;
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(p[i].fd, buf, sizeof buf);
        ended = n <= 0 || write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n;
      }
      if (ended) break;
    }
    std::lock_guard<std::mutex> g(lock_);
    for (int fd : {a, b}) {
      for (size_t i = 0; i < live_.size(); ++i)
        if (live_[i] == fd) {
          live_.erase(live_.begin() + static_cast<long>(i));
          break;
        }
      close(fd);
    }
  }

  int targetPort_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> forwarded_{0};
  std::mutex lock_;
  bool failing_ = false, stopListening_ = false;
  std::vector<int> live_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace dbtest
