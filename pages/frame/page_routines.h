// Short texts the console's dashboard, alert, ticket, event and flow pages
// share: the label prefix of incident messages, the sentence that says why
// the console cannot vouch for the current state, the duration and number
// formats, a query variable read as text, and the ASCII lower-case copy.
// Pure functions; clock texts are local time (the process time zone).
// Not here: the escapes (page_escape.h) or the template filler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "inventory/status/observe_state.h"

class CWebRequest;

// message unchanged when label is empty, when it equals label or continues
// it with a space or ":"; otherwise label + ": " + message.
std::string PrefixWithLabel(std::string_view label, std::string_view message);
// Empty while observing; otherwise why the shown state is the last known one.
std::string ObserveStatusLine(const ObserveState& state);
// the one duration text of every page (FormatDuration): "55 s", "2 m", "1 h 30 m", "2 d 3 h";
// negative counts as 0.
std::string FormatElapsed(int64_t seconds);
// FormatElapsed(now - time) + " ago" when time lies before now, else empty.
std::string FormatAgo(int64_t time, int64_t now);
// The same text as FormatElapsed.
std::string FormatDurationHm(int64_t seconds);
// Integers inside (-1e15, 1e15) without decimals, everything else "%.2f".
std::string FormatNumberCompact(double value);
// The query variable of exactly that name, empty when absent.
std::string QueryParamString(const CWebRequest* request, const char* name);
// A copy with A-Z lowered and every other byte unchanged.
std::string AsciiLowerCopy(const std::string& text);
