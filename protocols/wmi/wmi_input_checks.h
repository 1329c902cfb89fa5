// The checks a text from the console passes before it may go into a WMI
// setting or query: a safe setting part (no ";", which splits the settings
// text, and no control character) and a finite decimal number. Pure.
#pragma once

#include <cstddef>
#include <string_view>

// Not empty, at most maxChars bytes, no ";" and no byte below 0x20 or 0x7f.
bool IsSafeWqlText(std::string_view text, size_t maxChars);
// A whole decimal number that is finite: an optional sign, digits with at
// most one ".", at least one digit, and an optional exponent ("e" or "E",
// an optional sign, digits). No blanks, no "inf", "nan" or hexadecimal.
bool IsFiniteNumberText(std::string_view text);
