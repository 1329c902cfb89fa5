// The classes of collection methods by their timeout rule, the worst case of
// one collection under a timeout, and the two start-up texts that describe
// the timeout policy. Not the registry (see collector_registry.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 1 per-target round trip, 2 per operation, 3 wmitimeout, 4 own timeout=,
// 0 none (local or derived), -1 unclassified.
int32_t CollectMethodClass(const std::string& method);
// The longest one collection may take under timeoutMs.
int32_t WorstCaseCollectMs(const std::string& method, int32_t timeoutMs);
// "%d s", or "%d.%d s" with tenths.
std::string SecondsText(int64_t ms);

struct CollectorTimeoutItem {
  std::string method;
  int32_t methodClass = -1;
  int32_t timeoutMs = -1;  // -1 = none
};

// "collector timeouts (ms): ..." grouped by class.
std::string CollectorTimeoutPolicyText(const std::vector<CollectorTimeoutItem>& entries, int32_t collectTimeoutMs);
// "collectors are bounded by each sensor's interval..."
std::string CollectBoundsText(int32_t collectTimeoutMs);
