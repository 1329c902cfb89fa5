// Writing event incidents: raise or refresh the open incident of an event's
// key, clear it on the matching recovery, and find an event's device by its
// source address. Not the rules that decide whether an event alerts.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// 0 / -1. A recovery clears the open incident of the word it recovers and
// raises nothing; any other event raises or refreshes its key's incident.
int WriteEventAlert(int32_t level, CDBU* db, int64_t did, const std::string& source, const std::string& kindWord,
                    const std::string& message, int64_t ts, const std::string& sourceLabel, int32_t eventKind,
                    const std::string& host, const std::string& sourceIp);
// 1 found (*did set), 0 not found or not an address, -1 error.
int FindDeviceByAddress(CDBU* db, const std::string& address, int64_t* did);
