// CConnectionCap: the number of console connections each client address
// holds at once, with a cap, so that one address cannot take every worker
// of the web server. The server enters each connection when a worker takes
// it and leaves it when the connection closes.
// Not here: timeouts and worker counts (server options).
#pragma once

#include <map>
#include <mutex>
#include <string>

class CConnectionCap {
 public:
  explicit CConnectionCap(int perAddress) : perAddress_(perAddress) {}
  // true: counted, the connection may go on; false: over the cap, not counted.
  bool Enter(const std::string& address);
  void Leave(const std::string& address);
  int Held(const std::string& address) const;
  long long Refused() const;
  void SetPerAddress(int perAddress);

 private:
  mutable std::mutex mu_;
  int perAddress_;
  std::map<std::string, int> held_;
  long long refused_ = 0;
};
