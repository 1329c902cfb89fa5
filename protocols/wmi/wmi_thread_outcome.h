// The calling thread's last WMI outcome: the explanation of its last WMI
// question, whether stored credentials were dropped because the target is
// this machine, and the timing of the run's query, which callers copy into
// their own reports. Thread-local; not the collection note.
#pragma once

#include <cstdint>
#include <string>

// Timing and outcome of one run's query.
struct WmiQueryTiming {
  int32_t wait_ms = 0;       // the WMI wait granted (deadline minus start)
  int64_t elapsed_ms = 0;    // from the query's start to the run's end
  int32_t nextrow_calls = 0;
  int32_t wait_timeouts = 0;  // NextRow calls that ended with WBEM_S_TIMEDOUT and no row
  bool deadline_hit = false;
  bool shortened = false;        // cut to 2000 ms after an earlier time-out of the collection
  bool cut_to_interval = false;  // cut to what was left of the poll interval
  bool stopped = false;
  bool reconnected = false;
  bool answered_after_reconnect = false;
  int32_t reconnect_hr = 0;
  int64_t first_answer_ms = -1;  // start to the return of the first NextRow
  int32_t final_hr = 0;          // the HRESULT the run failed with, 0 none
  int32_t rows_returned = 0;
  int64_t nextrow_ms = 0;
};

struct WmiThreadOutcome {
  std::string text;
  // The connection went to this machine, so no stored credential was sent.
  bool localCredentialsDropped = false;
  // timing.final_hr is the last failure's HRESULT (the platform's own client
  // gives kWmiNotAvailableCode).
  WmiQueryTiming timing;
};

// The calling thread's record.
WmiThreadOutcome& ThreadWmiOutcome();
// Empties it before a WMI run.
void WmiThreadOutcomeReset();
