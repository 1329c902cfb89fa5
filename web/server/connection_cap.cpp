// Per-address connection counts of the console.
#include "web/server/connection_cap.h"

bool CConnectionCap::Enter(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  int& n = held_[address];
  if (perAddress_ > 0 && n >= perAddress_) {
    if (n == 0) held_.erase(address);
    ++refused_;
    return false;
  }
  ++n;
  return true;
}

void CConnectionCap::Leave(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = held_.find(address);
  if (it == held_.end()) return;
  if (--it->second <= 0) held_.erase(it);
}

int CConnectionCap::Held(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = held_.find(address);
  return it == held_.end() ? 0 : it->second;
}

long long CConnectionCap::Refused() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

void CConnectionCap::SetPerAddress(int perAddress) {
  std::lock_guard<std::mutex> lock(mu_);
  perAddress_ = perAddress;
}
