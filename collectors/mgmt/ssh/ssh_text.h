// Reading the SSH sensor's command output: the first decimal number in a
// text. Pure; any thread may call.
#pragma once

#include <string>

// Scans from the start: a number begins at a decimal digit, or at '+', '-'
// or '.' directly followed by a digit, and is read as a decimal
// floating-point number ('.' as the point, no hexadecimal, no "inf"). True
// with *value at the first one; false when the text holds none.
bool FirstNumberInText(const std::string& text, double* value);
