// The folder of the running program file (from /proc/self/exe).
#pragma once

#include <string>

// 0 with the folder (no trailing "/"); -1 with an empty text when the
// program's path cannot be read or is longer than maxLength characters.
int ProgramFolder(std::string* out, size_t maxLength);
