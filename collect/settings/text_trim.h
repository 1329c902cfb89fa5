// Trimming white space off a text, shared by the settings readers of the
// collectors and the discovery classifiers. Byte-wise (isspace in the C
// locale); not a UTF-8-aware text layer.
#pragma once

#include <string>
#include <string_view>

// The text without leading and trailing white space (isspace), a trailing
// CR included.
std::string TrimWhitespace(std::string_view text);
