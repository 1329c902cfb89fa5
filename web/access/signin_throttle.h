// CSignInThrottle: slows password guessing at the sign-in. Failed sign-ins
// are counted per account and address together and per address alone;
// past a few free failures each further try waits a growing delay (answered
// 429 until it has passed). The account is never locked for other
// addresses. Counts fade after a quiet spell and the table is bounded.
// Not here: the checks themselves (account.h, directory_signin.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct nv_throttle_policy_t {
  int freePerAccount = 5;    // failures of one name from one address
  int freePerAddress = 20;   // failures of all names from one address
  int64_t firstDelay = 1;    // seconds, doubled with each further failure
  int64_t maxDelay = 900;
  int64_t forgetAfter = 3600;  // a quiet key is forgotten
  size_t maxKeys = 20000;
};

class CSignInThrottle {
 public:
  explicit CSignInThrottle(const nv_throttle_policy_t& policy = {}) : policy_(policy) {}

  // Seconds until this name may be tried from this address again; 0 now.
  // *logIt says whether this refusal is one to log (the first, then every
  // doubling), so that a guessing run cannot flood the log.
  int64_t RetryAfter(const std::string& name, const std::string& address, int64_t now, bool* logIt);
  // Counts a failed sign-in; the failures of the name from the address.
  int RecordFailure(const std::string& name, const std::string& address, int64_t now);
  void RecordSuccess(const std::string& name, const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    int64_t last = 0;
    int64_t until = 0;
    long long refused = 0;
  };
  static std::string AccountKey(const std::string& name, const std::string& address);
  static std::string AddressKey(const std::string& address);
  int Count(const std::string& key, int freeFailures, int64_t now);
  void Prune(int64_t now);

  nv_throttle_policy_t policy_;
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};
