// The gateway's memory of failed TLS handshakes per peer address, so that a
// stranger who keeps failing prints one line a minute, with the count of
// the failures it kept quiet. At most 64 addresses. The lines are handed
// back; the gateway logs them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class HandshakeThrottle {
 public:
  static constexpr size_t kAddresses = 64;
  static constexpr int64_t kWindowS = 60;
  // The lines to print for this failure (none, one, or summaries first).
  std::vector<std::string> Note(const std::string& address, const std::string& reason, int64_t now);
  // The summary lines of every address with quiet failures; the map emptied.
  std::vector<std::string> Drain();
  size_t Size();

 private:
  struct Entry {
    int64_t lineAt = 0;
    uint64_t suppressed = 0;
  };
  static std::string Summary(const std::string& address, uint64_t count);
  std::mutex mu_;
  std::map<std::string, Entry> map_;
};
