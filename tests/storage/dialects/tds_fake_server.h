// A scripted stand-in for an MS SQL Server on 127.0.0.1 for the dialect's
// tests: it answers the pre-login (no encryption) and the login of
// db-library, then hands every SQL batch or remote procedure call to a
// script that returns the response tokens, or closes the connection. Only
// the few TDS tokens the tests need are built here.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/owned_fd.h"

namespace tdsfake {

using Bytes = std::string;

// One request as the server saw it: kind 1 SQL batch (text), 3 RPC (name,
// the types and texts of its first two parameters).
struct Request {
  int kind = 0;
  std::string text;
  std::string rpcName;
  int stmtType = 0, paramsType = 0;
  std::string stmt, params;
};

inline void Le16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<char>(v & 0xFF));
  b->push_back(static_cast<char>(v >> 8));
}
inline void Le32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void Le64(Bytes* b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline Bytes Ucs2(const std::string& ascii) {
  Bytes b;
  for (const char c : ascii) {
    b.push_back(c);
    b.push_back(0);
  }
  return b;
}
inline void BVarchar(Bytes* b, const std::string& ascii) {
  b->push_back(static_cast<char>(ascii.size()));
  *b += Ucs2(ascii);
}

constexpr uint16_t kMore = 0x01, kError = 0x02, kCount = 0x10, kAttn = 0x20;

inline Bytes Done(uint16_t status, uint64_t rows, uint8_t token = 0xFD) {
  Bytes b(1, static_cast<char>(token));
  Le16(&b, status);
  Le16(&b, 0xC1);
  Le64(&b, rows);
  return b;
}

inline Bytes Error(int32_t number, uint8_t severity, const std::string& text) {
  Bytes body;
  Le32(&body, static_cast<uint32_t>(number));
  body.push_back(1);  // state
  body.push_back(static_cast<char>(severity));
  Le16(&body, static_cast<uint16_t>(text.size()));
  body += Ucs2(text);
  BVarchar(&body, "fakesql");
  BVarchar(&body, "");
  Le32(&body, 1);
  Bytes b(1, static_cast<char>(0xAA));
  Le16(&b, static_cast<uint16_t>(body.size()));
  return b + body;
}

// Columns of 64-bit integers that may be NULL, and rows of them.
inline Bytes Int64Columns(const std::vector<std::string>& names) {
  Bytes b(1, static_cast<char>(0x81));
  Le16(&b, static_cast<uint16_t>(names.size()));
  for (const std::string& n : names) {
    Le32(&b, 0);     // user type
    Le16(&b, 0x01);  // nullable
    b.push_back(0x26);
    b.push_back(8);
    BVarchar(&b, n);
  }
  return b;
}
struct Cell {
  bool null;
  int64_t v;
};
inline Bytes Int64Row(const std::vector<Cell>& cells) {
  Bytes b(1, static_cast<char>(0xD1));
  for (const Cell& c : cells) {
    if (c.null) {
      b.push_back(0);
      continue;
    }
    b.push_back(8);
    Le64(&b, static_cast<uint64_t>(c.v));
  }
  return b;
}

// One row of three columns: a double, national text (null when text is)
// and a 64-bit integer; with the columns' description first.
inline Bytes MixedColumns() {
  Bytes b(1, static_cast<char>(0x81));
  Le16(&b, 3);
  Le32(&b, 0);
  Le16(&b, 0x01);
  b.push_back(0x6D);
  b.push_back(8);
  BVarchar(&b, "f");
  Le32(&b, 0);
  Le16(&b, 0x01);
  b.push_back(static_cast<char>(0xE7));
  Le16(&b, 200);
  b += Bytes("\x09\x04\xD0\x00\x34", 5);  // Latin1_General_CI_AS
  BVarchar(&b, "t");
  Le32(&b, 0);
  Le16(&b, 0x01);
  b.push_back(0x26);
  b.push_back(8);
  BVarchar(&b, "i");
  return b;
}
inline Bytes MixedRow(double f, const char16_t* text, int64_t i) {
  Bytes b(1, static_cast<char>(0xD1));
  b.push_back(8);
  uint64_t bits;
  memcpy(&bits, &f, 8);
  Le64(&b, bits);
  if (!text) {
    Le16(&b, 0xFFFF);
  } else {
    Bytes t;
    for (const char16_t* p = text; *p; ++p) Le16(&t, static_cast<uint16_t>(*p));
    Le16(&b, static_cast<uint16_t>(t.size()));
    b += t;
  }
  b.push_back(8);
  Le64(&b, static_cast<uint64_t>(i));
  return b;
}

inline Bytes ReturnStatus(int32_t v) {
  Bytes b(1, static_cast<char>(0x79));
  Le32(&b, static_cast<uint32_t>(v));
  return b;
}

// The script's answer: tokens to send, or close the connection instead.
struct Reply {
  Bytes tokens;
  bool close = false;
};

class CServer {
 public:
  using Script = std::function<Reply(const Request&)>;

  explicit CServer(Script script) : script_(std::move(script)) {
    listen_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_.Get() < 0 || bind(listen_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_.Get(), 8) != 0 || getsockname(listen_.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~CServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Port() const { return port_; }
  int Connections() const { return connections_; }
  // While set, connections are dropped after the pre-login (a failed login).
  void RefuseLogins(bool refuse) { refuseLogins_ = refuse; }
  // While not 0, logins are answered with that server error (18456: a wrong
  // user name or password) instead of the acknowledgement.
  void FailLogins(int32_t number) { loginError_ = number; }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // One whole message (all packets up to end-of-message): type and payload.
  bool ReadMessage(int fd, int* type, Bytes* payload) {
    payload->clear();
    for (;;) {
      unsigned char header[8];
      if (!ReadFull(fd, header, 8)) return false;
      const size_t length = (static_cast<size_t>(header[2]) << 8) | header[3];
      if (length < 8) return false;
      Bytes part(length - 8, 0);
      if (!ReadFull(fd, part.data(), part.size())) return false;
      *type = header[0];
      *payload += part;
      if (header[1] & 0x01) return true;
    }
  }
  bool ReadFull(int fd, void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      pollfd pf{fd, POLLIN, 0};
      const int r = poll(&pf, 1, 200);
      if (stop_) return false;
      if (r <= 0) continue;
      const ssize_t got = recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  bool Send(int fd, int type, const Bytes& payload) {
    size_t off = 0;
    do {
      const size_t n = std::min<size_t>(payload.size() - off, 4000);
      Bytes packet(8, 0);
      packet[0] = static_cast<char>(type);
      packet[1] = off + n == payload.size() ? 1 : 0;
      packet[2] = static_cast<char>((n + 8) >> 8);
      packet[3] = static_cast<char>((n + 8) & 0xFF);
      packet += payload.substr(off, n);
      if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) return false;
      off += n;
    } while (off < payload.size());
    return true;
  }

  static std::string FromUcs2(const Bytes& b, size_t off, size_t bytes) {
    std::string s;
    for (size_t i = off; i + 1 < off + bytes && i + 1 < b.size(); i += 2) {
      const unsigned v = static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8);
      if (v < 0x80) {
        s.push_back(static_cast<char>(v));
      } else if (v < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (v >> 6)));
        s.push_back(static_cast<char>(0x80 | (v & 0x3F)));
      } else {
        s.push_back(static_cast<char>(0xE0 | (v >> 12)));
        s.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (v & 0x3F)));
      }
    }
    return s;
  }
  static uint32_t At32(const Bytes& b, size_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + static_cast<size_t>(i)]);
    return v;
  }
  static uint16_t At16(const Bytes& b, size_t off) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[off]) | (static_cast<unsigned char>(b[off + 1]) << 8));
  }

  // Reads one string parameter of an RPC at off: its type and text.
  static bool RpcString(const Bytes& b, size_t* off, int* type, std::string* text) {
    size_t p = *off;
    if (p + 3 > b.size()) return false;
    p += 1 + static_cast<unsigned char>(b[p]) * 2;  // name
    p += 1;                                         // status
    *type = static_cast<unsigned char>(b[p++]);
    if (*type != 0xE7 && *type != 0xA7) return false;
    const uint16_t maxlen = At16(b, p);
    p += 2 + 5;  // max length, collation
    if (maxlen == 0xFFFF) {  // a long value in chunks
      p += 8;
      std::string raw;
      for (;;) {
        const uint32_t chunk = At32(b, p);
        p += 4;
        if (chunk == 0) break;
        raw += b.substr(p, chunk);
        p += chunk;
      }
      *text = *type == 0xE7 ? FromUcs2(raw, 0, raw.size()) : raw;
    } else {
      const uint16_t len = At16(b, p);
      p += 2;
      *text = *type == 0xE7 ? FromUcs2(b, p, len) : b.substr(p, len);
      p += len;
    }
    *off = p;
    return true;
  }

  Request Decode(int type, const Bytes& payload) {
    Request r;
    r.kind = type;
    const size_t headers = payload.size() >= 4 ? At32(payload, 0) : 0;
    if (type == 1) {
      r.text = FromUcs2(payload, headers, payload.size() - headers);
    } else if (type == 3) {
      size_t p = headers;
      const uint16_t nameLen = At16(payload, p);
      p += 2;
      if (nameLen == 0xFFFF) {
        r.rpcName = "#" + std::to_string(At16(payload, p));
        p += 2;
      } else {
        r.rpcName = FromUcs2(payload, p, nameLen * 2u);
        p += nameLen * 2u;
      }
      p += 2;  // option flags
      if (RpcString(payload, &p, &r.stmtType, &r.stmt)) RpcString(payload, &p, &r.paramsType, &r.params);
    }
    return r;
  }

  void Serve(int fd) {
    int type = 0;
    Bytes payload;
    if (!ReadMessage(fd, &type, &payload) || type != 0x12) return;
    Bytes pre;
    pre += Bytes("\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF", 11);
    pre += Bytes("\x0F\x00\x07\xD0\x00\x00", 6);
    pre.push_back(2);  // encryption not supported
    if (!Send(fd, 4, pre) || refuseLogins_) return;
    if (!ReadMessage(fd, &type, &payload) || type != 0x10) return;
    if (const int32_t number = loginError_.load()) {
      Send(fd, 4, Error(number, 14, "Login failed for user 'sa'.") + Done(kError, 0));
      return;
    }
    Bytes ack;
    ack.push_back(1);
    ack += Bytes("\x74\x00\x00\x04", 4);
    BVarchar(&ack, "fakesql");
    ack += Bytes("\x0F\x00\x07\xD0", 4);
    Bytes login(1, static_cast<char>(0xAD));
    Le16(&login, static_cast<uint16_t>(ack.size()));
    login += ack + Done(0, 0);
    if (!Send(fd, 4, login)) return;
    for (;;) {
      if (!ReadMessage(fd, &type, &payload)) return;
      if (type == 6) {  // attention: acknowledge the cancel
        if (!Send(fd, 4, Done(kAttn, 0))) return;
        continue;
      }
      const Request r = Decode(type, payload);
      Reply reply;
      const bool session = r.kind == 1 && (r.text.find("SET TEXTSIZE") != std::string::npos ||
                                           r.text.find("set textsize") != std::string::npos);
      if (session) {
        reply.tokens = Done(0, 0);
      } else {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(r);
        }
        reply = script_(r);
      }
      if (reply.close) return;
      if (!Send(fd, 4, reply.tokens)) return;
    }
  }

  void Run() {
    while (!stop_) {
      pollfd pf{listen_.Get(), POLLIN, 0};
      if (poll(&pf, 1, 200) <= 0) continue;
      COwnedFd client(accept(listen_.Get(), nullptr, nullptr));
      if (client.Get() < 0) continue;
      ++connections_;
      Serve(client.Get());
    }
  }

  Script script_;
  COwnedFd listen_;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> refuseLogins_{false};
  std::atomic<int32_t> loginError_{0};
  std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace tdsfake
