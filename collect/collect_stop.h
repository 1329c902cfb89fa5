// The collection stop flags: the process-wide flag set once when the
// service stops, and the batch stop flag of the active collection. Not the
// deadline of a collection (see collect_context.h).
#pragma once

// Sets the process-wide flag (once, at service stop; never cleared).
void RequestCollectStop();
// The process-wide flag alone.
bool CollectStopping();
// The process-wide flag, or the active collection's batch stop flag.
bool CollectStopRequested();
