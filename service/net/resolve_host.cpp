// The resolver cache, its caller side and its look-up threads.
#include "service/net/resolve_host.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

#include "platform/host/monotonic_clock.h"
#include "service/crash/crash_guard.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"

namespace {

constexpr int kDefaultBoundMs = 2000;
constexpr int kSliceMs = 250;
constexpr int32_t kMaxInFlight = 32;
constexpr size_t kMaxEntries = 4096;
constexpr uint64_t kOkLifeMs = 60000;
constexpr uint64_t kFailLifeMs = 30000;

// One look-up's outcome, shared by the cache, its waiters and its thread.
struct nv_res_rec {
  bool done = false;
  bool ok = false;
  std::string address;
  uint64_t expiry = 0;
  std::condition_variable cv;
};

struct CResolverCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<nv_res_rec>> map;
  int32_t inFlight = 0;
  int32_t sharedWaiters = 0;
};

CResolverCache& Cache() {
  static CResolverCache* cache = new CResolverCache();  // never destroyed: detached threads use it
  return *cache;
}

bool SystemLookup(const std::string& host, int family, std::string* address) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  char text[1025];
  int rc = getnameinfo(res->ai_addr, res->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  freeaddrinfo(res);
  if (rc != 0 || text[0] == '\0') return false;
  *address = text;
  return true;
}

std::atomic<ResolveLookupFn> g_lookup{SystemLookup};
std::atomic<ResolveTickFn> g_tick{MonotonicMs};

uint64_t Tick() { return g_tick.load()(); }

// Removes finished entries once the map has grown past its size: expired
// ones first, then the earliest to expire. Running entries always stay.
void Prune(CResolverCache& cache) {
  if (cache.map.size() <= kMaxEntries) return;
  const uint64_t now = Tick();
  for (auto it = cache.map.begin(); it != cache.map.end();) {
    if (it->second->done && it->second->expiry <= now) {
      it = cache.map.erase(it);
    } else {
      ++it;
    }
  }
  while (cache.map.size() > kMaxEntries) {
    auto oldest = cache.map.end();
    for (auto it = cache.map.begin(); it != cache.map.end(); ++it) {
      if (it->second->done && (oldest == cache.map.end() || it->second->expiry < oldest->second->expiry)) {
        oldest = it;
      }
    }
    if (oldest == cache.map.end()) break;
    cache.map.erase(oldest);
  }
}

void LookupThread(std::shared_ptr<nv_res_rec> rec, std::string host, int family) {
  CrashGuardThreadEnter();
  SocketsInitOnce();
  std::string address;
  bool ok = g_lookup.load()(host, family, &address) && !address.empty();
  CResolverCache& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    rec->ok = ok;
    rec->address = ok ? address : std::string();
    rec->expiry = Tick() + (ok ? kOkLifeMs : kFailLifeMs);
    rec->done = true;
    --cache.inFlight;
    Prune(cache);
    rec->cv.notify_all();
  }
  rec.reset();
  CrashGuardThreadExit();
}

bool Answer(const nv_res_rec& rec, std::string* out) {
  if (rec.ok) *out = rec.address;
  return rec.ok;
}

bool IsLiteral(const std::string& host, int family) {
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return true;
  return family != AF_INET && inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

bool ResolveHostBounded(const std::string& host, int family, int ms, std::string* out) {
  if (!out || host.empty()) return false;
  SocketsInitOnce();
  if (IsLiteral(host, family)) {
    *out = host;
    return true;
  }
  bool cut = false;
  const int bound = ClampWait(ms > 0 ? ms : kDefaultBoundMs, kDefaultBoundMs, &cut);
  const std::string key = host + "|" + std::to_string(family);

  CResolverCache& cache = Cache();
  std::unique_lock<std::mutex> lock(cache.mutex);
  auto found = cache.map.find(key);
  if (found != cache.map.end()) {
    std::shared_ptr<nv_res_rec> rec = found->second;
    if (rec->done) {
      if (Tick() < rec->expiry) return Answer(*rec, out);
      cache.map.erase(found);
    } else {
      // Share the running look-up, looking at the stop check between slices.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
      ++cache.sharedWaiters;
      for (;;) {
        auto slice = std::min<std::chrono::steady_clock::duration>(end - std::chrono::steady_clock::now(),
                                                                   std::chrono::milliseconds(kSliceMs));
        rec->cv.wait_for(lock, slice);
        if (rec->done) {
          --cache.sharedWaiters;
          return Answer(*rec, out);
        }
        if (std::chrono::steady_clock::now() >= end) {
          --cache.sharedWaiters;
          CountWaitTimeout(cut);
          return false;
        }
        if (WaitStopRequested(nullptr)) {
          --cache.sharedWaiters;
          return false;
        }
      }
    }
  }

  if (cache.inFlight >= kMaxInFlight) return false;
  auto rec = std::make_shared<nv_res_rec>();
  cache.map[key] = rec;
  ++cache.inFlight;
  try {
    std::thread(LookupThread, rec, host, family).detach();
  } catch (...) {
    cache.map.erase(key);
    --cache.inFlight;
    return false;
  }
  if (rec->cv.wait_for(lock, std::chrono::milliseconds(bound), [&] { return rec->done; })) {
    return Answer(*rec, out);
  }
  CountWaitTimeout(cut);
  return false;
}

bool ResolveDeviceAddress(const std::string& host, int ms, std::string* out) {
  if (!out || host.empty()) return false;
  if (IsLiteral(host, AF_UNSPEC)) return ResolveHostBounded(host, AF_UNSPEC, ms, out);
  const uint64_t began = MonotonicMs();
  if (ResolveHostBounded(host, AF_INET, ms, out)) return true;
  const int bound = ms > 0 ? ms : kDefaultBoundMs;
  if (WaitStopRequested(nullptr) || MonotonicMs() - began >= static_cast<uint64_t>(bound / 2)) return false;
  return ResolveHostBounded(host, AF_UNSPEC, ms, out);
}

void ResolveSetTestHooks(ResolveLookupFn lookup, ResolveTickFn tick) {
  g_lookup.store(lookup ? lookup : SystemLookup);
  g_tick.store(tick ? tick : MonotonicMs);
}

void ResolveForgetFinished() {
  CResolverCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  for (auto it = cache.map.begin(); it != cache.map.end();) it = it->second->done ? cache.map.erase(it) : std::next(it);
}

nv_res_stats_t ResolveCacheStats() {
  CResolverCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return {cache.inFlight, static_cast<int32_t>(cache.map.size()), cache.sharedWaiters};
}
