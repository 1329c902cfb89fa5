// What an incident's stored texts tell, worded the same on every page: a
// failed collection (the sensor verdicts store "error" or "error: <reason>"
// as its message) is not a threshold breach, the canary's all-clear is a
// notice and not a condition, the Unix times the all-clear's message stores
// read as the console's other times, and an event's key is no reading. Not the severity words
// (severity_words.h) or the sensor label (labels/).
#pragma once

#include <string>
#include <string_view>

// The message of a failed collection's incident: "error", or "error: " and
// the reason.
bool IncidentIsCollectionFailure(std::string_view message);
// "collection failed: <reason>" (or "collection failed (no reason was
// recorded)") for a failed collection's message; any other message as it
// stands.
std::string IncidentCauseText(const std::string& message);
// The canary's all-clear ("norvane:monitor.online"): written when the
// monitoring host's network came back; nothing of it recovers.
bool IsAllClearIncident(std::string_view triggeredValue);
// The message with every "(from <unix> to <unix>, unix)" the all-clear
// stores written as local times, "(from 09 Oct 08:51 to 09 Oct 08:56)", and
// each " -- " between its clauses as a dash (" — "); any other text
// unchanged.
std::string IncidentMessageForReading(const std::string& message);
// The message as every page shows it: the cause text of a failed
// collection, the all-clear's times as local times.
std::string IncidentMessageText(const std::string& message);
// Whether the stored triggered value is the key an event incident (or the
// service's own watch) keeps there, "norvane:monitor.offline" or
// "sshd:auth@10.0.0.5": a source word, a colon, no blank. Not a reading.
bool IncidentValueIsKey(std::string_view triggeredValue);
// What a key names, in words, for an incident that stored no message:
// "monitoring host network offline", "auth event from sshd at 10.0.0.5".
std::string IncidentKeyText(std::string_view key);
// The same of an event's source (application) and kind word (message id),
// "auth event from sshd", "device down" for Norvane's own.
std::string IncidentEventText(std::string_view source, std::string_view kind);
// What fired, as every page, export and mail shows it: a reading in its
// unit ("93.5 %"), else the message (IncidentMessageText), else what the
// key names, else "condition breached".
std::string IncidentFiredText(const std::string& triggeredValue, const std::string& message, const std::string& unit);
// The reading that fired in its unit; empty for a key or no value.
std::string IncidentReadingText(const std::string& triggeredValue, const std::string& unit);
