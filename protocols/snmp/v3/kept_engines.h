// The engines discovered, kept per target (host and port) for the process:
// a GET or walk starts from the kept engine with its user's keys and
// discovers again only when the agent sent a Report the kept clock could
// not mend (an unknown engine ID, not in the time window) or nothing came
// back. At most 65,536 targets; past that the store starts afresh. Not the
// discovery itself (snmp_v3.h).
#pragma once

#include <string>

#include "protocols/snmp/v3/v3_records.h"

// The engine kept for host:port with the user's keys; false when none is.
bool SnmpV3KeptEngine(const std::string& host, int port, const SnmpUsmParams& user, snmp_v3_keyed_engine_t* target);
void SnmpV3KeepEngine(const std::string& host, int port, const snmp_v3_engine_t& engine);
void SnmpV3ForgetEngine(const std::string& host, int port);
// Drops every kept engine (a test case that must discover afresh).
void SnmpV3ForgetKeptEngines();
