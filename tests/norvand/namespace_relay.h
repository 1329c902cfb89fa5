// A TCP relay for console runs in a namespace of the test's own: it lets
// norvand there reach a server of the machine's first namespace (the shared
// MariaDB server) through 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Listens on 127.0.0.1:port (or [::1]:port) in the namespace it is made in
// and carries each connection to host:hostPort in the process's first
// namespace.
class CNamespaceRelay {
 public:
  CNamespaceRelay(int hostNamespace, uint16_t port, const std::string& host, int hostPort, bool ipv6 = false)
      : hostNamespace_(hostNamespace), host_(host), hostPort_(hostPort) {
    listen_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a6.sin6_addr = in6addr_loopback;
    const bool bound = ipv6 ? bind(listen_, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0
                            : bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ok_ = listen_ >= 0 && bound && listen(listen_, 16) == 0;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~CNamespaceRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Pair& pair : pairs_) {
      close(pair.client);
      close(pair.upstream);
    }
    if (listen_ >= 0) close(listen_);
  }
  bool Ok() const { return ok_; }

 private:
  // A direction that reached its end (or failed) is shut down on the other
  // side and no longer polled; a pair whose two directions ended is closed
  // and dropped. (A finished socket stays readable: polling it again would
  // spin.)
  void Serve() {
    if (setns(hostNamespace_, CLONE_NEWNET) != 0) return;
    while (!stop_) {
      std::vector<pollfd> p{{listen_, POLLIN, 0}};
      std::vector<std::pair<size_t, bool>> of;  // pair, direction (client to upstream)
      for (size_t i = 0; i < pairs_.size(); ++i) {
        if (!pairs_[i].clientDone) {
          p.push_back({pairs_[i].client, POLLIN, 0});
          of.emplace_back(i, true);
        }
        if (!pairs_[i].upstreamDone) {
          p.push_back({pairs_[i].upstream, POLLIN, 0});
          of.emplace_back(i, false);
        }
      }
      if (poll(p.data(), p.size(), 100) <= 0) continue;
      if (p[0].revents & POLLIN) Accept();
      for (size_t i = 1; i < p.size(); ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Pair& pair = pairs_[of[i - 1].first];
        const bool fromClient = of[i - 1].second;
        const int from = fromClient ? pair.client : pair.upstream;
        const int to = fromClient ? pair.upstream : pair.client;
        char buf[65536];
        const ssize_t n = read(from, buf, sizeof buf);
        if (n > 0 && WriteAll(to, buf, static_cast<size_t>(n))) continue;
        shutdown(to, SHUT_WR);
        if (n < 0 || n > 0) {
          // a failed read or write ends both directions
          pair.clientDone = pair.upstreamDone = true;
        } else {
          (fromClient ? pair.clientDone : pair.upstreamDone) = true;
        }
      }
      for (size_t i = pairs_.size(); i-- > 0;) {
        if (pairs_[i].clientDone && pairs_[i].upstreamDone) {
          close(pairs_[i].client);
          close(pairs_[i].upstream);
          pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
  }
  void Accept() {
    const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(hostPort_));
    inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
    if (upstream < 0 || connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(client);
      if (upstream >= 0) close(upstream);
      return;
    }
    pairs_.push_back({client, upstream});
  }
  static bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int hostNamespace_;
  std::string host_;
  int hostPort_;
  int listen_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  struct Pair {
    int client;
    int upstream;
    bool clientDone = false;  // the client sent its end
    bool upstreamDone = false;
  };
  std::vector<Pair> pairs_;
  std::thread thread_;
};

