// The reach check: whether this server can reach one device now, by ping,
// then a TCP connection to the ports its discovered methods name, then one
// SNMP request, the first success ending it, within a time budget. The
// outcome is written as this server's reach row. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

using ReachStopFn = bool (*)(void* context);
using ReachPortMapFn = int (*)(void* context, int port);
using ReachClockFn = int64_t (*)(void* context);  // milliseconds

struct ReachCheckOptions {
  int32_t ping_attempts = 2;  // 0 or less: no ping
  int32_t ping_ms = 1000;     // wait per echo
  int32_t tcp_ms = 2500;      // connect time-out per port
  int32_t snmp_cap_ms = 1500;
  int32_t budget_ms = 8000;   // 0 or less: 8000
  std::string community;      // v2c community when the device's credential has none
  ReachPortMapFn map_port = nullptr;  // every port connected to, 161 included
  void* map_port_context = nullptr;
  int64_t now = 0;            // Unix seconds written; 0 or less: the current time
  ReachStopFn stop = nullptr;
  void* stop_context = nullptr;
  ReachClockFn clock = nullptr;  // null: the monotonic clock
  void* clock_context = nullptr;
};
void ReachCheckOptionsInit(ReachCheckOptions* options);

struct ReachCheckResult {
  int32_t checked = 0;   // the probes ran to an outcome
  int32_t reached = 0;
  int32_t recorded = 0;  // RecordDeviceReach's answer
  std::string address;
  std::string how;       // "icmp", "tcp 445", "tcp 445 refused", "snmp", "snmp refused"
  std::string note;      // why not reached, or why not checked
  int64_t elapsed_ms = 0;
};
void ReachCheckResultInit(ReachCheckResult* result);

// 1 checked (see reached), 0 not checked (note says why, nothing written),
// -1 the device or its discovery facts could not be read (note says which).
// Null options mean the defaults.
int CheckDeviceReachNow(CDBU* db, ReachCheckResult* out, int64_t did, const ReachCheckOptions* options);
