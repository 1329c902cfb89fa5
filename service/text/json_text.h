// The one JSON string escape of the console and the API: quote and
// backslash escaped, newline, carriage return and tab as \n \r \t, other
// control characters as \u00XX; bytes from 0x80 pass unchanged (UTF-8).
// Not a JSON writer or reader.
#pragma once

#include <string>
#include <string_view>

// Appends the escaped text, without quotes.
void JsonEscapeAppend(std::string* out, std::string_view text);
// A JSON string literal of the text, quotes included.
std::string JsonQuote(std::string_view text);
