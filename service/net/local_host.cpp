// The local-host test over a cached identity set: the minute's rebuild runs
// outside the lock and swaps the new set in.
#include "service/net/local_host.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/host/monotonic_clock.h"

namespace {

constexpr uint64_t kRefreshMs = 60000;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Searched with a lower-cased view of the host, without building a text.
using IdentitySet = std::set<std::string, std::less<>>;

// The set is replaced, never changed: each thread keeps its own reference
// to the current one and only takes the lock when a new one was swapped in,
// so look-ups from many threads share nothing they write.
struct IdentityCache {
  std::mutex mu;
  std::shared_ptr<const IdentitySet> set;
  std::atomic<bool> valid{false};
  std::atomic<uint64_t> filledMs{0};
  std::atomic<uint64_t> generation{0};
  bool refreshing = false;
};

thread_local std::shared_ptr<const IdentitySet> t_set;
thread_local uint64_t t_generation = 0;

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
  // Longer than any host name or address: only the prefix rule can hold.
  if (host.size() >= 256) return host.compare(0, 4, "127.") == 0;
  char buffer[256];
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view asked(buffer, host.size());
  if (asked == "localhost" || asked == "::1" || asked == "." || asked.starts_with("127.")) return true;
  IdentityCache& cache = Cache();
  const uint64_t now = Now();
  if (cache.valid.load(std::memory_order_acquire) &&
      now - cache.filledMs.load(std::memory_order_acquire) <= kRefreshMs) {
    const uint64_t generation = cache.generation.load(std::memory_order_acquire);
    if (t_generation != generation || !t_set) {
      std::lock_guard<std::mutex> lock(cache.mu);
      t_set = cache.set;
      t_generation = cache.generation.load();
    }
    return t_set && t_set->count(asked) > 0;
  }
  std::unique_lock<std::mutex> lock(cache.mu);
  if (!cache.refreshing && (!cache.valid.load() || now - cache.filledMs.load() > kRefreshMs)) {
    // The look-up may wait on the name service: built outside the lock, while
    // other callers answer from the old set.
    cache.refreshing = true;
    lock.unlock();
    std::set<std::string> found;
    LocalHostIdentities(&found);
    auto fresh = std::make_shared<IdentitySet>(found.begin(), found.end());
    g_refreshes.fetch_add(1);
    lock.lock();
    cache.refreshing = false;
    if (!fresh->empty()) {
      cache.set = std::move(fresh);
      cache.filledMs.store(now);
      cache.generation.fetch_add(1);
      cache.valid.store(true);
    }
  }
  const std::shared_ptr<const IdentitySet> current = cache.set;
  lock.unlock();
  return current && current->count(asked) > 0;
}

uint64_t LocalHostRefreshes() { return g_refreshes.load(); }

void SetLocalHostClock(uint64_t (*now)()) { g_clock.store(now); }

void ResetLocalHostIdentities() {
  IdentityCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  cache.set.reset();
  cache.valid.store(false);
  cache.filledMs.store(0);
  cache.generation.fetch_add(1);
}
