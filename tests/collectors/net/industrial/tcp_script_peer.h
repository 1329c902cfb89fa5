// A scripted TCP server on 127.0.0.1 for answers real servers will not
// give: its thread takes connections one after another, gathers what each
// sends and writes the script's answers as the bytes arrive. Every wait is
// bounded; the thread ends with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// True when a TCP connect to 127.0.0.1:port is accepted.
inline bool LoopbackAccepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

class CTcpScriptPeer {
 public:
  // Called with everything received so far on the connection; returns the
  // bytes to write now (may be empty), and sets *close to end it.
  using Script = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& received, bool* close)>;

  explicit CTcpScriptPeer(Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~CTcpScriptPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }
  // The bytes of the last connection.
  std::vector<uint8_t> Received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
  }
  int Connections() const { return connections_.load(); }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      {
        std::lock_guard<std::mutex> g(lock_);
        received_.clear();
      }
      Serve(c);
      close(c);
    }
  }
  void Serve(int c) {
    std::vector<uint8_t> got;
    bool done = false;
    // An answer that needs no request (a greeting) goes out first.
    Answer(c, got, &done);
    for (int idle = 0; !done && !stop_ && idle < 200;) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) {
        ++idle;
        continue;
      }
      uint8_t buf[4096];
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      idle = 0;
      got.insert(got.end(), buf, buf + n);
      {
        std::lock_guard<std::mutex> g(lock_);
        received_ = got;
      }
      Answer(c, got, &done);
    }
  }
  void Answer(int c, const std::vector<uint8_t>& got, bool* done) {
    const std::vector<uint8_t> reply = script_(got, done);
    size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex lock_;
  std::vector<uint8_t> received_;
  std::thread thread_;
};
