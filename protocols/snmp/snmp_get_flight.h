// SNMP GETs in flight together on the calling thread: each runs as SnmpGet
// (v2c) or SnmpV3Get would run it alone at that moment -- the same
// request-ids, messages, addresses in turn, time-out per request from its
// own send, SNMPv3 engine kept per target with its one resend after a
// Report and its one discovery afresh, the same answers and the same
// failure kinds -- but the datagrams of all of them travel together over
// the thread's one socket per address family (snmp_flight.h). Not walks
// (each step waits for the one before) and not the collector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collect/snmp_usm_params.h"
#include "protocols/snmp/snmp_failure.h"
#include "protocols/snmp/snmp_message.h"

// One GET: what to ask, and what came of it.
struct SnmpGetItem {
  std::string host;
  int port = 161;
  std::string community;  // sent as it is, for v2c (when user.user is empty)
  SnmpUsmParams user;     // SNMPv3 when user.user is not empty
  int timeoutMs = 1500;
  std::vector<OidArcs> oids;

  // As SnmpGet (0 or 1) or SnmpV3Get (0 or -1) answers.
  int rc = 1;
  SnmpVarbindList reply;
  // What the thread's failure record would hold after this GET alone,
  // started from a clear one.
  SnmpFailureRecord failure;
};

// Called as each GET ends, with its index.
using SnmpGetDoneFn = void (*)(void* context, size_t index);

// Runs every item; returns when all have ended. The thread's own failure
// record is left as it was.
void SnmpGetInFlight(std::vector<SnmpGetItem>* items, SnmpGetDoneFn done = nullptr, void* context = nullptr);
