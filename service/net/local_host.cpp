// The local-host test over a cached identity set: readers share the lock;
// the minute's rebuild runs outside it and swaps the new set in.
#include "service/net/local_host.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "platform/host/monotonic_clock.h"

namespace {

constexpr uint64_t kRefreshMs = 60000;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

struct IdentityCache {
  std::shared_mutex mu;
  std::set<std::string> set;
  uint64_t filledMs = 0;
  bool refreshing = false;
};

IdentityCache& Cache() {
  static IdentityCache* cache = new IdentityCache();  // lives as long as the process
  return *cache;
}

std::atomic<uint64_t (*)()> g_clock{nullptr};
std::atomic<uint64_t> g_refreshes{0};

uint64_t Now() {
  uint64_t (*now)() = g_clock.load();
  return now ? now() : MonotonicMs();
}

}  // namespace

void LocalHostIdentities(std::set<std::string>* out) {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) == 0 && name[0]) {
    const std::string host = Lower(name);
    out->insert(host);
    out->insert(host.substr(0, host.find('.')));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) == 0) {
      if (res && res->ai_canonname && res->ai_canonname[0]) out->insert(Lower(res->ai_canonname));
      freeaddrinfo(res);
    }
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    const int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char text[NI_MAXHOST] = {0};
    if (getnameinfo(it->ifa_addr, len, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0 || !text[0]) continue;
    std::string address = text;
    address = address.substr(0, address.find('%'));
    if (!address.empty()) out->insert(Lower(address));
  }
  freeifaddrs(list);
}

bool IsLocalHost(const std::string& host) {
  if (host.empty()) return true;
  const std::string asked = Lower(host);
  if (asked == "localhost" || asked == "::1" || asked == "." || asked.rfind("127.", 0) == 0) return true;
  IdentityCache& cache = Cache();
  const uint64_t now = Now();
  {
    // The common case: a fresh set, read under the shared lock.
    std::shared_lock<std::shared_mutex> read(cache.mu);
    if (!cache.set.empty() && now - cache.filledMs <= kRefreshMs) return cache.set.count(asked) > 0;
  }
  std::unique_lock<std::shared_mutex> lock(cache.mu);
  if (!cache.refreshing && (cache.set.empty() || now - cache.filledMs > kRefreshMs)) {
    // The look-up may wait on the name service: built outside the lock, while
    // other callers answer from the old set.
    cache.refreshing = true;
    lock.unlock();
    std::set<std::string> fresh;
    LocalHostIdentities(&fresh);
    g_refreshes.fetch_add(1);
    lock.lock();
    cache.refreshing = false;
    if (!fresh.empty()) {
      cache.set.swap(fresh);
      cache.filledMs = now;
    }
  }
  return cache.set.count(asked) > 0;
}

uint64_t LocalHostRefreshes() { return g_refreshes.load(); }

void SetLocalHostClock(uint64_t (*now)()) { g_clock.store(now); }

void ResetLocalHostIdentities() {
  IdentityCache& cache = Cache();
  std::lock_guard<std::shared_mutex> lock(cache.mu);
  cache.set.clear();
  cache.filledMs = 0;
}
