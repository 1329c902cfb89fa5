// The data-store checks as the registry calls them: "redis" (one numeric
// field of the INFO report, after AUTH when a password is set). Returns 0
// after appending one reading (empty instance and label), else -1 with a
// note saying why. The context points to the method's time-out in ms (null:
// the built-in value). Not the protocol code (redis_protocol.h).
#pragma once

#include <vector>

#include "poll/collect/collector_registry.h"

constexpr int kStoreTimeoutMs = 5000;

int CollectRedis(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
