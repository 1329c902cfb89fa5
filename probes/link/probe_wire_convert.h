// Converters between the plain records discovery fills and reads and their
// probe-link wire messages: a finding (kind 25) both ways, the events
// message (kind 23) both ways, and a received discovery command (kind 24)
// into the request discovery runs. Wire structs built here are released with
// pb_release of their type.
#pragma once

#include "discovery/discovery_finding.h"
#include "discovery/engine/discovery_messages.h"
#include "probes/link/probe_link.pb.h"

// 0 with *wire filled; 1 (nothing left allocated) when memory runs out or a
// count is above 65,535 (the wire's counts are 16-bit).
int DiscFindingToWire(const disc_finding_t& finding, disc_finding_wire_t* wire);
void DiscFindingFromWire(const disc_finding_wire_t& wire, disc_finding_t* finding);

// Variant 2 (a flagged text) goes as a device state, variant 3 (a code and a
// text) as a log line. 0, or 1 as above.
int ProbeEventsToWire(const probe_events_msg_t& events, probe_events_t* wire);
void ProbeEventsFromWire(const probe_events_t& wire, probe_events_msg_t* events);

void DiscRequestFromWire(const disc_command_t& wire, disc_request_msg_t* request);
