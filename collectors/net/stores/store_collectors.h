// The data-store checks as the registry calls them: "redis" (one numeric
// field of the INFO report, after AUTH when a password is set) and
// "mongodb" (one numeric field of serverStatus, after a SCRAM-SHA-256
// login when a user is set). Returns 0 after appending one reading (empty
// instance and label), else -1 with a note saying why. The context points to the method's time-out in ms (null:
// the built-in value). Not the protocol code (redis_protocol.h,
// mongo_wire.h, bson_coder.h, scram_sha256.h).
#pragma once

#include <vector>

#include "collect/collector_registry.h"

constexpr int kStoreTimeoutMs = 5000;

int CollectRedis(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
// "mongodb": serverStatus on "admin" over OP_MSG and the number at the
// dotted path of the field setting.
int CollectMongodb(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
