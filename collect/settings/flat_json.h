// The flat JSON objects of the system (sensor overrides, credential payloads,
// probe-health notes): one level of members, quoted or bare values, a
// backslash making the next character literal. Pure functions; not a general
// JSON parser (no nesting, no escape decoding beyond the backslash).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using FlatJsonPairs = std::vector<std::pair<std::string, std::string>>;

// The member's value text (quoted values unescaped), else the default.
std::string JsonFieldGet(std::string_view json, std::string_view key, std::string_view def);
// Appends (key, raw value) pairs; true when the text is a valid flat object.
bool JsonParseFlatObject(std::string_view json, FlatJsonPairs* pairs);
// The text with the member set (or removed for an empty value); a malformed
// text counts as empty. No pair left gives the empty text.
std::string JsonSetFieldText(std::string_view json, std::string_view key, std::string_view value);
// False (out untouched) when json is not a flat object; else out is set.
bool JsonSetField(std::string_view json, std::string_view key, std::string_view value, std::string* out);
