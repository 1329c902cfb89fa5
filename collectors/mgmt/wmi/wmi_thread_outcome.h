// The calling thread's last WMI outcome: the explanation of its last WMI
// question, which callers copy into their own reports. Thread-local; not the
// collection note.
#pragma once

#include <string>

struct WmiThreadOutcome {
  std::string text;
  bool localCredentialsDropped = false;
};

// The calling thread's record.
WmiThreadOutcome& ThreadWmiOutcome();
// Empties it before a WMI run.
void WmiThreadOutcomeReset();
