// The "snmp" method's batch hook: the single-value sensors among the jobs the
// pool hands one worker together (the SNMP sensors of one device) are asked
// with their GETs in flight together (snmp_get_flight.h), each reading and
// each failure reason the same as CollectSnmp gives the sensor alone. Walks,
// and jobs CollectSnmp refuses before asking, are left to be collected one
// by one. The context is the registered SnmpPollSettings.
#pragma once

#include <vector>

#include "collect/batch_collect_entry.h"

// The number of entries completed; 0 when fewer than two GETs are among them
// or the collection is stopping (the engine then collects them one by one).
int CollectSnmpBatch(void* context, std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext);
