// Bounded host-name resolution: a host name to one numeric address text
// within a bounded wait. The look-up runs on a short-lived detached thread;
// answers and failures are cached process-wide for a short time and callers
// asking for the same name meanwhile share the running look-up. Address
// literals are answered at once and never cached. Logs nothing.
#pragma once

#include <cstdint>
#include <string>

// family: 0 any, 2 IPv4 only. ms of 0 or less means 2000; the thread's wait
// budget may shorten it. On success *out holds the address; else untouched.
bool ResolveHostBounded(const std::string& host, int family, int ms, std::string* out);

// A device's address to dial, as every collector takes it: an IPv4 or IPv6
// literal as it stands; a name to its IPv4 address, or to its IPv6 one when
// it has no IPv4 address (the IPv4 look-up failed before half of ms had
// passed, so a look-up that only timed out is not asked twice). ms as for
// ResolveHostBounded.
bool ResolveDeviceAddress(const std::string& host, int ms, std::string* out);

// Test seams: the look-up itself (the system resolver by default) and the
// tick that dates cache entries. nullptr restores the default.
using ResolveLookupFn = bool (*)(const std::string& host, int family, std::string* address);
using ResolveTickFn = uint64_t (*)();
void ResolveSetTestHooks(ResolveLookupFn lookup, ResolveTickFn tick);
// Forgets every finished look-up (running ones stay): a test's names and
// their cache times do not reach the next test.
void ResolveForgetFinished();

// A snapshot of the cache for tests and diagnostics.
struct nv_res_stats_t {
  int32_t inFlight;       // look-ups running
  int32_t entries;        // cache entries, running ones included
  int32_t sharedWaiters;  // callers waiting on another caller's look-up
};
nv_res_stats_t ResolveCacheStats();
