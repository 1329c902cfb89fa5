// A small HTTP/1.1 client over a loopback socket for the web tests: sends
// the given request bytes, reads until the server closes, splits the answer;
// and a kept-alive connection that reads answer after answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <string>

struct nv_http_reply_t {
  int status = 0;
  std::string statusLine;
  std::string head;  // header lines, each ending "\r\n"
  std::string body;

  // Value of the first header of that name (any case), or "" when absent.
  std::string HeaderValue(const std::string& name) const {
    size_t pos = 0;
    while (pos < head.size()) {
      size_t eol = head.find("\r\n", pos);
      if (eol == std::string::npos) eol = head.size();
      std::string line = head.substr(pos, eol - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos && colon == name.size()) {
        bool same = true;
        for (size_t i = 0; i < colon; ++i) {
          if (tolower(static_cast<unsigned char>(line[i])) != tolower(static_cast<unsigned char>(name[i]))) same = false;
        }
        if (same) {
          size_t v = colon + 1;
          while (v < line.size() && line[v] == ' ') ++v;
          return line.substr(v);
        }
      }
      pos = eol + 2;
    }
    return "";
  }
  bool HasHeader(const std::string& name) const {
    return head.find("\r\n" + name + ":") != std::string::npos || head.rfind(name + ":", 0) == 0;
  }
};

// A TCP socket to 127.0.0.1:port from the loopback address source (none:
// the system's choice); -1 when it cannot connect.
inline int LoopbackConnect(int port, const char* source = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) { close(fd); return -1; }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) { close(fd); return -1; }
  return fd;
}

// Sends raw request bytes to 127.0.0.1:port (from source when given) and
// reads the answer until the server closes or readLimit bytes arrived. A
// socket error gives status -1.
inline nv_http_reply_t HttpExchange(int port, const std::string& request, size_t readLimit = 1 << 24,
                                    const char* source = nullptr) {
  nv_http_reply_t r;
  int fd = LoopbackConnect(port, source);
  if (fd < 0) { r.status = -1; return r; }
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string all;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;  // a hung server fails the test, not the run
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
    if (all.size() >= readLimit) break;
    // With a Content-Length known, stop once the whole body is in.
    size_t end = all.find("\r\n\r\n");
    if (end != std::string::npos) {
      nv_http_reply_t tmp;
      tmp.head = all.substr(all.find("\r\n") + 2, end - all.find("\r\n"));
      std::string cl = tmp.HeaderValue("Content-Length");
      if (!cl.empty() && all.size() >= end + 4 + std::stoul(cl)) break;
    }
  }
  close(fd);
  size_t eol = all.find("\r\n");
  size_t end = all.find("\r\n\r\n");
  if (eol == std::string::npos || end == std::string::npos) { r.status = -1; r.body = all; return r; }
  r.statusLine = all.substr(0, eol);
  if (r.statusLine.size() > 12) r.status = std::stoi(r.statusLine.substr(9, 3));
  r.head = all.substr(eol + 2, end - eol);
  r.body = all.substr(end + 4);
  return r;
}

inline nv_http_reply_t HttpGet(int port, const std::string& target, const std::string& extra = "") {
  return HttpExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                extra + "\r\n");
}

inline nv_http_reply_t HttpPost(int port, const std::string& target, const std::string& contentType,
                                const std::string& body) {
  return HttpExchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: " + contentType + "\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
}

// One client connection that reads each answer by its Content-Length.
class CKeptConnection {
 public:
  explicit CKeptConnection(int port) : fd_(LoopbackConnect(port)) {}
  ~CKeptConnection() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open() const { return fd_ >= 0; }
  // Sends the request and reads one answer; status -1 when none came.
  nv_http_reply_t Exchange(const std::string& request, bool headOnly = false) {
    nv_http_reply_t r;
    r.status = -1;
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return r;
    while (true) {
      const size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t eol = buffer_.find("\r\n");
        r.statusLine = buffer_.substr(0, eol);
        r.status = std::stoi(r.statusLine.substr(9, 3));
        r.head = buffer_.substr(eol + 2, end - eol);
        const std::string cl = r.HeaderValue("Content-Length");
        const size_t length = headOnly || cl.empty() ? 0 : std::stoul(cl);
        if (buffer_.size() >= end + 4 + length) {
          r.body = buffer_.substr(end + 4, length);
          buffer_.erase(0, end + 4 + length);
          return r;
        }
      }
      if (!ReadMore()) {
        r.status = -1;
        return r;
      }
    }
  }
  // True when the server closed the connection (nothing more arrives).
  bool ClosedByServer() {
    while (ReadMore()) {
    }
    return closed_;
  }

 private:
  bool ReadMore() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;  // a hung server fails the test, not the run
    char buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buffer_;
  bool closed_ = false;
};
