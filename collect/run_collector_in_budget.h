// The budgeted call of a session collector inside an active collection:
// refuses to start with too little of the interval left, bounds every wait
// to 500 ms before the sensor's deadline, shortens waits for a device that
// already timed out this cycle, and turns a stop or an expired interval into
// a code-3 note. Not the registry lookup (see RunCollector).
#pragma once

#include <vector>

#include "collect/collector_registry.h"

int RunCollectorInBudget(CollectorFn fn, void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
