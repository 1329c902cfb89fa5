// The first decimal number in a command's output (the script, SSH and
// similar sensors read their value with it). Pure; any thread may call.
#pragma once

#include <string>

// Scans from the start: a number begins at a decimal digit, or at '+', '-'
// or '.' directly followed by a digit, and is read as a decimal
// floating-point number ('.' as the point, no hexadecimal, no "inf"). True
// with *value at the first one; false when the text holds none, or when its
// first number does not fit a double (no reading, never infinity).
bool FirstNumberInText(const std::string& text, double* value);
