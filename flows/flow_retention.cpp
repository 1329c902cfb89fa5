// The flow retention job.
#include "flows/flow_retention.h"

#include "flows/flow_store.h"
#include "service/log/log.h"

int PruneFlows(FlowStore* flows, const std::atomic<bool>* stop, int64_t now) {
  const auto stopped = [stop] { return stop && stop->load(); };
  if (!flows || stopped()) return 0;
  flows->RollupHours(now, stop);
  const int rows = flows->Prune(now, false);
  if (!stopped()) {
    flows->EnforceSizeCeiling(now, stop);
    if (!stopped()) flows->Compact(stop);
  }
  if (rows <= 0) return 0;
  LogPrintf("[retention] flows: %d row(s) older than %d day(s) (or exporters silent 30 days) pruned\n", rows,
            flows->RetentionDays());
  return rows;
}
