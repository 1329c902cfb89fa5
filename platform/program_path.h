// The running program's own full path (from /proc/self/exe).
#pragma once

#include <cstddef>

// Writes the path with its terminator; its length, or -1 when it cannot be
// read or does not fit in size - 1 characters.
long ProgramPath(char* buffer, size_t size);
