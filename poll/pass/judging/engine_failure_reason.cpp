// The engine's failure sentence for a collector that gave none.
#include "poll/pass/judging/engine_failure_reason.h"

#include "collect/collect_job.h"

std::string FailureReasonOrEngines(const std::string& collectorReason, const CollectJob& job, int rc,
                                   int64_t elapsedMs) {
  if (!collectorReason.empty()) return collectorReason;
  const std::string method = job.method.empty() ? std::string("sensor's") : job.method;
  const std::string from = job.address.empty() ? std::string("this device (it has no address)") : job.address;
  std::string s = rc == -3 ? "Not asked: the " + method + " collection from " + from + " was not started"
                           : "No reading: the " + method + " collection from " + from + " failed";
  if (elapsedMs > 0) s += " after " + std::to_string(elapsedMs) + " ms";
  s += " and its collector gave no reason";
  return s;
}
