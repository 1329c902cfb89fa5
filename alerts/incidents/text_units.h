// Length rule of the stored incident texts: a UTF-8 text cut to a number of
// UTF-16 code units, never inside a character. Not a UTF-8 validator.
#pragma once

#include <cstddef>
#include <string>

// Cuts text in place so it holds at most units UTF-16 code units; true when
// it cut. Malformed bytes count as one-unit characters.
bool TruncateUtf8ToUnits(std::string* text, size_t units);
