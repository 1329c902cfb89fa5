// CConnectionCap: keeps each client address to a share of the console's
// connections, so that one address cannot take every worker of the web
// server. The server counts the connections its workers hold; once half the
// workers are busy, each new connection has the accepted connections
// counted per address and those of an address past the cap shut at once.
// Not here: timeouts and worker counts (server options).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class CConnectionCap {
 public:
  explicit CConnectionCap(int perAddress) : perAddress_(perAddress) {}
  void SetLimits(int perAddress, int workers, const std::vector<int>& ports);
  // A worker took a connection; the addresses whose excess connections were
  // shut now (one entry per connection shut).
  std::vector<std::string> Enter();
  void Leave() { busy_.fetch_sub(1); }
  long long Refused() const { return refused_.load(); }
  int Busy() const { return busy_.load(); }

 private:
  std::mutex mu_;
  int perAddress_;
  int workers_ = 0;
  std::vector<int> ports_;
  std::atomic<int> busy_{0};
  std::atomic<long long> refused_{0};
};
