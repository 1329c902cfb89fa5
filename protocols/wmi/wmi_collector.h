// The "wmi" collector: one WMI sensor run through the sensor logic over the
// live backend (the thread's connection cache and the installed WMI client),
// and the method's batch hook, which runs a device's WMI sensors together
// on one thread. The context is the registered WmiCollectorContext. Not the
// sensor logic itself (wmi_run.h).
#pragma once

#include <memory>
#include <vector>

#include "collect/batch_collect_entry.h"

class IWmiCollectBackend;
struct CollectJob;
struct nv_reading_t;

// 0 with readings, -1 failed, -2 the query matched no rows, -3 not asked;
// the run's note is published and its outcome left in ThreadWmiOutcome. A
// job of another method (compared exactly) or no output: -1, nothing else.
int CollectWmi(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
// RunWmiBatch over one live backend per entry; 0 for fewer than two
// entries, which the engine then collects one by one.
int CollectWmiBatch(void* context, std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext);

// The live backend by itself, for the tests of its contract.
std::unique_ptr<IWmiCollectBackend> MakeLiveWmiBackend();
