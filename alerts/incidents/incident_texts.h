// What an incident's stored texts tell, worded the same on every page: a
// failed collection (the sensor verdicts store "error" or "error: <reason>"
// as its message) is not a threshold breach, the canary's all-clear is a
// notice and not a condition, and the Unix times the all-clear's message
// stores read as the console's other times. Not the severity words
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
// stores written as local times, "(from 09 Oct 08:51 to 09 Oct 08:56)";
// any other text unchanged.
std::string IncidentMessageForReading(const std::string& message);
// The message as every page shows it: the cause text of a failed
// collection, the all-clear's times as local times.
std::string IncidentMessageText(const std::string& message);
