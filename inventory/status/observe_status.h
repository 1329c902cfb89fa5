// The console's live status message ("/api/status"): whether the service is
// observing (its poll loop beats and its own network link is up) and the
// current status word of every device. Not the pages that explain a pause.
#pragma once

#include <cstdint>
#include <string>

#include "inventory/status/observe_state.h"

class CDBU;

// Fills state from the run history at now, then lets an open own-network
// incident make it blind. 1 when the incident switched it to blind, else 0.
int LoadObserveState(CDBU* db, ObserveState* state, int64_t now);
// The message as one JSON object; always well-formed. When the device
// statuses cannot be read, *unread (when given) is set and the updates
// carry the last known roll-up's statuses, each stale and "as of" the time
// it was last known (none when none are kept).
std::string ObserveStatusJson(CDBU* db, int64_t now, bool* unread = nullptr);
// The first byte upper-cased when it is an ASCII letter.
std::string CapitalizeFirst(const std::string& text);
