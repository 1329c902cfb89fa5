// The poll engine's own sentence for a failed collection whose collector
// gave no reason: what was asked of whom and how it ended, so that an
// incident and its mail always say why. Not the collectors' reasons.
#pragma once

#include <cstdint>
#include <string>

struct CollectJob;

// The collector's reason when it gave one; else the engine's sentence for
// the job, its result rc and the ms the collection took (0 or less: not said).
std::string FailureReasonOrEngines(const std::string& collectorReason, const CollectJob& job, int rc,
                                   int64_t elapsedMs);
