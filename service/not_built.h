// The one log line of a stand-in: an object or function that holds the place
// of a subsystem this program does not contain yet says so once per process,
// then does nothing. Not a feature switch: each stand-in goes when its
// subsystem arrives.
#pragma once

// Logs "[<area>] <what> is not built into this program yet" the first time a
// given area and text are seen; later calls with the same pair are silent.
void LogNotBuiltOnce(const char* area, const char* what);
