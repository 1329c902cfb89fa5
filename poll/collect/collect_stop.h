// The process-wide collection stop flag: set once at the stop so that every
// collection ends its waits. Not the per-batch stop flags of the poll cycle.
#pragma once

void RequestCollectStop();
// True once RequestCollectStop was called. Reads only; never blocks.
bool CollectStopRequested();
