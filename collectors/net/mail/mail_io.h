// The line transport of the mail checks: the interface the SMTP, IMAP and
// POP3 dialogues talk through, and its TCP connection that can switch to
// TLS at connect time or after a STARTTLS, every single wait bounded by the
// time-out fixed at Connect. Not the dialogues (see mail_dialogue.h).
#pragma once

#include <openssl/ssl.h>

#include <string>

constexpr size_t kMailReadBlock = 1024;
// A line may not grow beyond this many buffered bytes.
constexpr size_t kMailMaxLine = 262144;

class nv_mail_io {
 public:
  virtual ~nv_mail_io() = default;
  // Sends text followed by CR LF; true when all of it went out.
  virtual bool SendLine(const std::string& text) = 0;
  // The next line without its LF and one trailing CR; false when none came
  // in time, the peer closed, or the line outgrew kMailMaxLine.
  virtual bool ReadLine(std::string* line) = 0;
  // Switches the connection to TLS once (later calls do nothing and give
  // true). Whatever was received in clear before it and not yet read is
  // dropped.
  virtual bool StartTls(const std::string& serverName) = 0;
  // True once the connection is TLS (from its first byte or after a start).
  virtual bool IsTls() const { return false; }
};

// The bytes received and not yet returned as lines, and the framing rule:
// a line ends at LF (one CR before it dropped), and a buffer that grows
// past kMailMaxLine fails, even when its last block holds a LF.
class CMailLineBuffer {
 public:
  // Takes the next line off the front when a LF is buffered.
  bool TakeLine(std::string* line) {
    const size_t lf = bytes_.find('\n');
    if (lf == std::string::npos) return false;
    line->assign(bytes_, 0, lf);
    bytes_.erase(0, lf + 1);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }
  // Appends one received block; false, and emptied, past kMailMaxLine.
  bool Append(const char* data, size_t size) {
    bytes_.append(data, size);
    if (bytes_.size() <= kMailMaxLine) return true;
    bytes_.clear();
    return false;
  }
  void Clear() { bytes_.clear(); }
  size_t Size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

class CMailSock : public nv_mail_io {
 public:
  CMailSock() = default;
  ~CMailSock() override;
  CMailSock(const CMailSock&) = delete;
  CMailSock& operator=(const CMailSock&) = delete;

  // With on, every TLS start on this connection checks the server's chain
  // (system roots, SSL_CERT_FILE honoured) and that its certificate names
  // the server name; set it before Connect when a password will go out.
  void CheckServer(bool on) { checkServer_ = on; }

  // Resolves host (IPv4, or IPv6 where it has only that), connects and sets
  // the socket's time-outs; with implicitTls starts TLS at once with
  // serverName.
  bool Connect(const std::string& host, int port, bool implicitTls, const std::string& serverName, int timeoutMs);
  bool SendLine(const std::string& text) override;
  bool ReadLine(std::string* line) override;
  bool StartTls(const std::string& serverName) override;

  bool IsTls() const override { return ssl_ != nullptr; }
  // True once the TCP connection stands (a failed TLS start leaves it).
  bool Connected() const { return sock_ >= 0; }
  // After a failed Connect: whether the host resolved, and the errno of the
  // TCP connect that failed (0 when none was tried).
  bool Resolved() const { return resolved_; }
  int ConnectError() const { return connectError_; }

 private:
  // Appends up to kMailReadBlock bytes; false when none came or the line
  // grew too long.
  bool ReadBlock();

  int sock_ = -1;
  SSL* ssl_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int timeoutMs_ = 0;
  CMailLineBuffer buffer_;
  bool checkServer_ = false;
  bool resolved_ = false;
  int connectError_ = 0;
};
