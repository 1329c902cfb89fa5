// Real peers the HTTP tests talk to on 127.0.0.1: a test CA with server and
// client certificates made by the openssl tool, an nginx serving fixtures
// over HTTP and HTTPS, an openssl s_server for the TLS probes, and a
// scripted TCP server that records requests and answers in given pieces.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A free TCP port on 127.0.0.1 (bound and released).
int FreeLocalPort();
// Waits until something accepts on 127.0.0.1:port; false after ~10 s.
bool WaitForPort(int port);
std::string ReadFileText(const std::string& path);
// Under CI (CI=true) a missing nginx fails the tests instead of skipping them.
bool NginxRequired();

// A folder of certificates: ca.pem/ca.key, server.pem/server.key (localhost
// and 127.0.0.1), other.pem/other.key (another name), client.pem/client.key,
// and a second CA's self-made certificate stranger.pem/stranger.key.
class CTestCerts {
 public:
  static const CTestCerts& Get();  // made once per test program
  std::string dir;
  std::string File(const char* name) const { return dir + "/" + name; }
};

// A child process killed and reaped on destruction.
class CChild {
 public:
  CChild() = default;
  ~CChild();
  CChild(const CChild&) = delete;
  CChild& operator=(const CChild&) = delete;
  bool Start(const std::vector<std::string>& argv);
  void Stop();
  pid_t pid = -1;
};

// nginx with the fixtures of the tests. Ports: http, https (test CA,
// localhost), wrongName (certificate for another name), stranger (unknown
// CA), clientCert (demands a client certificate of the test CA). Every TLS
// server answers POST /token with an OAuth2 token ("tls1") and POST /login
// with a session key ("sess9"). Every server holds a login site (/app/login
// sets "sid=abc" on a POST and redirects; /app/home answers "Welcome home"
// only with that cookie) and two language-model endpoints:
// /v1/chat/completions for "Authorization: Bearer tok1" and /v1/messages
// for "x-api-key: key1".
class CNginxFixture {
 public:
  static CNginxFixture& Get();  // started once per test program, stopped at its end
  ~CNginxFixture();
  bool ok = false;
  int http = 0, https = 0, wrongName = 0, stranger = 0, clientCert = 0;

 private:
  CNginxFixture();
  CChild child_;
  std::string dir_;
};

// openssl s_server -www with extra options on a fresh port.
class COpenSslServer {
 public:
  explicit COpenSslServer(const std::vector<std::string>& options);
  bool ok = false;
  int port = 0;

 private:
  CChild child_;
};

// A TCP server on a thread: each connection gets the answer pieces, sent
// with a pause between them, then the connection closes -- or is reset, or
// is held open and silent until the server goes, as the ending says.
// Requests are kept (a request that is not HTTP, such as a TLS hello, as its
// first bytes). port: a fixed port on 127.0.0.1 (inside a test's own
// namespace), 0 for a free one.
class CScriptedServer {
 public:
  enum Ending { kClose, kReset, kHold };
  explicit CScriptedServer(std::function<std::vector<std::string>(const std::string& request)> answer,
                           int fixedPort = 0, Ending ending = kClose);
  ~CScriptedServer();
  int port = 0;
  std::vector<std::string> Requests();
  int Count();

 private:
  void Run();
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::function<std::vector<std::string>(const std::string&)> answer_;
  std::mutex lock_;
  std::vector<std::string> requests_;
  Ending ending_;
  std::vector<int> held_;
  std::thread thread_;
};
