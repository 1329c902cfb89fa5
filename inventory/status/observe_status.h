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
// The message as one JSON object; always well-formed, database failures
// only shorten the device list.
std::string ObserveStatusJson(CDBU* db, int64_t now);
// The first byte upper-cased when it is an ASCII letter.
std::string CapitalizeFirst(const std::string& text);
