// Peers of the mail check tests: a scripted line server on a loopback
// thread (plain, TLS from the first byte or after a command) for what real
// servers will not say, and dovecot with IMAP, IMAPS, POP3 and POP3S on
// 127.0.0.1 in a folder of the test's own, with the delivery command that
// puts a message into one of its mailboxes. Every wait is bounded.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/collectors/net/peer_fixtures.h"

namespace mailtest {

// One accepted connection as the server's script sees it.
class CLinePeer {
 public:
  explicit CLinePeer(int fd) : fd_(fd) {}
  ~CLinePeer();
  // Sends the bytes as they stand (no line end added).
  bool Send(const std::string& bytes);
  // The next line without CR LF; false after 10 s or when the client closed.
  bool ReadLine(std::string* line);
  // Server side of a TLS handshake with the test CA's certificate. Bytes
  // already buffered in clear are dropped.
  bool StartTls();
  // The SNI name the client sent, empty when none.
  std::string ServerName() const;
  // Waits (at most 10 s) for the client to close.
  void WaitClose();

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

// A TCP server on 127.0.0.1 that runs the script for each connection, one
// at a time, and keeps every line its peers' scripts read.
class CLineServer {
 public:
  using Script = std::function<void(CLinePeer& peer)>;
  explicit CLineServer(Script script);
  ~CLineServer();
  int Port() const { return port_; }
  int Connections() const { return connections_.load(); }
  // Connections whose script has ended.
  int Finished() const { return finished_.load(); }
  // What the scripts noted (lines read, SNI names...), in order.
  std::vector<std::string> Noted();
  void Note(const std::string& text);

 private:
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> finished_{0};
  std::mutex lock_;
  std::vector<std::string> noted_;
  std::thread thread_;
};

// A dialogue server's rules: a greeting, then for each line read the reply
// of the first rule whose prefix starts it (none: "500 unknown"); a rule
// whose reply is "<TLS>" replies tlsReply and starts TLS. Every line read is
// noted. Ends when the client sends a line starting with quit or closes.
struct nv_dialogue_t {
  std::string greeting;
  std::vector<std::pair<std::string, std::string>> rules;
  std::string tlsReply;
  std::string quit = "QUIT";
};
CLineServer::Script Dialogue(CLineServer** self, nv_dialogue_t d);

// An IMAP date-time in UTC: "dd-Mon-yyyy hh:mm:ss +0000", the day padded
// with a blank as servers write it.
std::string ImapDate(int64_t unixSeconds);

struct nv_dovecot_ports_t {
  int imap = 0, imaps = 0, pop3 = 0, pop3s = 0;
};

// dovecot -F with a configuration written under dir (which it makes
// world-traversable), TLS with the test CA's server certificate, users with
// clear-text passwords, maildirs under dir/mail. True once every listener
// accepts (at most 30 s); else *why holds its log.
class CDovecot {
 public:
  bool Start(const std::string& dir, const nv_dovecot_ports_t& ports,
             const std::vector<std::pair<std::string, std::string>>& users, std::string* why);
  // The command line that delivers a message on stdin to user's INBOX.
  std::string DeliverCommand(const std::string& user) const;
  // Delivers text (a whole message) to user's INBOX now; true on success.
  bool Deliver(const std::string& user, const std::string& message) const;
  std::string Log() const;
  const nv_dovecot_ports_t& Ports() const { return ports_; }

 private:
  CPeerProcess process_;
  std::string dir_;
  nv_dovecot_ports_t ports_;
};

}  // namespace mailtest
