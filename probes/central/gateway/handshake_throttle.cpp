// The handshake failure throttle (see handshake_throttle.h).
#include "probes/central/gateway/handshake_throttle.h"

std::string HandshakeThrottle::Summary(const std::string& address, uint64_t count) {
  return "[gateway] TLS handshake from " + address + " failed " + std::to_string(count) +
         " more time(s) in the minute after its line above";
}

std::vector<std::string> HandshakeThrottle::Note(const std::string& address, const std::string& reason, int64_t now) {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = map_.begin(); it != map_.end();) {
    if (it->first != address && now - it->second.lineAt >= kWindowS) {
      if (it->second.suppressed > 0) lines.push_back(Summary(it->first, it->second.suppressed));
      it = map_.erase(it);
    } else {
      ++it;
    }
  }
  auto found = map_.find(address);
  if (found != map_.end() && now - found->second.lineAt < kWindowS) {
    ++found->second.suppressed;
    return lines;
  }
  uint64_t taken = 0;
  if (found != map_.end()) {
    taken = found->second.suppressed;
    map_.erase(found);
  }
  if (map_.size() >= kAddresses) {
    auto oldest = map_.begin();
    for (auto it = map_.begin(); it != map_.end(); ++it)
      if (it->second.lineAt < oldest->second.lineAt) oldest = it;
    if (oldest->second.suppressed > 0) lines.push_back(Summary(oldest->first, oldest->second.suppressed));
    map_.erase(oldest);
  }
  map_[address] = Entry{now, 0};
  std::string line = "[gateway] TLS handshake from " + address + " failed: " +
                     (reason.empty() ? std::string("no reason given") : reason) +
                     " (an enrolling probe needs the ca.pem of this central; a data session needs a certificate "
                     "this central issued)";
  if (taken > 0)
    line += " (repeated " + std::to_string(taken) + (taken == 1 ? " time" : " times") +
            " since the previous line for this address)";
  lines.push_back(line);
  return lines;
}

std::vector<std::string> HandshakeThrottle::Drain() {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [address, e] : map_)
    if (e.suppressed > 0) lines.push_back(Summary(address, e.suppressed));
  map_.clear();
  return lines;
}

size_t HandshakeThrottle::Size() {
  std::lock_guard<std::mutex> lock(mu_);
  return map_.size();
}
