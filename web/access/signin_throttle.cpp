// Failed sign-in counts and their growing delays.
#include "web/access/signin_throttle.h"

#include <algorithm>

std::string CSignInThrottle::AccountKey(const std::string& name, const std::string& address) {
  return std::string("n") + address + '\0' + name;
}

std::string CSignInThrottle::AddressKey(const std::string& address) { return std::string("a") + address; }

int64_t CSignInThrottle::RetryAfter(const std::string& name, const std::string& address, int64_t now, bool* logIt) {
  if (logIt) *logIt = false;
  std::lock_guard<std::mutex> lock(mu_);
  int64_t wait = 0;
  Entry* worst = nullptr;
  for (const std::string& key : {AccountKey(name, address), AddressKey(address)}) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.until <= now) continue;
    if (it->second.until - now > wait) {
      wait = it->second.until - now;
      worst = &it->second;
    }
  }
  if (worst) {
    const long long n = ++worst->refused;
    if (logIt) *logIt = (n & (n - 1)) == 0;
  }
  return wait;
}

int CSignInThrottle::Count(const std::string& key, int freeFailures, int64_t now) {
  Entry& e = entries_[key];
  if (e.last && now - e.last > policy_.forgetAfter) e = Entry();
  ++e.failures;
  e.last = now;
  if (e.failures > freeFailures) {
    const int over = std::min(e.failures - freeFailures - 1, 30);
    e.until = now + std::min(policy_.maxDelay, policy_.firstDelay << over);
  }
  return e.failures;
}

int CSignInThrottle::RecordFailure(const std::string& name, const std::string& address, int64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (entries_.size() >= policy_.maxKeys) Prune(now);
  Count(AddressKey(address), policy_.freePerAddress, now);
  return Count(AccountKey(name, address), policy_.freePerAccount, now);
}

void CSignInThrottle::RecordSuccess(const std::string& name, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.erase(AccountKey(name, address));
}

void CSignInThrottle::Prune(int64_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool quiet = now - it->second.last > policy_.forgetAfter || it->second.until <= now;
    it = quiet ? entries_.erase(it) : std::next(it);
  }
  // Still full (a flood of fresh keys): start over rather than grow.
  if (entries_.size() >= policy_.maxKeys) entries_.clear();
}
