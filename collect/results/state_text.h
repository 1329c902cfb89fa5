// The sensor state text (column rate_state): ';'-separated items whose first
// character names their family (instance marks '@', missing instances '?',
// the remembered text '^', skip marks '~', counter state otherwise), with
// '%', ';' and '=' escaped; and the value texts written to last_value.
// Pure functions; not the write-back (see sensor_result_write.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

std::string EscapeStateText(std::string_view text);
std::string UnescapeStateText(std::string_view text);

void AppendSeenMark(std::string* state, std::string_view key, int64_t value, std::string_view outcome,
                    int64_t second);
void ParseSeenMarks(std::string_view state, std::map<std::string, int64_t>* out);
void ParseInstanceMarks(std::string_view state, std::map<std::string, std::vector<std::pair<std::string, int64_t>>>* out);
std::string StripMarkerItems(std::string_view state);
std::string StateTextItem(std::string_view state);
void AppendStateTextItem(std::string* state, std::string_view text);
void AppendMissingItem(std::string* state, std::string_view key, int64_t since, std::string_view reason);
void ParseRateState(std::string_view state, std::map<std::string, std::vector<std::pair<int64_t, std::string>>>* out);

// prefix + text + ")" within 256 bytes, the text cut at a character and
// marked "...)" when needed.
std::string FitParenText(std::string_view prefix, std::string_view text);
std::string ReadingText(std::string_view text, double value);
std::string NoReadingText(std::string_view reason);
