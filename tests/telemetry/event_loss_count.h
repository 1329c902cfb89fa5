// What a log says the event store lost: the counts of its lines added up.
// For the event store's tests and for those of a running norvand.
#pragma once

#include <cstdint>
#include <string>

#include "telemetry/event_store.h"

namespace teltest {

// The counts of the event store's log lines, each "(N event line(s) not
// stored since the last count)", added up: what the log says was lost.
inline int64_t CountedInLog(const std::string& log) {
  const std::string words = std::string(CEventStore::kCountWords) + ")";
  int64_t sum = 0;
  for (size_t at = log.find(words); at != std::string::npos; at = log.find(words, at + 1)) {
    size_t digits = at;
    while (digits > 0 && log[digits - 1] >= '0' && log[digits - 1] <= '9') --digits;
    if (digits < at) sum += std::stoll(log.substr(digits, at - digits));
  }
  return sum;
}

}  // namespace teltest
