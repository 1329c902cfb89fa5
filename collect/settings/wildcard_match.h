// Case-insensitive matching of a text against a pattern where '*' matches
// any run of characters. Pure; no other wildcard, no regular expressions.
#pragma once

#include <string_view>

bool WildcardMatchNoCase(std::string_view pattern, std::string_view text);
