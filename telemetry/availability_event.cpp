// The down rule of availability events.
#include "telemetry/availability_event.h"

bool IsAvailabilityDownEvent(const std::string& msgid, int32_t severity) {
  if (msgid == "device.down" || msgid == "probe.offline") return true;
  if (msgid == "device.up" || msgid == "probe.online") return false;
  return severity < 5;
}
