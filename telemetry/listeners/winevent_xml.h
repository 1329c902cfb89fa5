// Rendered event XML to a telemetry event of kind 3: plain text searches over
// the XML (no parser) for the provider, event id, level, keywords, computer,
// creation time and event data. Not the journal reader
// (platform/eventlog/journal_subscription.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "telemetry/telemetry_event.h"

// False when the XML has no Event element; else the event's fields, the
// whole XML as `structured` and the event data text as the message.
bool EventXmlToTelemetry(const std::string& xml, int64_t receivedUnix, TelemetryEvent* event);

// The first "<name" at or after from that a blank, tab, CR, LF, "/" or ">"
// follows; npos when none.
size_t FindXmlTag(const std::string& xml, const std::string& name, size_t from);
// The text between the opening tag and the next closing tag of the name;
// empty when missing, self-closing or never closed.
std::string XmlElementText(const std::string& xml, const std::string& name);
// The attribute's value inside the first opening tag of the name (double or
// single quotes); empty when any part is missing.
std::string XmlAttribute(const std::string& xml, const std::string& tag, const std::string& attribute);
// The five named entities and decimal or hex character references above 0
// and up to U+10FFFF that are no surrogates, as UTF-8; anything else stands.
std::string XmlUnescape(const std::string& text);
// "%d-%d-%dT%d:%d:%d" as UTC (fractions and zone letter ignored); 0 when
// unreadable or the month or day is out of range.
int64_t ParseIsoTime(const std::string& text);
// "0x" and hex digits after leading blanks, stopping before an overflow; 0
// for anything else.
uint64_t ParseHexKeywords(const std::string& text);
// The Data elements of EventData as "Name=value; value; ...", at most 1000
// bytes (cut on a character boundary).
std::string EventDataText(const std::string& xml);
