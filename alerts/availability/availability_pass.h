// Device availability: once a cycle, every monitored device judged up or
// down from its availability sources, each change offered as an
// availability event to the sink chain; at start, stale device-down
// incidents closed. Not the incidents themselves (the event-alert sink).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "telemetry/availability_event.h"

class CDBU;
class ITelemetrySink;

struct AvailabilityRow {
  int64_t did = 0;
  bool down = false;
  bool has_reach = false;
  std::string display_name;
  std::string primary_address;
};

// did -> down, kept by the poll engine from cycle to cycle; the key 0 (no
// device's) marks that a pass has run since the service started.
using AvailabilityState = std::map<int64_t, bool>;

// Devices reported, 0 when skipped (hostNetworkDown > 0), -1 on failure.
// hostNetworkDown: -1 not known, 0 up, 1 down. now <= 0: the current time.
int RunAvailabilityPass(CDBU* db, ITelemetrySink* sink, AvailabilityState* state, int hostNetworkDown, int64_t now);
// Stale device-down incidents cleared, -1 on failure.
int ReconcileAvailabilityAtStart(CDBU* db, ITelemetrySink* sink);
// As above with a given now (the start-up passes the current time).
int ReconcileAvailabilityAt(CDBU* db, ITelemetrySink* sink, int64_t now);
