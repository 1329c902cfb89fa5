// Whether the service is watching now: the record the run history fills
// from its beats and the console's live status corrects with the own-network
// incident, and the hook through which the inventory reads it (the run
// history lives in the poll engine above). Not the status message.
#pragma once

#include <cstdint>

struct ObserveState {
  int32_t observing = 0;  // 1 while the service watches
  int64_t since = 0;      // not observing (or blind) since, Unix s
  int32_t blind = 0;      // 1 while its own network link is down
  int32_t tick = 30;      // the poll tick in s
  int64_t last_beat = 0;  // the newest run-history beat, 0 before the first cycle
};

// Fills the state at now from the run history.
using ObserveStateSourceFn = void (*)(ObserveState* out, int64_t now);
// The start-up installs the run history's reader; without one the state
// stays fresh (not observing, no beat).
void SetObserveStateSource(ObserveStateSourceFn fn);
ObserveStateSourceFn ObserveStateSource();
