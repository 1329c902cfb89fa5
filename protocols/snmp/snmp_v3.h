// SNMPv3 exchanges with the user-based security model over UDP: engine
// discovery, one request with its one resend after a Report that set the
// engine's clock, and the blocking GET and GETNEXT walk, which keep the
// engine they discovered per target (v3/kept_engines.h). The steps of a
// request are shared with the GETs in flight together (snmp_get_flight.h).
// Not the message on the wire (v3/v3_message.h), its keys, MAC and ciphers
// (v3/usm_*.h), nor v1/v2c (snmp_requests.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/snmp_usm_params.h"
#include "protocols/snmp/snmp_message.h"
#include "protocols/snmp/snmp_transport.h"
#include "protocols/snmp/v3/kept_engines.h"
#include "protocols/snmp/v3/v3_message.h"

// 0 with the target's engine and the user's keys for it, or -1. Keys come
// from a process-wide cache keyed by engine ID and pass phrase digest when
// derived before.
int SnmpV3DiscoverEngine(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs,
                         snmp_v3_keyed_engine_t* target);
// 0; 1 when the message could not be built; -2 when nothing answered in
// time; -1 on every other failure. A
// reply counts only with the msgID (and on a Response the request-id) sent,
// at the request's security level, and when authenticated inside the time
// window of the engine (RFC 3414: not behind it by more than 150 s; a later
// clock of an authentic reply moves the engine's clock on).
int SnmpV3Request(const std::string& host, int port, int timeoutMs, const snmp_v3_request_t& request,
                  snmp_v3_ctx_t* out, int64_t deadline = 0);

// The steps of the exchanges above, shared with the GETs in flight together
// (snmp_get_flight.h). What a v3 answer is checked against, and what its
// check (an SnmpReplyCheck) parsed: a message that parses with another
// msgID, or a v1/v2c one, is an earlier request's; one that does not parse
// is unreadable. With a request set (SnmpV3ExpectAnswer), a message with its
// msgID that is no Report must also pass the authentication check (MAC,
// engine ID, time window), decrypt and answer its request-id (authentic
// set), else it is dropped as unauthentic or unreadable and the wait goes on
// (RFC 3414 3.2); a discovery's answer is left for the steps below to judge.
struct SnmpV3Answer {
  int32_t msgId = 0;
  bool parsed = false;
  bool authentic = false;
  snmp_v3_ctx_t ctx;
  snmp_v3_request_t request;  // no user: a discovery's answer
  int32_t requestId = 0;
};
SnmpReplyVerdict SnmpV3CheckAnswer(const uint8_t* data, int length, void* context);
// A discovery answer taken: 0 with the engine and the user's keys for it,
// -1 (noted).
int SnmpV3TakeDiscovery(const SnmpUsmParams& user, const SnmpV3Answer& reply, snmp_v3_keyed_engine_t* target);
// Readies *answer for the answer to the request's attempt (the request's
// user, engine and keys outlive the exchange).
void SnmpV3ExpectAnswer(SnmpV3Answer* answer, const snmp_v3_request_t& request, const SnmpV3Attempt& attempt);
// Takes the next request-id, msgID and salt and builds the message: 0, or 1
// when it cannot be built.
int SnmpV3BuildAttempt(const snmp_v3_request_t& request, SnmpV3Attempt* attempt, BerBytes* message);
// Judges the answer (data, n bytes) to an attempt: 0 accepted (out filled),
// 1 a Report that set the engine's clock (send once more, unless resent),
// -1 failed (noted). An answer its check found authentic is not checked
// again.
int SnmpV3JudgeAnswer(const snmp_v3_request_t& request, const SnmpV3Attempt& attempt, bool resent,
                      const uint8_t* data, int32_t n, SnmpV3Answer* reply, snmp_v3_ctx_t* out);

// GET and walk keep the engine they discovered per target (host and port)
// for the next exchange, and discover it again only after a Report their
// kept clock cannot mend, or when nothing answered.
int SnmpV3Get(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs,
              const std::vector<OidArcs>& oids, SnmpVarbindList* out);
// Rows appended, or -1 when engine discovery failed. Ends like the v2c walks.
int SnmpV3Walk(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs, const OidArcs& root,
               int maxRows, SnmpVarbindList* list, int64_t deadline = 0);
