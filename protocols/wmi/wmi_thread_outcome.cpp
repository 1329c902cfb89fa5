// The thread's WMI outcome record.
#include "protocols/wmi/wmi_thread_outcome.h"

WmiThreadOutcome& ThreadWmiOutcome() {
  thread_local WmiThreadOutcome outcome;
  return outcome;
}

void WmiThreadOutcomeReset() { ThreadWmiOutcome() = WmiThreadOutcome(); }
