// The collector of the method "probehealth": one value per sensor of a
// probe-health device, read from what the probe registry knows about the
// probe (its status, when it was last seen, its last health report), never
// from the probe itself. Not the sync of the probe-health devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CollectJob;
struct nv_reading_t;

// The CollectorFn of "probehealth"; its context is the product database's
// CDBU. 0 with one reading; -1 when the sensor cannot be served; -3 with a
// not-judged note when the database cannot be read.
int CollectProbeHealth(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
