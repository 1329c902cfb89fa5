// A remote probe that reports but has not asked some of the sensors it was
// given, as the routing hands it to the poll cycle's announcement, and the
// hook through which the cycle asks for them. Installed by the start-up; the
// engine itself knows no probes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProbeNotAsking {
  int64_t pbid = 0;
  std::string name;
  int32_t count = 0;
  std::string example;           // the code of one sensor not asked
  int64_t example_last_report = 0;  // its newest outcome time, 0 never
  std::string lag;               // the plan-lag text, or empty
};

// Fills out with the probes to announce after a cycle at now. seriesWritten:
// every reading the cycle's passes took is in the series (its write, and
// every earlier one, succeeded and was flushed); until then the readings
// the probes sent are kept.
using ProbesNotAskingFn = void (*)(void* context, std::vector<ProbeNotAsking>* out, int64_t now, bool seriesWritten);
// The one-sentence log and event text of an entry.
using ProbeNotAskingTextFn = std::string (*)(const ProbeNotAsking& entry);
