// Whole-text readers of form numbers: a copy without surrounding blanks, a
// finite decimal double, a base-10 signed 64-bit integer within its range.
// The outputs are written only on success.
#pragma once

#include <cstdint>
#include <string>

// Without leading and trailing spaces, tabs, CR and LF.
std::string TrimString(const std::string& text);
// The whole text one finite decimal number within +-1e308 (leading blanks
// are read; hexadecimal, "inf" and "nan" are not numbers here).
bool ParseDouble(const std::string& text, double* out);
// The whole text one base-10 integer; one beyond the 64-bit range is refused.
bool ParseInt64(const std::string& text, int64_t* out);
