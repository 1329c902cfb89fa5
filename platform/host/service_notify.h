// The service-manager notify channel: datagrams written by hand to the
// socket named in NOTIFY_SOCKET ("READY=1", "STATUS=...", ...). Not a client
// of the service manager's library and not a reader of its answers.
#pragma once

#include <string>

class CServiceNotifier {
 public:
  CServiceNotifier() = default;
  ~CServiceNotifier();
  CServiceNotifier(const CServiceNotifier&) = delete;
  CServiceNotifier& operator=(const CServiceNotifier&) = delete;

  // Takes the address from NOTIFY_SOCKET ("/path" or "@abstract"). Returns 0,
  // or -1 with a reason when the variable is unset or the address unusable.
  int OpenFromEnvironment(std::string* reason);
  int Open(const char* address, std::string* reason);
  bool IsOpen() const { return fd_ >= 0; }

  // Sends one datagram; 0 when sent whole, -1 otherwise.
  int Send(const std::string& text) const;

 private:
  int fd_ = -1;
};
