// The WMI lines of a cycle: one line per failed host and class (or per
// connection rebuilt before a success), at most 20 a cycle and each host and
// class at most once per 10 minutes, then one summary line for the rest.
// Also the count of required instances a collection left without a reading,
// for the console's sensor test. Not the WMI collector.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/results/poll_result.h"

// host|class[|retry] -> when it was last itemised (Unix s); the cycle's.
using WmiDiagMemory = std::map<std::string, int64_t>;

std::string BlankControlChars(const std::string& text);
// "[wmi] <host> <class>: <reason><timings>".
std::string WmiDiagLine(const WmiPollFailure& record);
// Whether the key may be itemised at now; record stores now for it.
bool WmiDiagAllowed(WmiDiagMemory* memory, const std::string& key, int64_t now, bool record);
// Appends the cycle's lines; answers the number itemised.
int WmiDiagLines(WmiDiagMemory* memory, const std::vector<WmiPollFailure>& records, int64_t now,
                 std::vector<std::string>* lines);
// Wanted or noted instances without a reading; *detail gets the first one's
// detail text.
int MissingRequiredInstances(const std::vector<nv_reading_t>& readings, const CollectNote& note,
                             const std::string& overrideText, const std::string& settings, std::string* detail);
