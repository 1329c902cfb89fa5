// The syslog message parser: one received message (RFC 5424 or the older
// BSD form of RFC 3164) to the fields of a telemetry event. It never rejects
// a message: what cannot be read as a header ends up in the message text.
// Not the sockets (syslog_receiver.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "telemetry/telemetry_event.h"

// Fills the event from one message (every field: a listener may pass the
// same event for each message it reads): kind 1, the sender's address text, the
// receive time unless the header gives a time from 1990 to ten minutes after
// receipt (a header time outside that is kept as the structured-data element
// [header time="..."] beside the receive time), severity and
// facility from a PRI of one to three digits up to 191 (else none: severity
// 5, facility -1, parsing from the start), the header fields and a message
// id from MessageSignature when the header gave none.
void ParseSyslog(const uint8_t* bytes, int64_t length, const std::string& address, int64_t receivedUnix,
                 TelemetryEvent* event);

// The two header forms, from a position after the PRI.
void ParseRfc5424(const std::string& text, size_t pos, int64_t receivedUnix, TelemetryEvent* event);
// A BSD timestamp more than a day after the receive time is taken as one of
// the year before (a 31 December message received on 1 January).
void ParseRfc3164(const std::string& text, size_t pos, int64_t receivedUnix, TelemetryEvent* event);

// An RFC 3339 time to Unix seconds (its offset applied; fractions ignored);
// 0 when unreadable.
int64_t Rfc3339ToUnix(std::string_view text);
// A proleptic Gregorian date and time taken as UTC; fields out of range roll
// into their neighbours.
int64_t CivilToUnix(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second);
// Skips blanks from *pos and takes the run up to the next blank; *pos ends
// after it.
std::string NextToken(const std::string& text, size_t* pos);
// Eight hex digits of the FNV-1a hash of the message with its numbers,
// counters, addresses and hex identifiers folded to "#" and its blanks
// folded to one; empty for an empty or blank message.
std::string MessageSignature(const std::string& message);
