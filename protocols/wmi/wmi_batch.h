// Several WMI sensor jobs of one device run together on one thread: every
// job's query prepared first, in deadline order (so the device's sensors
// share one connection set-up), then the rows of all running queries read
// in short slices by turns, so one slow class does not hold the others
// back. Each job keeps its own run, deadline, result and note. Not the
// collector entry points (wmi_collector.h).
#pragma once

#include <vector>

#include "collect/batch_collect_entry.h"

class IWmiCollectBackend;
struct WmiCollectorContext;

// The number of entries run, or 0 (nothing touched) when the batch is not
// one it takes: no or no entries, a backend count that differs, an entry
// without job or of another method, a null backend. done(doneContext, i)
// runs right after entry i is complete.
int RunWmiBatch(const WmiCollectorContext* context, const std::vector<IWmiCollectBackend*>& backends,
                std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext);
