// One device's flow status for its device page: the exporters attributed to
// it (by the addresses the inventory knows for it) with the liveliest state
// among them. The sentence per exporter is DeviceFlowStatusText
// (flows/attribution/device_flow_states.h).
#pragma once

#include <cstdint>

#include "flows/attribution/device_flow_states.h"

class CDBU;

// out: the device's counted exporters (none when it sends no flow). 0, or -1
// without out or when the address look-up failed.
int LoadDeviceFlowStatus(CDBU* db, DeviceFlowEntry* out, int64_t did, int64_t now);
