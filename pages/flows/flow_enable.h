// Turning a sender of flow records that is not a monitored device into a
// flow source: the device that owns the address is found or added, its
// monitoring enabled, the remote probe that monitors it told to fetch a new
// plan, the flow gate made to forget the sender, and the audit trail written.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// The JSON answer of the flows page's enable action: {"ok":true,"did":N,
// "already":true}, {"ok":true,"did":N,"created":B,"attached":N} or
// {"ok":false,"error":...} ("bad_addr", "read_failed", "insert_failed",
// "enable_failed"). db may be null (then "read_failed").
std::string FlowEnableSource(CDBU *db, int64_t uid, const std::string &address,
                             int64_t now);
