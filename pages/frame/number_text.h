// Whole-text readers of form numbers: a copy without surrounding blanks, a
// finite double, a base-10 signed 64-bit integer. The outputs are written
// only on success.
#pragma once

#include <cstdint>
#include <string>

// Without leading and trailing spaces, tabs, CR and LF.
std::string TrimString(const std::string& text);
// The whole text one finite number within +-1e308 (leading blanks are read).
bool ParseDouble(const std::string& text, double* out);
// The whole text one integer (strtoll rules: out-of-range clamps).
bool ParseInt64(const std::string& text, int64_t* out);
