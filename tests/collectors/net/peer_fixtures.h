// Test peers of the network collector tests: real servers started as child
// processes on 127.0.0.1 (dnsmasq, chronyd, kamailio, freeradius,
// redis-server) and scripted UDP responders on loopback. Every wait here is
// bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The full path of a program in the usual folders, or empty.
std::string FindProgram(const std::string& name);
// A port free for both UDP and TCP on 127.0.0.1, which no other test process
// is given while this one runs (tests/service/loopback_ports.h).
int FreeLoopbackPort();
// Asks ready every 50 ms until it says yes or ms passed.
bool WaitUntil(const std::function<bool()>& ready, int ms);

// A child process in its own process group, ended (TERM, then KILL) when
// the object goes. Its output goes to a log file the failures show.
class CPeerProcess {
 public:
  CPeerProcess() = default;
  CPeerProcess(const CPeerProcess&) = delete;
  CPeerProcess& operator=(const CPeerProcess&) = delete;
  ~CPeerProcess();
  bool Start(const std::vector<std::string>& argv, const std::string& logPath);
  // Ends the process (TERM, then KILL) and waits for it; its log stays.
  void Stop();
  bool Running();
  std::string Log() const;

 private:
  int pid_ = -1;
  std::string log_;
};

// A UDP socket on 127.0.0.1 whose thread answers each datagram with the
// datagrams the script returns (empty: no answer). Port 0 picks one.
class CUdpResponder {
 public:
  using Script = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;
  explicit CUdpResponder(Script script);
  ~CUdpResponder();
  int Port() const { return port_; }
  int Requests() const { return requests_.load(); }
  // Sizes of the requests received, in order.
  std::vector<int> Sizes();

 private:
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::vector<int> sizes_;
  std::mutex lock_;
  std::thread thread_;
};

// A private folder under /tmp removed with its content when the object goes.
class CScratchDir {
 public:
  CScratchDir();
  ~CScratchDir();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A directory server of its own (slapd, an empty dc=ns,dc=test that allows
// anonymous binds) on 127.0.0.1:ldapPort, and LDAPS on ldapsPort when
// tlsDir holds server.pem and server.key (0: none). True once it answers
// an anonymous bind (at most 30 s); else *why holds its log.
bool StartSlapd(CPeerProcess* server, const std::string& dir, int ldapPort, int ldapsPort, const std::string& tlsDir,
                std::string* why);

// freeradius on address:port (127.0.0.1 or ::1) in a copy of the
// package's configuration under dir: one client (that address, the secret,
// Message-Authenticator required), users with clear-text passwords checked
// by pap. True once it is ready to process requests (at most 30 s); else
// *why holds its log.
bool StartFreeradius(CPeerProcess* server, const std::string& dir, int port, const std::string& secret,
                     const std::vector<std::pair<std::string, std::string>>& users, std::string* why,
                     const std::string& address = "127.0.0.1");

// redis-server on address:port without persistence, its users in an ACL
// file under dir: default with the password (none when empty) and every
// command, and infoUser with infoPassword allowed only INFO, AUTH and HELLO
// (none when infoUser is empty), then the ACL lines of moreAcl. True once
// it accepts connections (at most 30 s); else *why holds its log.
bool StartRedis(CPeerProcess* server, const std::string& dir, int port, const std::string& password,
                const std::string& infoUser, const std::string& infoPassword, std::string* why,
                const std::string& moreAcl = "", const std::string& address = "127.0.0.1");

#define NV_NEED_PROGRAM(var, name)                                         \
  const std::string var = FindProgram(name);                               \
  if (var.empty()) {                                                       \
    const char* ci = getenv("CI");                                         \
    if (ci && std::string(ci) == "true") FAIL() << name << " is missing";  \
    GTEST_SKIP() << name << " is not installed";                           \
  }
