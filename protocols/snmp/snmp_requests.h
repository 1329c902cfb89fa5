// Blocking SNMP v1/v2c requests over UDP: GET, the GETNEXT walk and the
// GETBULK walk over the calling thread's session with the target (see
// SnmpExchange); nothing is retransmitted.
// Not SNMPv3 (see snmp_v3.h) and not the collector (see snmp_collector.h).
#pragma once

#include <cstdint>
#include <string>

#include "protocols/snmp/snmp_message.h"
#include "protocols/snmp/snmp_transport.h"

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

// What a v1/v2c answer is checked against (an SnmpReplyCheck): it decodes
// with the request-id sent, its bindings then going to out; a decoded reply
// with another request-id is an earlier request's, and so is an SNMPv3
// message (the thread's socket to the target serves both).
struct SnmpV2cAnswer {
  int32_t requestId = 0;
  SnmpVarbindList* out = nullptr;
};
SnmpReplyVerdict SnmpV2cCheckAnswer(const uint8_t* data, int length, void* context);
