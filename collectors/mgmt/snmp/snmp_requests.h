// Blocking SNMP v1/v2c requests over UDP: GET, the GETNEXT walk and the
// GETBULK walk over the calling thread's session with the target (see
// SnmpExchange); nothing is retransmitted.
// Not SNMPv3 (see snmp_v3.h) and not the collector (see snmp_collector.h).
#pragma once

#include <cstdint>
#include <string>

#include "collectors/mgmt/snmp/snmp_message.h"

// 0 when a reply with the request-id sent was decoded (out is replaced by its
// bindings), 1 otherwise (out untouched). A null community means "public".
int SnmpGet(const std::string& host, int port, const char* community, int timeoutMs, const std::vector<OidArcs>& oids,
            SnmpVarbindList* out);
// Rows appended. The walks end at the end of the subtree, at an error kind,
// at an OID not above the previous one, at maxRows, at no reply, and at the
// deadline (absolute MonotonicMs, 0 or less = none) or the thread's stop flag.
int SnmpWalk(const std::string& host, int port, const char* community, int timeoutMs, const OidArcs& root,
             int maxRows, SnmpVarbindList* list, int64_t deadline);
int SnmpBulkWalk(const std::string& host, int port, const char* community, int timeoutMs, const OidArcs& root,
                 int maxRows, int maxRepetitions, SnmpVarbindList* list, int64_t deadline);
