// The one listener of stored changes that concern the probes' plans.
#include "inventory/plan_change.h"

#include <atomic>

namespace {

std::atomic<PlanChangeFn> gListener{nullptr};

}  // namespace

void SetPlanChangeListener(PlanChangeFn fn) { gListener.store(fn); }

void NotePlanChange(CDBU* db, int64_t did) {
  if (PlanChangeFn fn = gListener.load()) fn(db, did < 0 ? 0 : did);
}
