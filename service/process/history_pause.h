// The process-wide switch the disk guard throws when the data volume is
// nearly full: while it is set no history (time-series) rows are written;
// polling and alerting go on. Not the guard's rule (the poll cycle's).
#pragma once

bool HistoryWritesPaused();
// Sets or clears the switch; answers the previous value.
bool SetHistoryWritesPaused(bool paused);
