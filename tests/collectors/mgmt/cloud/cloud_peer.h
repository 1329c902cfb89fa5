// The cloud providers' stand-in of the tests (tests/peers/cloud_peer.py) on
// 127.0.0.1 with a certificate of the HTTP tests' CA, its behaviour set by a
// JSON config the tests rewrite, its counts read back from its stats file;
// and the service-account RSA keys the Google tests sign with.
#pragma once

#include <sys/types.h>

#include <string>

class CCloudPeer {
 public:
  CCloudPeer() = default;
  CCloudPeer(const CCloudPeer&) = delete;
  CCloudPeer& operator=(const CCloudPeer&) = delete;
  ~CCloudPeer();
  // Starts the peer with the config (and a certificate named by certBase:
  // "server" of the test CA or "stranger" of another CA); waits at most 15 s
  // for its port. script: another stand-in of the same arguments and files
  // (tests/peers/vcenter_peer.py).
  bool Start(const std::string& configJson, const std::string& certBase = "server",
             const char* script = "tests/peers/cloud_peer.py");
  // The folder of the config and stats files.
  const std::string& Dir() const { return dir_; }
  void Stop();
  void SetConfig(const std::string& configJson);
  int Port() const { return port_; }
  // The port the next Start listens on (0: a free one).
  void UsePort(int port) { port_ = port; }
  // A number of the stats file (0 when missing), and a text member.
  int Count(const char* name) const;
  std::string Text(const char* name) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// RSA keys made once per test program with the openssl tool.
struct CloudTestKeys {
  static const CloudTestKeys& Get();
  std::string privatePem;    // PKCS #8, no pass phrase
  std::string publicPem;
  std::string encryptedPem;  // the same key under a pass phrase
};

// The text as a JSON string literal.
std::string JsonText(const std::string& text);
