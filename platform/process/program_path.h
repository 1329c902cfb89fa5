// The running program's own full path and folder (from /proc/self/exe).
#pragma once

#include <cstddef>
#include <string>

// Writes the path with its terminator; its length, or -1 when it cannot be
// read or does not fit in size - 1 characters.
long ProgramPath(char* buffer, size_t size);

// 0 with the folder (no trailing "/"); -1 with an empty text when the
// program's path cannot be read or is longer than maxLength characters.
int ProgramFolder(std::string* out, size_t maxLength);
