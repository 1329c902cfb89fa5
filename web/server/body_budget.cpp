// The process-wide count of buffered request-body bytes.
#include "web/server/body_budget.h"

#include <atomic>

namespace {
std::atomic<long long> gBuffered{0};
std::atomic<long long> gBudget{kWebBodyBudgetDefault};
}  // namespace

bool WebBodyReserve(long long bytes) {
  if (bytes <= 0) return true;
  long long now = gBuffered.load();
  do {
    if (now + bytes > gBudget.load()) return false;
  } while (!gBuffered.compare_exchange_weak(now, now + bytes));
  return true;
}

void WebBodyRelease(long long bytes) {
  if (bytes > 0) gBuffered.fetch_sub(bytes);
}

long long WebBodyBuffered() { return gBuffered.load(); }

long long SetWebBodyBudget(long long bytes) { return gBudget.exchange(bytes); }
