// The calling thread's last WMI outcome: the explanation of its last WMI
// question, which callers copy into their own reports. Thread-local; not the
// collection note.
#pragma once

#include <cstdint>
#include <string>

struct WmiThreadOutcome {
  std::string text;
  // The connection went to this machine, so no stored credential was sent.
  bool localCredentialsDropped = false;
  // The last failure's HRESULT or collector outcome code; 0 none (the
  // platform's own client gives kWmiNotAvailableCode).
  uint32_t failureCode = 0;
};

// The calling thread's record.
WmiThreadOutcome& ThreadWmiOutcome();
// Empties it before a WMI run.
void WmiThreadOutcomeReset();
