// SNMP notifications as telemetry events: the generic trap names, the
// application and value texts, the v1 and v2c event builders, the accepted
// communities and the decoding of one received datagram into an event and,
// for an inform, its response. Not the socket (trap_receiver.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/snmp/snmp_message.h"
#include "telemetry/telemetry_event.h"

// The name and severity of a generic notification OID; false for another.
bool GenericTrapName(const std::string& trapOid, std::string* name, int* severity);
// The generic name; else "enterprise.N" for an OID under 1.3.6.1.4.1.N;
// else "snmp-trap".
std::string TrapAppName(const std::string& trapOid, const std::string& genericName);
std::string VarbindValueText(const snmp_varbind_t& binding);

void TrapV1ToEvent(const snmp_trap_v1_t& trap, const std::string& sender, int64_t now, TelemetryEvent* event);
void TrapV2ToEvent(const SnmpVarbindList& bindings, uint8_t pduType, const std::string& sender, int64_t now,
                   TelemetryEvent* event);

// The communities notifications are accepted with: the comma list (blanks
// around items dropped, empty items skipped), else the one fallback (the
// poll community), else "public".
std::vector<std::string> ParseTrapCommunities(const std::string& list, const std::string& fallback);

enum class TrapDecision {
  kEvent,           // an event; for an inform also a response to send
  kCommunityDenied, // a notification with a community not accepted: nothing
  kUnrecognized,    // no v1 trap, v2c trap or inform: nothing
};

// One datagram from the sender: the decision, the event, and for an inform
// the response message (empty when it could not be built).
TrapDecision DecodeTrapDatagram(const uint8_t* bytes, int32_t length, const std::string& sender, int64_t now,
                                const std::vector<std::string>& communities, TelemetryEvent* event,
                                BerBytes* informResponse);
