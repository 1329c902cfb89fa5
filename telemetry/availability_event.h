// Whether an availability event (kind 4) tells of a device or probe going
// down: read by the event timeline and the availability pass alike.
#pragma once

#include <cstdint>
#include <string>

// "device.down" and "probe.offline" are down, "device.up" and "probe.online"
// up; any other message id is down when its severity is below 5.
bool IsAvailabilityDownEvent(const std::string& msgid, int32_t severity);
